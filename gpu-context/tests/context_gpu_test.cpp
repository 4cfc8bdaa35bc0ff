#include <thread>

#include "gpu-context/context.hpp"
#include "gpu-context/gtest_support.hpp"

namespace gpu = tandrel::gpu;
using gpu::testing::GpuTest;

class Context : public GpuTest {};

TEST_F(Context, SharedOpensWithRayQuery) {
    auto ctx = gpu::GpuContext::shared();
    ASSERT_TRUE(ctx) << ctx.error().text();
    EXPECT_FALSE(ctx->name.empty());
    EXPECT_TRUE(ctx->ray_query) << ctx->name;
    EXPECT_TRUE(ctx->device->ray_query());
    EXPECT_EQ(ctx->device->enabled_extensions(), gpu::ray_query_extensions());
    EXPECT_EQ(ctx->queue->family(), ctx->device->queue_family());
    EXPECT_EQ(ctx->descriptor_set_allocator->set_count(), 32u);
    EXPECT_FALSE(ctx->descriptor_set_allocator->update_after_bind());
    EXPECT_EQ(ctx->command_buffer_allocator->primary_count(), 32u);
    EXPECT_EQ(ctx->command_buffer_allocator->secondary_count(), 0u);
    // A clone shares every handle.
    auto other = gpu::GpuContext::shared();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->device, ctx->device);
    EXPECT_EQ(other->queue, ctx->queue);
    EXPECT_EQ(other->memory_allocator, ctx->memory_allocator);
    auto clone = ctx->clone();
    EXPECT_EQ(clone.command_buffer_allocator, ctx->command_buffer_allocator);
    EXPECT_EQ(clone.name, ctx->name);
}
