// The GPU partition end to end: level 0 on the host, the GPU levels, the plan, and the host
// tree that follows it.
#include <gtest/gtest.h>

#include <thread>

#include "gpu-context/gtest_support.hpp"
#include "tandrel-geometry/device_tree.hpp"
#include "tandrel-geometry/fill.hpp"
#include "tandrel-geometry/kernels.hpp"
#include "tandrel-geometry/portal.hpp"
#include "tandrel-geometry/tree.hpp"
#include "tree_fixtures.hpp"

using namespace tandrel;
using gpu::testing::GpuTest;

namespace {

GpuScorer& scorer() {
    // Made on the first call and then shared by the tests. A test that changes a setting does so
    // on a fork, which leaves this one as it was for the tests that follow.
    static std::optional<GpuScorer> s;
    if (!s) {
        auto context = gpu::GpuContext::shared();
        EXPECT_TRUE(context) << context.error().text();
        auto made = GpuScorer::cached(*context);
        EXPECT_TRUE(made) << made.error().text();
        s.emplace(std::move(*made));
    }
    return *s;
}

// Whether two plans make the same decisions: levels, planes, children, detail marks and
// section faces.
bool same_plan(const SplitPlan& x, const SplitPlan& y) {
    // Timings, planes and brushes are left out of the comparison, so it still works after the
    // planes and brushes have been moved out of a plan.
    if (x.levels.size() != y.levels.size() || x.unsplit != y.unsplit) return false;
    for (std::size_t l = 0; l < x.levels.size(); ++l) {
        // Equal sizes are checked first because r then indexes both levels.
        if (x.levels[l].size() != y.levels[l].size()) return false;
        for (std::size_t r = 0; r < x.levels[l].size(); ++r) {
            const auto& p = x.levels[l][r];
            const auto& q = y.levels[l][r];
            if (p.has_value() != q.has_value()) return false;
            // Here neither side has a value, so there is no plane or child to compare.
            if (!p) continue;
            if (p->plane != q->plane || p->children != q->children || p->detail != q->detail) return false;
            if (p->section.size() != q->section.size()) return false;
            for (std::size_t k = 0; k < p->section.size(); ++k)
                if (!(p->section[k] == q->section[k])) return false;
        }
    }
    return true;
}

// A sealed hall of `pillars` free-standing pillars on one floor brush under one ceiling brush:
// every deep region still carries pieces of the two big faces.
std::vector<PartitionItem> one_floor_hall(int pillars) {
    // Finds the smallest square side that holds the pillars, then rounds the rows up. 30 pillars
    // give 6 columns and 35 / 6 = 5 rows; 5000 give 71 columns and 71 rows, with some cells left
    // empty.
    int columns = 1;
    while (columns * columns < pillars) ++columns;
    const int rows = (pillars + columns - 1) / columns;
    const float cell = 96, height = 256, t = 16;
    // Centres the hall on the origin: with 6 columns and 5 rows, x runs from -288 to 288 and y
    // from -240 to 240.
    const float x0 = -columns * cell / 2, y0 = -rows * cell / 2;
    const float x1 = x0 + columns * cell, y1 = y0 + rows * cell;
    std::vector<PartitionItem> items = fixtures::room({x0, y0, 0}, {x1, y1, height}, t);
    for (int k = 0; k < pillars; ++k) {
        const int i = k % columns, j = k / columns;
        const float x = x0 + cell * i, y = y0 + cell * j;
        // The pillar is 16 wide in the middle of its 96 cell (40 + 16 + 40), so it touches no wall
        // or neighbour. Heights run from 64 to 176 in steps of 16, below the ceiling at 256; i =
        // 1, j = 0 gives 64 + 16 * 3 = 112.
        items.push_back(fixtures::box({x + 40, y + 40, 0}, {x + 56, y + 56, 64 + 16.0f * ((3 * i + 5 * j) % 8)}));
    }
    return items;
}

}  // namespace

class DeviceTree : public GpuTest {};

