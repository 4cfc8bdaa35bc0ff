// The partition of lists above the host limit: planned on the GPU, built on the host from the
// plan, with its two timing lines; the test hook that plans every list; a Vulkan failure while
// planning; and a generated pillar hall of more than 5000 brushes whose world and hull trees are planned at the
// same time and fill sealed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gpu-context/context.hpp>
#include <gpu-context/gtest_support.hpp>
#include <mornet/event.hpp>
#include <mornet/map.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>

#include "quarrow/brushes.hpp"
#include "quarrow/entities.hpp"
#include "quarrow/hulls.hpp"
#include "tree_fixtures.hpp"

using namespace quarrow::lib;
using tandrel::PartitionItem;
using tandrel::Vec3;
namespace fs = std::filesystem;

namespace {

using tandrel::fixtures::box;

// `count` small boxes on a grid.
std::vector<PartitionItem> grid(int count) {
    std::vector<PartitionItem> items;
    for (int i = 0; i < count; ++i) {
        // A row holds 100 boxes at a spacing of 8, each 4 wide, so neighbours are 4 apart and
        // never touch. Item 205 gets x = 5 * 8 = 40 and y = 2 * 8 = 16, a box from (40, 16, 0) to
        // (44, 20, 4).
        const float x = static_cast<float>(i % 100) * 8, y = static_cast<float>(i / 100) * 8;
        items.push_back(box({x, y, 0}, {x + 4, y + 4, 4}));
    }
    return items;
}

// Keeps the messages in the order they were recorded. Events of another kind, such as "tree
// partitioned", are left out, so the tests can count the timing lines exactly.
std::vector<std::string> progress_lines(const mornet::event::Recorder& recorder) {
    std::vector<std::string> lines;
    for (const auto& e : recorder.events())
        if (mornet::event::field_text(e, "kind") == "progress") lines.push_back(mornet::event::message_of(e));
    return lines;
}

// One planner serves all tests of the process and is made on the first call. A reference has to be
// returned, so there is no way on without a planner: the failed expectation prints the reason and
// abort ends the run. Tests reach this only after the fixture has asked have_gpu().
Planner& cached_planner() {
    static std::optional<Planner> planner;
    if (!planner) {
        auto context = tandrel::gpu::GpuContext::shared();
        EXPECT_TRUE(context) << context.error().text();
        if (!context) std::abort();
        auto made = tandrel::GpuScorer::cached(std::move(*context));
        EXPECT_TRUE(made) << made.error().text();
        if (!made) std::abort();
        planner.emplace(std::move(*made));
    }
    return *planner;
}

bool have_gpu() { return static_cast<bool>(tandrel::gpu::GpuContext::shared()); }

// The process-wide subscriber, which also hears the hull threads: it hands every event to the
// recorder of the moment.
class Relay : public mornet::event::Subscriber {
public:
    // A true answer may be out of date by the time the event arrives, because set() can run
    // between the two calls. That is why on_event looks at the pointer again.
    bool enabled(mornet::event::Level, std::string_view) const override {
        std::lock_guard g(lock_);
        return to_ != nullptr;
    }
    void on_event(const mornet::event::Event& e) override {
        // The lock is held while the event is handed on, so events from several threads enter the
        // recorder one at a time. Once set(nullptr) has returned, no thread is still writing to
        // the old recorder and the test can read it.
        std::lock_guard g(lock_);
        if (to_) to_->on_event(e);
    }
    void set(std::shared_ptr<mornet::event::Recorder> to) {
        std::lock_guard g(lock_);
        to_ = std::move(to);
    }

private:
    // Mutable because enabled() is const and must lock too.
    mutable std::mutex lock_;
    std::shared_ptr<mornet::event::Recorder> to_;
};

// The subscriber is installed once, on the first call, and stays for the life of the process.
// Tests change only the recorder behind it. The result is kept, so a failed installation is
// reported on each call.
Relay& relay() {
    static const auto r = std::make_shared<Relay>();
    static const bool installed = mornet::event::set_global_default(r);
    EXPECT_TRUE(installed);
    return *r;
}

// Turns the test hook on for one scope.
struct PlanEveryList {
    PlanEveryList() { quarrow::lib::test_hooks::plan_every_list(true); }
    // Resetting in the destructor also covers a failed ASSERT, which returns from the test early
    // and would otherwise leave the hook on for the tests after it.
    ~PlanEveryList() { quarrow::lib::test_hooks::plan_every_list(false); }
};

class PartitionGpu : public tandrel::gpu::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Comes before any use of cached_planner(), which would abort the whole run without a
        // device instead of skipping one test.
        if (!have_gpu()) GTEST_SKIP() << "no Vulkan device on this machine";
    }
};

}  // namespace

