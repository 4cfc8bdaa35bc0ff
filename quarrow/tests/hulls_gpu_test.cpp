// The partition of lists above the host limit: planned on the GPU, built on the host from the
// plan, with its two timing lines.

#include <gtest/gtest.h>

#include <mornet/event.hpp>
#include <gpu-context/context.hpp>

#include "quarrow/hulls.hpp"

using namespace quarrow::lib;
using tandrel::PartitionItem;
using tandrel::Vec3;

namespace {

PartitionItem box(Vec3 lo, Vec3 hi) {
    PartitionItem item;
    item.kind = 1;
    item.planes = {
        {{1, 0, 0}, lo.x}, {{-1, 0, 0}, -hi.x}, {{0, 1, 0}, lo.y},
        {{0, -1, 0}, -hi.y}, {{0, 0, 1}, lo.z}, {{0, 0, -1}, -hi.z},
    };
    return item;
}

}  // namespace

TEST(PartitionGpu, FiveThousandItemsArePlannedOnTheGpu) {
    auto context = tandrel::gpu::GpuContext::shared();
    if (!context) GTEST_SKIP() << context.error().text();
    auto planner = tandrel::GpuScorer::cached(std::move(*context));
    ASSERT_TRUE(planner) << planner.error().text();

    std::vector<PartitionItem> items;
    for (int i = 0; i < 5000; ++i) {
        const float x = static_cast<float>(i % 100) * 8, y = static_cast<float>(i / 100) * 8;
        items.push_back(box({x, y, 0}, {x + 4, y + 4, 4}));
    }
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    auto tree = partition(*planner, items, tandrel::SplitOptions::world());
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_GT(tree->leaves.size(), 5000u);

    std::vector<std::string> progress;
    for (const auto& e : recorder->events())
        if (mornet::event::field_text(e, "kind") == "progress") progress.push_back(mornet::event::message_of(e));
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].rfind("    partition ", 0), 0u) << progress[0];
    EXPECT_NE(progress[0].find("s building the tree, over 5000 brushes"), std::string::npos) << progress[0];
    EXPECT_EQ(progress[1].rfind("      level 0 on the host ", 0), 0u) << progress[1];
    EXPECT_EQ(mornet::event::message_of(recorder->events().back()), "tree partitioned");

    // One fewer goes to the host: no timing lines.
    items.pop_back();
    auto recorder2 = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope2(recorder2);
    ASSERT_TRUE(partition(*planner, items, tandrel::SplitOptions::world()));
    for (const auto& e : recorder2->events()) EXPECT_NE(mornet::event::field_text(e, "kind"), "progress");
}