TEST_F(DeviceTree, RoomsPlanAndTheTreeFollowsThePlan) {
    auto items = fixtures::rooms_with_pillars(2, 2);
    auto plan = device_tree::partition(scorer(), items, SplitOptions::world());
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_FALSE(plan->levels.empty());
    // Level 0 holds the one region that contains everything; deeper levels are reached through
    // child indices.
    EXPECT_EQ(plan->levels[0].size(), 1u);
    ASSERT_TRUE(plan->levels[0][0].has_value());
    EXPECT_EQ(plan->unsplit, 0u);
    EXPECT_EQ(plan->timings.levels, plan->levels.size());
    EXPECT_GT(plan->levels.size(), 3u);
    // Every level's children name regions of the next level.
    for (std::size_t l = 0; l + 1 < plan->levels.size(); ++l)
        for (const auto& entry : plan->levels[l])
            if (entry)
                for (const auto& c : entry->children) {
                    // A child without a value has no region in the next level, so there is no
                    // index to check.
                    if (c) {
                        EXPECT_LT(*c, plan->levels[l + 1].size());
                    }
                }
    // The last level splits nothing further.
    for (const auto& entry : plan->levels.back())
        if (entry) {
            // A child index here would point into a level that does not exist.
            EXPECT_FALSE(entry->children[0] || entry->children[1]);
        }

    const auto& t = plan->timings;
    // Times differ from run to run, so they are printed for a reader and not tested.
    std::printf("levels %llu level0 %.3f seeding %.3f reading %.3f rebuilding %.3f gpu %.3f\n",
                (unsigned long long)t.levels, t.level0, t.seeding, t.reading_back, t.rebuilding, t.gpu);
    // The planes and brushes are moved out of the plan here. The levels stay behind, since they
    // are compared with a second plan below.
    auto tree = tree::build_planned(items, SplitOptions::world(), plan->levels, plan->unsplit,
                                    std::move(plan->planes), std::move(plan->brushes));
    ASSERT_TRUE(tree);
    EXPECT_GT(tree->leaf_count, 10u);
    EXPECT_EQ(tree->unsplit_leaves, 0u);

    // The same items plan to the same plan.
    auto again = device_tree::partition(scorer(), items, SplitOptions::world());
    // Planning has to be repeatable: regions must come in the same order with the same planes, not
    // merely give an equivalent tree.
    ASSERT_TRUE(again);
    ASSERT_EQ(again->levels.size(), plan->levels.size());
    for (std::size_t l = 0; l < again->levels.size(); ++l) {
        ASSERT_EQ(again->levels[l].size(), plan->levels[l].size());
        for (std::size_t r = 0; r < again->levels[l].size(); ++r) {
            ASSERT_EQ(again->levels[l][r].has_value(), plan->levels[l][r].has_value());
            if (!again->levels[l][r]) continue;
            EXPECT_EQ(again->levels[l][r]->plane, plan->levels[l][r]->plane);
            EXPECT_EQ(again->levels[l][r]->children, plan->levels[l][r]->children);
        }
    }
}

TEST_F(DeviceTree, SealedHallOfFiveThousandItemsPlansAndFills) {
    // A grid of rooms inside one sealed shell.
    auto items = fixtures::rooms_with_pillars(20, 19);
    // The shell reaches from -64 to 20 * 544 + 32 = 10912 in x and to 10368 in y, with walls 16
    // thick.
    auto shell = fixtures::room({-64, -64, -64}, {20 * 544.0f + 32, 19 * 544.0f + 32, 320}, 16);
    items.insert(items.end(), shell.begin(), shell.end());
    ASSERT_GE(items.size(), 5000u);
    const SplitOptions o = SplitOptions::world();
    auto plan = device_tree::partition(scorer(), items, o);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->unsplit, 0u);
    const auto& t = plan->timings;
    std::printf("hall: %zu items, levels %llu level0 %.3f seeding %.3f reading %.3f rebuilding %.3f gpu %.3f\n",
                items.size(), (unsigned long long)t.levels, t.level0, t.seeding, t.reading_back, t.rebuilding, t.gpu);
    auto tree = tree::build_planned(items, o, plan->levels, plan->unsplit, std::move(plan->planes),
                                    std::move(plan->brushes));
    ASSERT_TRUE(tree);
    EXPECT_GT(tree->leaf_count, items.size());
    // Portals are added to the finished tree in place, and this must happen before the fill, which
    // floods from leaf to leaf through them.
    portal::build_portals(*tree);
    const Vec3 seeds[] = {{256, 256, 128}};
    auto filled = fill::fill(*tree, seeds);
    // The flood from a single seed must not reach an outside leaf. A plan that misplaced part of a
    // wall could open a way out and show up here as a leak, even if the tree itself was built.
    EXPECT_FALSE(filled.leak.has_value());
}