TEST_F(PartitionGpu, FiveThousandItemsArePlannedOnTheGpu) {
    // One more than HOST_BUILD_LIMIT (4999), so the shortest list that goes to the GPU without the
    // hook.
    std::vector<PartitionItem> items = grid(5000);
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    auto tree = partition(cached_planner(), items, tandrel::SplitOptions::world());
    ASSERT_TRUE(tree) << tree.error();
    // The boxes do not touch, so each needs a leaf of its own, and the space around them needs at
    // least one more.
    EXPECT_GT(tree->leaves.size(), 5000u);

    const auto progress = progress_lines(*recorder);
    // Fatal, since the two lines are read by index below.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].rfind("    partition ", 0), 0u) << progress[0];
    EXPECT_NE(progress[0].find("s building the tree, over 5000 brushes"), std::string::npos) << progress[0];
    EXPECT_EQ(progress[1].rfind("      level 0 on the host ", 0), 0u) << progress[1];
    EXPECT_NE(progress[1].find(" levels down: reading back "), std::string::npos) << progress[1];
    // The closing event comes last, after both timing lines.
    EXPECT_EQ(mornet::event::message_of(recorder->events().back()), "tree partitioned");
    // The planner's six timings, for the benchmark.
    bool planned = false;
    for (const auto& e : recorder->events())
        if (mornet::event::message_of(e) == "partition planned") {
            planned = true;
            EXPECT_EQ(mornet::event::field_text(e, "brushes"), "5000");
            EXPECT_NE(mornet::event::field_text(e, "levels"), "0");
            // Timings differ from run to run and from machine to machine, so only their presence
            // is checked.
            for (const char* f : {"level0", "seeding", "reading_back", "rebuilding", "gpu"})
                EXPECT_FALSE(mornet::event::field_text(e, f).empty()) << f;
        }
    EXPECT_TRUE(planned);

    // One fewer goes to the host: no timing lines.
    items.pop_back();
    auto recorder2 = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope2(recorder2);
    // The list now has 4999 items, exactly the limit, which still belongs to the host.
    ASSERT_TRUE(partition(cached_planner(), items, tandrel::SplitOptions::world()));
    EXPECT_TRUE(progress_lines(*recorder2).empty());
}

TEST_F(PartitionGpu, TheTestHookPlansSmallListsAndLeavesTheLimitAlone) {
    const std::vector<PartitionItem> items = grid(40);
    // With the hook off, 40 items are built on the host. This tree is what the planned one is
    // compared with.
    const auto host = partition(cached_planner(), items, tandrel::SplitOptions::world());
    ASSERT_TRUE(host) << host.error();
    {
        // Declared in a block of its own, so the hook is off again at the closing brace, as the
        // check after the block expects.
        PlanEveryList hook;
        auto recorder = std::make_shared<mornet::event::Recorder>();
        mornet::event::ScopedSubscriber scope(recorder);
        auto planned = partition(cached_planner(), items, tandrel::SplitOptions::world());
        ASSERT_TRUE(planned) << planned.error();
        const auto progress = progress_lines(*recorder);
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_NE(progress[0].find("over 40 brushes"), std::string::npos) << progress[0];
        // A leaf at least for each box and the room between them.
        EXPECT_GT(planned->leaves.size(), 40u);
        EXPECT_EQ(planned->solid, host->solid);
        EXPECT_EQ(HOST_BUILD_LIMIT, 4999u);
    }
    // Switching the hook off leaves no length set at all, rather than a length of zero.
    EXPECT_FALSE(quarrow::lib::test_hooks::plans_lists_from());
    // From a length on: shorter lists stay on the host.
    quarrow::lib::test_hooks::plan_lists_from(41);
    {
        auto r = std::make_shared<mornet::event::Recorder>();
        mornet::event::ScopedSubscriber s(r);
        // The list has 40 items and the hook starts at 41, so it is one short and gives no timing
        // lines.
        ASSERT_TRUE(partition(cached_planner(), items, tandrel::SplitOptions::world()));
        EXPECT_TRUE(progress_lines(*r).empty());
    }
    quarrow::lib::test_hooks::plan_lists_from(40);
    {
        auto r = std::make_shared<mornet::event::Recorder>();
        mornet::event::ScopedSubscriber s(r);
        // The length itself counts: 40 items with the hook set to 40 are planned.
        ASSERT_TRUE(partition(cached_planner(), items, tandrel::SplitOptions::world()));
        EXPECT_EQ(progress_lines(*r).size(), 2u);
    }
    // The setting outlives the test, so it has to be cleared by hand here. PlanEveryList does this
    // only for its own scope.
    quarrow::lib::test_hooks::plan_lists_from(std::nullopt);

    // The shortest lists a brush entity gives plan too.
    {
        PlanEveryList hook;
        for (int n : {0, 1, 2}) {
            auto planned = partition(cached_planner(), grid(n), tandrel::SplitOptions::world());
            ASSERT_TRUE(planned) << n << ": " << planned.error();
            // Calling the tree builder directly goes past partition() and so past the hook, which
            // gives a host tree to compare with even while the hook is on. For n = 0 it also
            // settles what an empty list should give.
            const tandrel::BspTree built = tandrel::tree::build(grid(n), tandrel::SplitOptions::world());
            EXPECT_EQ(planned->solid, built.solid) << n;
            EXPECT_EQ(planned->leaves.size(), built.leaves.size()) << n;
        }
    }
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    // After all the switching, the same 40 items go to the host once more.
    ASSERT_TRUE(partition(cached_planner(), items, tandrel::SplitOptions::world()));
    EXPECT_TRUE(progress_lines(*recorder).empty());
}

