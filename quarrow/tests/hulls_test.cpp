// Hull builds: the host partition, the collision hull's open flags, and the thread and error
// discipline of the world and hull builds.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <mornet/event.hpp>
#include <mornet/invariant.hpp>
#include <tandrel-geometry/fill.hpp>

#include "quarrow/hulls.hpp"
#include "tree_fixtures.hpp"

using namespace quarrow::lib;
using tandrel::BspTree;
using tandrel::PartitionItem;
using tandrel::Vec3;

namespace {

using tandrel::fixtures::box;

// A sealed box room of six walls with a sky ceiling.
std::vector<PartitionItem> room() {
    // The inside of the room spans -256 to 256 in x and y and 0 to 192 in z, with every wall added
    // outside it. The floor and ceiling slabs reach 272 in x and y, so they cover the corners. The
    // y walls stop where the x walls begin, so the boxes touch without overlapping and leave no
    // gap for a leak.
    const float X = 256, Y = 256, Z = 192, T = 16;
    return {
        box({-X - T, -Y - T, -T}, {X + T, Y + T, 0}),
        box({-X - T, -Y - T, Z}, {X + T, Y + T, Z + T}, 2),
        box({-X - T, -Y - T, 0}, {-X, Y + T, Z}),
        box({X, -Y - T, 0}, {X + T, Y + T, Z}),
        box({-X, -Y - T, 0}, {X, -Y, Z}),
        box({-X, Y, 0}, {X, Y + T, Z}),
    };
}

using HullResult = tl::expected<HullTree, std::string>;
using TreeResult = tl::expected<BspTree, std::string>;

// An empty tree is enough here, as these stubs only exercise how run_hull_builds passes results
// and errors on.
HullResult sound_hull() { return HullTree{}; }
HullResult failing_hull(const char* text) { return tl::unexpected(std::string(text)); }
// This throws where failing_hull returns an error. It still declares HullResult so that it fits
// the same std::function slot as the other stubs.
[[noreturn]] HullResult broken_hull() { throw mornet::InvariantError("leaf index out of range"); }

}  // namespace

TEST(Partition, SmallListsAreBuiltOnTheHostAndReportTheirStatistics) {
    // The recorder must be subscribed before partition runs, or the event it emits would be
    // missed.
    Planner planner;
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    auto tree = partition(planner, room(), tandrel::SplitOptions::world());
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_GT(tree->leaves.size(), 1u);
    const auto events = recorder->events();
    // This has to stop the test on failure, because the lines below index events[0].
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(mornet::event::message_of(events[0]), "tree partitioned");
    EXPECT_EQ(events[0].level, mornet::event::Level::Debug);
    EXPECT_EQ(mornet::event::field_text(events[0], "kind"), "stat");
    EXPECT_EQ(mornet::event::field_text(events[0], "leaves"), std::to_string(tree->leaf_count));
    // These numbers depend on how the splits fall, so only the presence of some text is checked.
    for (const char* f : {"unsplit_leaves", "unsplit_sides", "unscored", "solid", "depth_capped"})
        EXPECT_FALSE(mornet::event::field_text(events[0], f).empty()) << f;
}

TEST(HullTree, OpenFlagsFollowTheLeafKinds) {
    Planner planner;
    // The seed lies in the middle of the sealed room, which is why no leak is expected at the end.
    const std::vector<Vec3> seeds{{0, 0, 64}};
    auto hull = build_hull_tree(planner, room(), tandrel::PLAYER_HULL, seeds);
    ASSERT_TRUE(hull) << hull.error();
    // keep runs parallel to the leaves and is indexed by leaf number in the loop, so a size
    // mismatch has to stop the test first.
    ASSERT_EQ(hull->fill.keep.size(), hull->tree.leaves.size());
    // A tree with leaves of just one sort would pass the loop without testing much, so both sorts
    // must turn up.
    bool open = false, solid = false;
    for (std::size_t i = 0; i < hull->tree.leaves.size(); ++i) {
        const auto kind = hull->tree.leaves[i].kind;
        EXPECT_EQ(hull->fill.keep[i], tandrel::solid_like(kind) ? 0 : 1) << "leaf " << i << " kind " << int(kind);
        (tandrel::solid_like(kind) ? solid : open) = true;
    }
    EXPECT_TRUE(open);
    EXPECT_TRUE(solid);
    EXPECT_FALSE(hull->fill.leak);
}

TEST(HullTree, OpenFlagsForEveryKind) {
    BspTree tree;
    // Leaves are added in order of kind, so position equals kind in the expected list: kinds 1, 2
    // and 6 are closed and the other seven are open.
    for (std::uint8_t kind = 0; kind <= 9; ++kind) {
        tandrel::TreeLeaf leaf;
        leaf.kind = kind;
        tree.leaves.push_back(leaf);
    }
    EXPECT_EQ(open_flags(tree), (std::vector<std::uint8_t>{1, 0, 0, 1, 1, 1, 0, 1, 1, 1}));
}