TEST_F(DeviceTree, HullForksPlanTogetherAsTheyPlanInTurn) {
    auto items = fixtures::rooms_with_pillars(4, 3);
    const SplitOptions o = SplitOptions::hull();
    const auto player = geometry::expand_brushes(items, PLAYER_HULL);
    const auto large = geometry::expand_brushes(items, LARGE_HULL);
    // Two forks are needed because the threads below run at the same time and must not share one
    // scorer.
    auto a = GpuScorer::fork(scorer());
    auto b = GpuScorer::fork(scorer());
    ASSERT_TRUE(a && b);
    auto in_turn_player = device_tree::partition(*a, player, o);
    // Runs on the same fork as the player list, so whatever the first plan left in the scorer must
    // not affect the second.
    auto in_turn_large = device_tree::partition(*a, large, o);
    ASSERT_TRUE(in_turn_player && in_turn_large);
    // The optionals give the threads a place to put their results. One star below reaches the
    // result, which may be an error, and two stars reach the plan.
    std::optional<Scored<SplitPlan>> together_player, together_large;
    std::thread tp([&] { together_player = device_tree::partition(*a, player, o); });
    std::thread tl([&] { together_large = device_tree::partition(*b, large, o); });
    // The lambdas work on locals by reference, so both threads must be joined before the results
    // are read or this function returns.
    tp.join();
    tl.join();
    ASSERT_TRUE(*together_player && *together_large);
    EXPECT_TRUE(same_plan(*in_turn_player, **together_player));
    // The large list was planned on the first fork in turn and on the second one here, so this
    // also shows that the choice of fork does not change the plan.
    EXPECT_TRUE(same_plan(*in_turn_large, **together_large));
    EXPECT_EQ(in_turn_player->unsplit, 0u);
    // The tree must be built from the expanded list the plan was made for, not from the original
    // items.
    auto tree = tree::build_planned(player, o, in_turn_player->levels, in_turn_player->unsplit,
                                    std::move(in_turn_player->planes), std::move(in_turn_player->brushes));
    EXPECT_TRUE(tree);
}

TEST_F(DeviceTree, ScorerWithoutTimestampsStillPlans) {
    auto items = fixtures::rooms_with_pillars(2, 1);
    auto plain = GpuScorer::fork(scorer());
    ASSERT_TRUE(plain);
    // Cleared on a fork, so the shared scorer keeps its timestamps and can serve as the comparison
    // below.
    plain->timestamps.reset();
    auto plan = device_tree::partition(*plain, items, SplitOptions::world());
    ASSERT_TRUE(plan) << plan.error().text();
    auto with = device_tree::partition(scorer(), items, SplitOptions::world());
    ASSERT_TRUE(with);
    EXPECT_EQ(plan->levels.size(), with->levels.size());
    EXPECT_EQ(plan->unsplit, 0u);
}

TEST_F(DeviceTree, ResidentRunWithoutUploadsIsAScorerError) {
    auto fresh = GpuScorer::fork(scorer());
    ASSERT_TRUE(fresh);
    // Nothing has been uploaded to this fork, so the run must come back with an error value and
    // not work on missing data.
    auto r = score_gpu::run_plan(*fresh, nullptr, score_gpu::CarriedLevel{1, 1, 6, 24}, SplitOptions::world(), 1, nullptr);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 makes this a prefix test; the rest of the message may
    // vary.
    EXPECT_EQ(r.error().text().rfind("Vulkan: bounds was never uploaded", 0), 0u) << r.error().text();
}

TEST_F(DeviceTree, SmallAndDegenerateListsPlan) {
    struct Case {
        const char* name;
        std::vector<PartitionItem> items;
    };
    std::vector<Case> cases;
    cases.push_back({"no items", {}});
    cases.push_back({"one box", {fixtures::box({0, 0, 0}, {64, 64, 64})}});
    // The last two arguments are the kind and the detail mark, so this list has no structural item
    // to split by.
    cases.push_back({"detail only", {fixtures::box({0, 0, 0}, {64, 64, 64}, 1, 1),
                                     fixtures::box({128, 0, 0}, {192, 64, 64}, 1, 1)}});
    cases.push_back({"water only", {fixtures::box({0, 0, 0}, {64, 64, 64}, 3)}});
    cases.push_back({"a room", fixtures::room({0, 0, 0}, {256, 256, 128})});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = device_tree::partition(scorer(), c.items, SplitOptions::world());
        ASSERT_TRUE(plan) << plan.error().text();
        EXPECT_EQ(plan->unsplit, 0u);
        // Holds for the empty list too: a plan has at least one level even when there is nothing
        // to split.
        ASSERT_FALSE(plan->levels.empty());
        auto tree = tree::build_planned(c.items, SplitOptions::world(), plan->levels, plan->unsplit,
                                        std::move(plan->planes), std::move(plan->brushes));
        ASSERT_TRUE(tree);
        auto host = tree::build(c.items, SplitOptions::world());
        // The tree built on the host alone is the reference. On lists this small a lost or extra
        // split shows up directly in the leaf count.
        EXPECT_EQ(tree->leaf_count, host.leaf_count);
    }
}