TEST_F(PartitionGpu, AVulkanFailureWhilePlanningGivesTheTextAndNoTree) {
    const std::vector<PartitionItem> items = grid(5000);
    // A failure at the first submission (the seeding) and one some levels down.
    for (std::uint32_t after : {0u, 6u, 20u}) {
        // The failure is tried on a fork, so that the shared planner stays usable for the last
        // check and for other tests.
        auto fork = cached_planner().fork();
        ASSERT_TRUE(fork) << fork.error().text();
        auto recorder = std::make_shared<mornet::event::Recorder>();
        mornet::event::ScopedSubscriber scope(recorder);
        // Armed only after the fork is made, so the count starts with the planning itself. It is
        // disarmed right after the call, before any ASSERT can leave the test with the failure
        // still pending.
        tandrel::gpu::testing::fail_submission(after);
        auto tree = partition(*fork, items, tandrel::SplitOptions::world());
        tandrel::gpu::testing::fail_submission(std::nullopt);
        // A failed plan is returned as an error. There is no quiet second try on the host, even
        // though the host could build this list.
        ASSERT_FALSE(tree) << "after " << after;
        const std::string& text = tree.error();
        EXPECT_EQ(text.rfind("the GPU could not plan how to split this level: Vulkan: ", 0), 0u) << text;
        EXPECT_NE(text.find(": the driver refused a Vulkan call: VK_ERROR_DEVICE_LOST"), std::string::npos) << text;
        // The text must fit on one line.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_TRUE(progress_lines(*recorder).empty());
        // Neither the timing lines nor the closing event may appear, as they would announce a tree
        // that does not exist.
        for (const auto& e : recorder->events()) EXPECT_NE(mornet::event::message_of(e), "tree partitioned");
    }
    // The cached planner plans on afterwards.
    EXPECT_TRUE(partition(cached_planner(), items, tandrel::SplitOptions::world()));
}

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The same tree: nodes, planes, leaf kinds.
void expect_same_tree(const tandrel::BspTree& a, const tandrel::BspTree& b, const char* what) {
    // The sizes must agree first, because the loops below use the indexes of one tree in the
    // other. A fatal failure returns from this helper only, and the calling test goes on.
    ASSERT_EQ(a.nodes.size(), b.nodes.size()) << what;
    ASSERT_EQ(a.leaves.size(), b.leaves.size()) << what;
    EXPECT_TRUE(a.root == b.root) << what;
    // Differing nodes are counted and reported once. Trees of this size could otherwise print
    // thousands of failures.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const auto &x = a.nodes[i], &y = b.nodes[i];
        // Planes are looked up in each tree's own table and compared by value, so the same plane
        // may have different indexes. The numbers must be equal with no tolerance, since both
        // trees come from the same input.
        const auto &px = a.planes[x.plane], &py = b.planes[y.plane];
        if (!(x.front == y.front) || !(x.back == y.back) || px.normal.x != py.normal.x || px.normal.y != py.normal.y ||
            px.normal.z != py.normal.z || px.dist != py.dist)
            ++differing;
    }
    EXPECT_EQ(differing, 0u) << what;
    for (std::size_t i = 0; i < a.leaves.size(); ++i) {
        if (a.leaves[i].kind != b.leaves[i].kind) {
            ADD_FAILURE() << what << ": leaf " << i << " differs";
            // One differing leaf is enough to fail, so the loop stops at the first.
            break;
        }
    }
}

}  // namespace