TEST(BuildHulls, BothHullsOnTheirOwnThreadsBesideTheWorld) {
    // Three planners are passed so that builds running at the same time need not share one.
    Planner a, b, c;
    Options options;
    const auto items = room();
    const std::vector<Vec3> seeds{{0, 0, 64}};
    auto trees = build_hulls(options, a, items, seeds, b, c, items);
    ASSERT_TRUE(trees) << trees.error();
    // Slot 0 stays empty because the world tree is returned apart, in trees->world; the two hulls
    // take slots 1 and 2.
    EXPECT_FALSE(trees->hulls[0]);
    ASSERT_TRUE(trees->hulls[1]);
    ASSERT_TRUE(trees->hulls[2]);
    // The large hull grows the walls further in, so its tree differs from the player's.
    EXPECT_FALSE(trees->world.leaves.empty());
    EXPECT_FALSE(trees->hulls[1]->tree.leaves.empty());
}

TEST(BuildHulls, NoclipOrNoHullsStartsNoThread) {
    // Either option alone must be enough to leave both hull slots empty while the world is still
    // built.
    for (int variant = 0; variant < 2; ++variant) {
        Options options;
        if (variant == 0) options.noclip = true;
        else options.hulls = false;
        Planner a, b, c;
        const auto items = room();
        auto trees = build_hulls(options, a, items, {}, b, c, items);
        ASSERT_TRUE(trees) << trees.error();
        EXPECT_FALSE(trees->hulls[1]);
        EXPECT_FALSE(trees->hulls[2]);
    }
    // Atomic because the hull callables may run on other threads. With false as the first argument
    // neither may be called, so the count stays 0.
    std::atomic<int> hull_calls{0};
    auto counted = [&] { ++hull_calls; return sound_hull(); };
    auto trees = run_hull_builds(false, counted, counted, [] { return TreeResult(BspTree{}); });
    ASSERT_TRUE(trees);
    EXPECT_EQ(hull_calls.load(), 0);
}

TEST(BuildHulls, ErrorsInPrecedencePlayerLargeWorld) {
    const auto world_ok = [] { return TreeResult(BspTree{}); };
    const auto world_bad = [] { return TreeResult(tl::unexpected(std::string("world failed"))); };
    struct Case {
        std::function<HullResult()> player, large;
        std::function<TreeResult()> world;
        std::string expect;  // empty: success
    };
    // Where several builds fail, the reported error is the first in the order player, large,
    // world, whichever finishes first. In the fourth row all three fail and the player's text
    // wins; in the sixth the large hull's text beats the world's. An exception in a hull build
    // becomes the fixed panic text, while a returned error comes through unchanged.
    const std::vector<Case> cases{
        {sound_hull, sound_hull, world_ok, ""},
        {sound_hull, broken_hull, world_ok, "the thread building the large hull panicked. its own message is above this line"},
        {broken_hull, sound_hull, world_ok, "the thread building the player hull panicked. its own message is above this line"},
        {broken_hull, broken_hull, world_bad, "the thread building the player hull panicked. its own message is above this line"},
        {[] { return failing_hull("player failed"); }, [] { return failing_hull("large failed"); }, world_bad, "player failed"},
        {sound_hull, [] { return failing_hull("large failed"); }, world_bad, "large failed"},
        {sound_hull, sound_hull, world_bad, "world failed"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = run_hull_builds(true, cases[i].player, cases[i].large, cases[i].world);
        if (cases[i].expect.empty()) {
            ASSERT_TRUE(r) << i << ": " << r.error();
            EXPECT_TRUE(r->hulls[1]);
            EXPECT_TRUE(r->hulls[2]);
        } else {
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error(), cases[i].expect) << i;
        }
    }
}

TEST(BuildHulls, ABrokenInvariantInTheWorldBuildWaitsForBothHullThreads) {
    std::atomic<int> finished{0};
    auto slow = [&] {
        // The world build throws at once, so the sleep keeps both hulls busy at that moment.
        // Leaving without waiting would then show as a count below 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
        return sound_hull();
    };
    // Unlike a throw in a hull build, this one reaches the caller as an InvariantError. Both
    // threads must be joined before it does, since slow writes to a local of this test.
    EXPECT_THROW(run_hull_builds(true, slow, slow,
                                 []() -> TreeResult { throw mornet::InvariantError("node index out of range"); }),
                 mornet::InvariantError);
    EXPECT_EQ(finished.load(), 2);
}