TEST_F(DeviceTree, ClipJobsInSeveralBatchesPlanAsInOne) {
    // Batch sizes that cut regions' job runs at every kind of place, down to one job a batch.
    struct Case {
        const char* name;
        std::vector<PartitionItem> items;
        SplitOptions options;
        std::vector<std::uint64_t> batch_jobs;
    };
    std::vector<Case> cases;
    cases.push_back({"rooms", fixtures::rooms_with_pillars(3, 2), SplitOptions::world(), {61, 1000}});
    cases.push_back({"hull rooms", geometry::expand_brushes(fixtures::rooms_with_pillars(2, 2), PLAYER_HULL),
                     SplitOptions::hull(), {127}});
    // Here 30 pillars make a list of 36 boxes, and the pieces of the shared floor and ceiling keep
    // many regions' job runs long enough to be cut.
    cases.push_back({"one floor", one_floor_hall(30), SplitOptions::world(), {3, 96}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses the batch size the shared scorer already has; this plan is the reference for the
        // smaller sizes.
        auto whole = device_tree::partition(scorer(), c.items, c.options);
        ASSERT_TRUE(whole) << whole.error().text();
        EXPECT_EQ(whole->unsplit, 0u);
        for (std::uint64_t jobs : c.batch_jobs) {
            SCOPED_TRACE(jobs);
            auto batched_scorer = GpuScorer::fork(scorer());
            ASSERT_TRUE(batched_scorer);
            // Set on a fresh fork for this size. The batch size may change how the work is divided
            // but not a single decision in the plan.
            batched_scorer->clip_batch_jobs = jobs;
            auto batched = device_tree::partition(*batched_scorer, c.items, c.options);
            ASSERT_TRUE(batched) << batched.error().text();
            EXPECT_TRUE(same_plan(*whole, *batched));
        }
    }
}

TEST_F(DeviceTree, FiveThousandPillarsOnOneFloorPlanInBatches) {
    // The player hull's list carries more clip jobs in a level than one storage buffer's
    // pieces hold on the usual devices.
    auto items = one_floor_hall(5000);
    // The room itself adds six boxes to the 5000 pillars.
    ASSERT_EQ(items.size(), 5006u);
    const auto player = geometry::expand_brushes(items, PLAYER_HULL);
    const SplitOptions o = SplitOptions::hull();
    {
        // Where one batch of every job would pass the device's limit, it is refused as before.
        auto whole = GpuScorer::fork(scorer());
        ASSERT_TRUE(whole);
        // 1 << 22 is 4194304 jobs, meant to put a whole level into one batch.
        whole->clip_batch_jobs = std::uint64_t{1} << 22;
        auto refused = device_tree::partition(*whole, player, o);
        // Both outcomes are accepted because the limit depends on the device. If the plan is
        // refused, it must be for the batch size and not for some other error.
        if (!refused) {
            EXPECT_NE(refused.error().text().find("batch needs"), std::string::npos) << refused.error().text();
        }
        std::printf("one floor in one batch: %s\n", refused ? "plans" : refused.error().text().c_str());
    }
    auto plan = device_tree::partition(scorer(), player, o);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->unsplit, 0u);
    const auto& t = plan->timings;
    std::printf("one floor: %zu items, levels %llu level0 %.3f seeding %.3f reading %.3f rebuilding %.3f gpu %.3f\n",
                player.size(), (unsigned long long)t.levels, t.level0, t.seeding, t.reading_back, t.rebuilding, t.gpu);
    // Other batch edges, the same plan.
    auto smaller = GpuScorer::fork(scorer());
    ASSERT_TRUE(smaller);
    // Cuts the job runs in different places than the scorer's own size does.
    smaller->clip_batch_jobs = 50000;
    auto again = device_tree::partition(*smaller, player, o);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(same_plan(*plan, *again));
    // Comes after the comparison and is the last use of the plan, so its planes and brushes can be
    // given away.
    auto tree = tree::build_planned(player, o, plan->levels, plan->unsplit, std::move(plan->planes),
                                    std::move(plan->brushes));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->unsplit_leaves, 0u);
}
