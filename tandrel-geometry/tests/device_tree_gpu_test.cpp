// The GPU partition end to end: level 0 on the host, the GPU levels, the plan, and the host
// tree that follows it.
#include <gtest/gtest.h>

#include "gpu-context/gtest_support.hpp"
#include "tandrel-geometry/device_tree.hpp"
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