TEST_F(PartitionGpu, APillarHallPlansItsThreeTreesAtOnceAndTheyFillSealed) {
    if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 writes the hall";
    const fs::path dir = fs::temp_directory_path() / ("quarrow_hall_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                      "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
    const fs::path map = dir / "hall.map";
    // A pillar with its floor tile and its ceiling tile makes three brushes, so 1681 of them give
    // at least 5043, past the 4999 that the host keeps.
    const std::string cmd = "python3 '" + (fs::path(TANDREL_SOURCE_DIR) / "samples" / "make_sample_map.py").string() + "' '" +
                            map.string() + "' --pillars 1681";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto parsed = mornet::map::parse_map(read_file(map));
    // Removed before the result is checked, so a map that fails to parse leaves no folder behind.
    fs::remove_all(dir);
    ASSERT_TRUE(parsed);
    const EntityClasses classes = EntityClasses::standard();
    const MapBrushes brushes = collect_brushes(parsed->entities, classes);
    const std::vector<BrushItem> world = world_items(brushes, parsed->entities, classes);
    const std::vector<BrushItem> hull = hull_items(brushes);
    // If the generator wrote a smaller hall, the lists would stay on the host and the counts of
    // timing lines below would fail without showing why. These two checks name the cause first.
    ASSERT_GE(world.size(), 5000u);
    ASSERT_GE(hull.size(), 5000u);

    // Three trees are planned at the same time, and each gets a planner of its own: two forks for
    // the hulls and the cached one for the world.
    auto player = cached_planner().fork();
    auto large = cached_planner().fork();
    ASSERT_TRUE(player && large);
    Options options;
    auto recorder = std::make_shared<mornet::event::Recorder>();
    // A ScopedSubscriber is not enough here, because the hull trees report from threads of their
    // own.
    relay().set(recorder);
    auto trees = build_hulls(options, *player, hull, brushes.points, *large, cached_planner(), world);
    // Taken off before the first ASSERT, so a failure cannot leave this test's recorder listening
    // to later ones.
    relay().set(nullptr);
    ASSERT_TRUE(trees) << trees.error();

    // Two timing lines for each of the three planned trees.
    std::size_t first = 0, second = 0;
    // Lines of trees planned together may arrive in any order, so they are counted by how they
    // start and not read by index.
    for (const auto& line : progress_lines(*recorder)) {
        if (line.rfind("    partition ", 0) == 0) ++first;
        if (line.rfind("      level 0 on the host ", 0) == 0) ++second;
    }
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 3u);

    // The portals must be there before the fill, which passes from leaf to leaf through them. The
    // world tree is filled here by the test, while the hulls already carry their fill results.
    tandrel::portal::build_portals(trees->world);
    const tandrel::FillResult filled = tandrel::fill::fill(trees->world, brushes.points);
    EXPECT_FALSE(filled.leak) << "the world tree leaks";
    // Slot 1 is the player hull and slot 2 the large one, as the comparisons at the end of the
    // test show.
    for (int slot : {1, 2}) {
        // Fatal, because the next lines reach into the slot.
        ASSERT_TRUE(trees->hulls[slot]) << slot;
        EXPECT_FALSE(trees->hulls[slot]->fill.leak) << "hull " << slot << " leaks";
        EXPECT_GT(trees->hulls[slot]->tree.leaves.size(), 5000u);
    }

    // The hulls built in turn, on the calling thread, are the trees the two threads built.
    auto player_alone = build_hull_tree(*player, hull, tandrel::PLAYER_HULL, brushes.points);
    ASSERT_TRUE(player_alone) << player_alone.error();
    expect_same_tree(player_alone->tree, trees->hulls[1]->tree, "player hull");
    auto large_alone = build_hull_tree(*large, hull, tandrel::LARGE_HULL, brushes.points);
    ASSERT_TRUE(large_alone) << large_alone.error();
    expect_same_tree(large_alone->tree, trees->hulls[2]->tree, "large hull");
}
