// The compiled scorer on the device: every pipeline builds, the cache compiles once per
// device, forks own their buffers.
#include <gtest/gtest.h>

#include <thread>

#include "gpu-context/gtest_support.hpp"
#include "tandrel-geometry/score_gpu.hpp"

using namespace tandrel;
using gpu::testing::GpuTest;

// Adds nothing to GpuTest; it gives these tests their suite name.
class Scorer : public GpuTest {};

// Sets the binding number alone and leaves the other fields at their defaults, which is enough for
// the limit checks below.
static score_gpu::DeclaredBinding binding(std::uint32_t b) {
    score_gpu::DeclaredBinding d;
    d.binding = b;
    return d;
}

TEST_F(Scorer, CachedCompilesOnceAndForksOwnTheirBuffers) {
    auto context = gpu::GpuContext::shared();
    ASSERT_TRUE(context) << context.error().text();
    auto first = GpuScorer::cached(*context);
    ASSERT_TRUE(first) << first.error().text();
    // Taken after the first call because an earlier test may already have filled the cache. Only
    // the change from here on means anything.
    const auto compiled = score_gpu::compile_count();
    auto second = GpuScorer::cached(*context);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(score_gpu::compile_count(), compiled);

    for (std::size_t k = 0; k < score_gpu::KERNEL_COUNT; ++k) {
        // Stops the test on a null pipeline, since the name check below dereferences it.
        ASSERT_TRUE(first->pipelines[k]) << k;
        EXPECT_EQ(first->pipelines[k], second->pipelines[k]);
        EXPECT_EQ(first->pipelines[k]->name, score_gpu::kernel_table()[k].name);
    }
    auto third = GpuScorer::fork(*second);
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_NE(first->indirect, second->indirect);
    EXPECT_NE(first->level_counters, second->level_counters);
    EXPECT_NE(third->indirect, second->indirect);
    // Two different buffer objects could still wrap one device buffer, so the handles are compared
    // as well.
    EXPECT_NE(third->indirect->handle(), second->indirect->handle());
    EXPECT_EQ(third->pipelines[0], second->pipelines[0]);
    EXPECT_EQ(first->indirect->size(), 888u);
    // Sixteen bytes hold four 32-bit counters, the same four words read back at the end.
    EXPECT_EQ(first->level_counters->size(), 16u);
    EXPECT_EQ(first->context.device, context->device);
    // Timestamps are optional: they are present exactly when the device supports them.
    EXPECT_EQ(first->timestamps.has_value(), context->device->info().timestamps_supported());
    EXPECT_EQ(first->level_set, 0u);

    // The counters start at zero and are readable from the host.
    auto words = first->level_counters->read_items<std::uint32_t>(0, 4);
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST_F(Scorer, RacingCallersShareOneCompile) {
    auto context = gpu::GpuContext::shared();
    ASSERT_TRUE(context) << context.error().text();
    ASSERT_TRUE(GpuScorer::cached(*context));
    // The cache is filled before the threads start, so all four calls should find the finished
    // scorer and leave this count unchanged.
    const auto compiled = score_gpu::compile_count();
    std::vector<std::thread> threads;
    std::vector<bool> ok(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { ok[t] = GpuScorer::cached(*context).has_value(); });
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
    EXPECT_EQ(score_gpu::compile_count(), compiled);
}

// The cache holds the scorer of one device at a time, so switching devices costs a compile each
// way.
TEST_F(Scorer, AnotherDeviceReplacesTheCache) {
    auto shared = gpu::GpuContext::shared();
    ASSERT_TRUE(shared) << shared.error().text();
    auto own = gpu::GpuContext::open();
    ASSERT_TRUE(own) << own.error().text();
    // Makes the shared device the cached one, whatever ran before, so that the next call is sure
    // to be a miss.
    ASSERT_TRUE(GpuScorer::cached(*shared));
    const auto before = score_gpu::compile_count();
    ASSERT_TRUE(GpuScorer::cached(*own));
    // A miss adds one to the count for the whole set of pipelines, not one per kernel.
    EXPECT_EQ(score_gpu::compile_count(), before + 1);
    // Back on the first device: compiled again.
    ASSERT_TRUE(GpuScorer::cached(*shared));
    EXPECT_EQ(score_gpu::compile_count(), before + 2);
}

TEST_F(Scorer, DeviceOffersWhatTheKernelsDeclare) {
    auto context = gpu::GpuContext::shared();
    ASSERT_TRUE(context) << context.error().text();
    // Bindings 0 to 26 make 27 buffers, with 256 invocations along x; the device has to offer at
    // least this much.
    score_gpu::ModuleLayout wide;
    for (std::uint32_t b = 0; b < 27; ++b) wide.bindings.push_back(binding(b));
    wide.local_size = {256, 1, 1};
    EXPECT_TRUE(score_gpu::check_device_limits(*context->device, {&wide}));
    // A layout past the device's limits is a scorer error naming the shortfall.
    score_gpu::ModuleLayout huge = wide;
    const auto limit = context->device->physical().getProperties().limits.maxPerStageDescriptorStorageBuffers;
    // The loop includes the limit itself, so the layout ends up one binding over: with a limit of
    // 64, bindings 0 to 64 are 65 buffers.
    for (std::uint32_t b = 27; b <= limit; ++b) huge.bindings.push_back(binding(b));
    auto r = score_gpu::check_device_limits(*context->device, {&huge});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("storage buffers per shader stage"), std::string::npos) << r.error().text();
    score_gpu::ModuleLayout wide_group;
    // One past the device's maximum along x. The layout has no bindings, so the buffer count
    // cannot be what makes it fail.
    wide_group.local_size = {context->device->info().max_compute_work_group_size[0] + 1, 1, 1};
    EXPECT_FALSE(score_gpu::check_device_limits(*context->device, {&wide_group}));
}
