/*
 * Tests how a GPU context is opened, shared, cloned and released, and how opening fails without a
 * usable loader or driver. Context cases run in the normal test process. Cases that depend on
 * environment variables or on a process where nothing has been loaded yet come in pairs: a Context
 * test starts the program again through expect_child_passes, and the ContextProcess test of the
 * given name does the checks there. ContextProcess tests skip themselves in the parent, so the
 * same binary serves both roles.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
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
    // Compares the whole list, so an extra extension fails too.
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

TEST_F(Context, OpenTwiceGivesTwoDevices) {
    auto a = gpu::GpuContext::open();
    auto b = gpu::GpuContext::open();
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_NE(a->device, b->device);
    // Comparing the raw handles as well rules out two wrappers around one Vulkan device.
    EXPECT_NE(a->device->handle(), b->device->handle());
    EXPECT_NE(static_cast<VkInstance>(*a->device->instance()), static_cast<VkInstance>(*b->device->instance()));
    EXPECT_NE(a->memory_allocator, b->memory_allocator);
    auto shared = gpu::GpuContext::shared();
    ASSERT_TRUE(shared);
    EXPECT_NE(shared->device, a->device);
}

TEST_F(Context, APrivateContextGoesWithItsLastClone) {
    // A weak pointer watches the device without keeping it alive.
    std::weak_ptr<gpu::Device> device;
    {
        auto ctx = gpu::GpuContext::open();
        ASSERT_TRUE(ctx) << ctx.error().text();
        device = ctx->device;
        auto clone = ctx->clone();
        // Objects made from each allocator, used and dropped, hold nothing back.
        auto buffer = gpu::Buffer::create(ctx->memory_allocator, 256, gpu::MemoryUse::Readback, "probe");
        ASSERT_TRUE(buffer) << buffer.error().text();
        auto layout = gpu::DescriptorSetLayout::storage_buffers(ctx->device, 1);
        ASSERT_TRUE(layout) << layout.error().text();
        auto set = clone.descriptor_set_allocator->allocate(*layout);
        ASSERT_TRUE(set) << set.error().text();
        ASSERT_TRUE(set->write_buffer(0, *buffer));
        auto commands = clone.command_buffer();
        ASSERT_TRUE(commands) << commands.error().text();
        ASSERT_TRUE(commands->fill(*buffer, 7));
        ASSERT_TRUE(clone.queue->submit_and_wait(*commands));
        // Assigning an error destroys the context held in ctx, so from here the device lives
        // through the clone and the objects made above.
        ctx = tl::unexpected(gpu::GpuError::no_suitable_device());
        EXPECT_FALSE(device.expired()) << "the clone still holds the device";
    }
    // The closing brace has destroyed the clone together with the buffer, layout, set and
    // commands; a reference left behind in an allocator or cache would show here.
    EXPECT_TRUE(device.expired());
    // The loader stays loaded for the next open.
    EXPECT_TRUE(gpu::context::vulkan_library());
}

TEST_F(Context, ACandidateWithoutRayQueryGetsNoRayQueryExtensions) {
    // As for a device that has the extensions and features but no buffer device address.
    auto list = gpu::context::list_candidates();
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_FALSE(list->candidates.empty());
    auto candidate = list->candidates.front();
    // The candidate is a copy, so clearing the flag leaves the list as it was and makes
    // create_device take the path without ray queries.
    candidate.ray_query = false;
    auto opened = gpu::context::create_device(list->instance, candidate);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->ray_query);
    EXPECT_EQ(opened->name, candidate.name);
    EXPECT_FALSE(opened->device->ray_query());
    EXPECT_TRUE(opened->device->enabled_extensions().empty());
    EXPECT_EQ(opened->queue->family(), candidate.compute_family);
}

// --- cases that need a process of their own

namespace {

const char* const self_filter = "ContextProcess.*";

// Runs `child` in a fresh process of this program; the parent test passes when it exits 0.
void expect_child_passes(const std::string& child, const std::map<std::string, std::optional<std::string>>& env) {
    // The bare name must match the ContextProcess test, because is_child compares it with the
    // running test's name. GTEST_SKIP below returns from this helper alone, so a caller's cleanup
    // after it still runs.
    auto r = gpu::testing::run_child(std::string("ContextProcess.") + child, child, env);
    if (!r.ran) GTEST_SKIP() << "no separate processes on this platform";
    EXPECT_EQ(r.exit_code, 0) << "child " << child << " failed";
}

bool is_child(const char* name) {
    auto c = gpu::testing::child_case();
    return c && *c == name;
}

}  // namespace

// Skipping in SetUp keeps the test body from running. In a normal run child_case is empty and the
// whole suite skips; in a child started for TwoThreads, NoIcd and the others skip by name.
class ContextProcess : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!gpu::testing::child_case()) GTEST_SKIP() << "runs only in its own process (" << info->name() << ")";
        if (!is_child(info->name())) GTEST_SKIP() << "another child's case";
    }
};

// The variable counts by being present: an empty value already turns ray queries off.
TEST_F(Context, NoRayQueryWhenTheVariableIsEmpty) { expect_child_passes("NoRayQuery", {{"TANDREL_NO_RAY_QUERY", ""}}); }
TEST_F(ContextProcess, NoRayQuery) {
    // The instance exactly as programs create it: no layers or extensions of ours.
    gpu::testing::record_validation_messages(false);
    auto ctx = gpu::GpuContext::shared();
    ASSERT_TRUE(ctx) << ctx.error().text();
    EXPECT_FALSE(ctx->ray_query);
    EXPECT_FALSE(ctx->device->ray_query());
    EXPECT_TRUE(ctx->device->enabled_extensions().empty());
    auto list = gpu::context::list_candidates();
    ASSERT_TRUE(list);
    for (const auto& c : list->candidates) EXPECT_FALSE(c.ray_query) << c.name;
    EXPECT_TRUE(list->instance->enabled_extensions.empty());
}

TEST_F(Context, TwoThreadsShareOneDevice) { expect_child_passes("TwoThreads", {}); }
// Needs a fresh process so that neither the shared context nor the load counter has been touched.
TEST_F(ContextProcess, TwoThreads) {
    std::optional<tl::expected<gpu::GpuContext, gpu::GpuError>> a, b;
    std::atomic<int> ready{0};
    auto run = [&](auto& out) {
        // Both threads spin until the second has arrived, so the two calls to shared overlap as
        // closely as possible.
        ready++;
        while (ready.load() < 2) std::this_thread::yield();
        out = gpu::GpuContext::shared();
    };
    std::thread ta([&] { run(a); });
    std::thread tb([&] { run(b); });
    ta.join();
    tb.join();
    // The optionals are filled by the threads and read here after both joins, which makes the
    // access ordered.
    ASSERT_TRUE(*a && *b);
    EXPECT_EQ((*a)->device, (*b)->device);
    EXPECT_EQ((*a)->queue, (*b)->queue);
    EXPECT_EQ(gpu::testing::loader_load_attempts(), 1u);
}

TEST_F(Context, NoDriverThroughTheLoaderSeam) { expect_child_passes("NoDriverSeam", {}); }
TEST_F(ContextProcess, NoDriverSeam) {
    gpu::testing::set_loader_file_name("/nonexistent/libvulkan.so.1");
    for (std::uint32_t attempt = 1; attempt <= 2; ++attempt) {
        auto ctx = gpu::GpuContext::shared();
        ASSERT_FALSE(ctx);
        EXPECT_TRUE(ctx.error().is_no_driver());
        EXPECT_TRUE(ctx.error().text().starts_with("no Vulkan driver on this machine: ")) << ctx.error().text();
        EXPECT_NE(ctx.error().text().find("/nonexistent/libvulkan.so.1"), std::string::npos) << ctx.error().text();
        auto line = gpu::context::open_failure_text(ctx.error(), gpu::context::partition_hint);
        EXPECT_EQ(line, ctx.error().text() + ". the partition runs on the GPU and has no host fallback");
        // Nothing was remembered: every call tries the loader again.
        EXPECT_EQ(gpu::testing::loader_load_attempts(), attempt);
    }
    EXPECT_FALSE(gpu::context::vulkan_library());
    gpu::testing::set_loader_file_name(std::nullopt);
    auto ctx = gpu::GpuContext::shared();
    ASSERT_TRUE(ctx) << ctx.error().text();
    // Two failed opens, the vulkan_library call above and this successful open make four attempts.
    EXPECT_EQ(gpu::testing::loader_load_attempts(), 4u);
    // From now on the loaded library is kept.
    EXPECT_TRUE(gpu::context::vulkan_library());
    EXPECT_EQ(gpu::testing::loader_load_attempts(), 4u);
}

#if !defined(_WIN32)
TEST_F(Context, NoDriverWithAJunkLoaderFirstOnTheSearchPath) {
    // The process id keeps concurrent runs out of each other's directory. The old search path is
    // appended, so the junk file is found first. The variable goes to a child because the dynamic
    // loader reads it at program start.
    auto dir = std::filesystem::temp_directory_path() / ("tandrel-junk-loader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "libvulkan.so.1") << "not a shared object\n"; }
    const char* old = std::getenv("LD_LIBRARY_PATH");
    std::string path = dir.string() + (old && *old ? std::string(":") + old : std::string());
    expect_child_passes("JunkLoader", {{"LD_LIBRARY_PATH", path}});
    std::filesystem::remove_all(dir);
}
#endif
// Built on every platform, though the parent that starts it is left out on Windows.
TEST_F(ContextProcess, JunkLoader) {
    auto ctx = gpu::GpuContext::shared();
    ASSERT_FALSE(ctx);
    EXPECT_TRUE(ctx.error().is_no_driver()) << ctx.error().text();
    EXPECT_TRUE(ctx.error().text().starts_with("no Vulkan driver on this machine: ")) << ctx.error().text();
    EXPECT_FALSE(gpu::GpuContext::open());
}

TEST_F(Context, IncompatibleDriverWhenNoDriverIsListed) {
    expect_child_passes("NoIcd", {{"VK_ICD_FILENAMES", "/nonexistent"},
                                  {"VK_DRIVER_FILES", std::nullopt},
                                  {"VK_ADD_DRIVER_FILES", std::nullopt}});
}
TEST_F(ContextProcess, NoIcd) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto ctx = gpu::GpuContext::shared();
        ASSERT_FALSE(ctx);
        // Here the library loads but instance creation is refused, so the error is a driver result
        // and not no_driver; hence the extra opening words in the text below about not opening a
        // GPU.
        EXPECT_TRUE(ctx.error().is_validated());
        EXPECT_EQ(ctx.error().result(), vk::Result::eErrorIncompatibleDriver);
        EXPECT_EQ(gpu::context::open_failure_text(ctx.error(), gpu::context::partition_hint),
                  "could not open a GPU: the driver refused a Vulkan call: VK_ERROR_INCOMPATIBLE_DRIVER. "
                  "the partition runs on the GPU and has no host fallback");
    }
    // The loader itself loaded and is kept; only the instance failed.
    EXPECT_EQ(gpu::testing::loader_load_attempts(), 1u);
}
