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

}  // namespace

class DeviceTree : public GpuTest {};

TEST_F(DeviceTree, RoomsPlanAndTheTreeFollowsThePlan) {
    auto items = fixtures::rooms_with_pillars(2, 2);
    auto plan = device_tree::partition(scorer(), items, SplitOptions::world());
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_FALSE(plan->levels.empty());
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
                    if (c) {
                        EXPECT_LT(*c, plan->levels[l + 1].size());
                    }
                }
    // The last level splits nothing further.
    for (const auto& entry : plan->levels.back())
        if (entry) {
            EXPECT_FALSE(entry->children[0] || entry->children[1]);
        }

    const auto& t = plan->timings;
    std::printf("levels %llu level0 %.3f seeding %.3f reading %.3f rebuilding %.3f gpu %.3f\n",
                (unsigned long long)t.levels, t.level0, t.seeding, t.reading_back, t.rebuilding, t.gpu);
    auto tree = tree::build_planned(items, SplitOptions::world(), plan->levels, plan->unsplit,
                                    std::move(plan->planes), std::move(plan->brushes));
    ASSERT_TRUE(tree);
    EXPECT_GT(tree->leaf_count, 10u);
    EXPECT_EQ(tree->unsplit_leaves, 0u);

    // The same items plan to the same plan.
    auto again = device_tree::partition(scorer(), items, SplitOptions::world());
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
    portal::build_portals(*tree);
    const Vec3 seeds[] = {{256, 256, 128}};
    auto filled = fill::fill(*tree, seeds);
    EXPECT_FALSE(filled.leak.has_value());
}

TEST_F(DeviceTree, HullForksPlanTogetherAsTheyPlanInTurn) {
    auto items = fixtures::rooms_with_pillars(4, 3);
    const SplitOptions o = SplitOptions::hull();
    const auto player = geometry::expand_brushes(items, PLAYER_HULL);
    const auto large = geometry::expand_brushes(items, LARGE_HULL);
    auto a = GpuScorer::fork(scorer());
    auto b = GpuScorer::fork(scorer());
    ASSERT_TRUE(a && b);
    auto in_turn_player = device_tree::partition(*a, player, o);
    auto in_turn_large = device_tree::partition(*a, large, o);
    ASSERT_TRUE(in_turn_player && in_turn_large);
    std::optional<Scored<SplitPlan>> together_player, together_large;
    std::thread tp([&] { together_player = device_tree::partition(*a, player, o); });
    std::thread tl([&] { together_large = device_tree::partition(*b, large, o); });
    tp.join();
    tl.join();
    ASSERT_TRUE(*together_player && *together_large);
    auto same = [](const SplitPlan& x, const SplitPlan& y) {
        if (x.levels.size() != y.levels.size() || x.unsplit != y.unsplit) return false;
        for (std::size_t l = 0; l < x.levels.size(); ++l) {
            if (x.levels[l].size() != y.levels[l].size()) return false;
            for (std::size_t r = 0; r < x.levels[l].size(); ++r) {
                const auto& p = x.levels[l][r];
                const auto& q = y.levels[l][r];
                if (p.has_value() != q.has_value()) return false;
                if (!p) continue;
                if (p->plane != q->plane || p->children != q->children || p->detail != q->detail) return false;
                if (p->section.size() != q->section.size()) return false;
                for (std::size_t k = 0; k < p->section.size(); ++k)
                    if (!(p->section[k] == q->section[k])) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(same(*in_turn_player, **together_player));
    EXPECT_TRUE(same(*in_turn_large, **together_large));
    EXPECT_EQ(in_turn_player->unsplit, 0u);
    auto tree = tree::build_planned(player, o, in_turn_player->levels, in_turn_player->unsplit,
                                    std::move(in_turn_player->planes), std::move(in_turn_player->brushes));
    EXPECT_TRUE(tree);
}

TEST_F(DeviceTree, ScorerWithoutTimestampsStillPlans) {
    auto items = fixtures::rooms_with_pillars(2, 1);
    auto plain = GpuScorer::fork(scorer());
    ASSERT_TRUE(plain);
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
    auto r = score_gpu::run_plan(*fresh, nullptr, score_gpu::CarriedLevel{1, 1, 6, 24}, SplitOptions::world(), 1, nullptr);
    ASSERT_FALSE(r);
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
    cases.push_back({"detail only", {fixtures::box({0, 0, 0}, {64, 64, 64}, 1, 1),
                                     fixtures::box({128, 0, 0}, {192, 64, 64}, 1, 1)}});
    cases.push_back({"water only", {fixtures::box({0, 0, 0}, {64, 64, 64}, 3)}});
    cases.push_back({"a room", fixtures::room({0, 0, 0}, {256, 256, 128})});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = device_tree::partition(scorer(), c.items, SplitOptions::world());
        ASSERT_TRUE(plan) << plan.error().text();
        EXPECT_EQ(plan->unsplit, 0u);
        ASSERT_FALSE(plan->levels.empty());
        auto tree = tree::build_planned(c.items, SplitOptions::world(), plan->levels, plan->unsplit,
                                        std::move(plan->planes), std::move(plan->brushes));
        ASSERT_TRUE(tree);
        auto host = tree::build(c.items, SplitOptions::world());
        EXPECT_EQ(tree->leaf_count, host.leaf_count);
    }
}
