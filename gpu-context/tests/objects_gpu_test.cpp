// The object layer on the real device: buffers, pipelines, dispatches with their barriers,
// the allocators, timestamps, the checks the driver does not make, and ray queries.

#include <shaderc/shaderc.hpp>

#include <thread>

#include <fmt/format.h>

#include "gpu-context/gpu.hpp"
#include "gpu-context/gtest_support.hpp"

namespace gpu = tandrel::gpu;

namespace {

// Compiles GLSL to SPIR-V 1.5 for Vulkan 1.2 and copies the words out, since the compiler's result
// dies with this call. A compile error is recorded as a test failure but does not stop the caller;
// an empty module would then be refused by ComputePipeline::create.
std::vector<std::uint32_t> compile(const std::string& source, const char* name) {
    shaderc::Compiler compiler;
    shaderc::CompileOptions options;
    options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
    options.SetTargetSpirv(shaderc_spirv_version_1_5);
    auto result = compiler.CompileGlslToSpv(source, shaderc_compute_shader, name, options);
    EXPECT_EQ(result.GetCompilationStatus(), shaderc_compilation_status_success) << result.GetErrorMessage();
    return {result.cbegin(), result.cend()};
}

// v[i] = v[i] * 2 + k for i < n
const char* const step_shader = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Values { uint v[]; };
layout(push_constant) uniform Push { uint n; uint k; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < n) v[i] = v[i] * 2u + k;
}
)";

// Writes the dispatch arguments (groups, 1, 1) for the next kernel.
const char* const args_shader = R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Args { uint a[3]; };
layout(push_constant) uniform Push { uint groups; };
void main() { a[0] = groups; a[1] = 1u; a[2] = 1u; }
)";

// out[group] = group + 100
const char* const group_shader = R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint o[]; };
void main() { o[gl_WorkGroupID.x] = gl_WorkGroupID.x + 100u; }
)";

struct Kernel {
    std::shared_ptr<gpu::DescriptorSetLayout> layout;
    std::shared_ptr<gpu::ComputePipeline> pipeline;
};

// Builds a pipeline for shaders with one storage buffer at set 0, binding 0. A failed pipeline
// comes back as null after an EXPECT, so callers assert on the pipeline before using it.
Kernel kernel(const gpu::GpuContext& ctx, const char* source, std::uint32_t push_bytes, const char* name) {
    auto spirv = compile(source, name);
    auto layout = gpu::DescriptorSetLayout::storage_buffers(ctx.device, 1);
    EXPECT_TRUE(layout);
    gpu::ComputePipelineDesc desc;
    // The description views these words without owning them, so spirv has to outlive the create
    // call.
    desc.spirv = spirv;
    desc.set_layouts = {*layout};
    desc.push_constant_bytes = push_bytes;
    desc.what = name;
    auto pipeline = gpu::ComputePipeline::create(ctx.device, desc);
    EXPECT_TRUE(pipeline) << pipeline.error().text();
    return {*layout, pipeline ? *pipeline : nullptr};
}

// Views the object's own bytes without a copy, so the object must live until the call that takes
// the span has used it. The push structs match the shader's block member for member: two uints
// make 8 bytes.
template <class T>
std::span<const std::byte> bytes_of(const T& v) {
    return std::as_bytes(std::span(&v, 1));
}

}  // namespace

// The tests use the process-wide shared context, so pools and counters may already be in use when
// one starts; that is why several compare with a starting value. A failed ASSERT in SetUp keeps
// the test body from running.
class Objects : public gpu::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        auto c = gpu::GpuContext::shared();
        ASSERT_TRUE(c) << c.error().text();
        ctx = std::move(*c);
    }
    gpu::GpuContext ctx;
};

// Three dispatches update the same buffer in place, each needing the result of the one before, so
// a missing barrier could change the final numbers. Starting from 0, the value goes 1, 4, 11.
TEST_F(Objects, DependentDispatchesRunInOrder) {
    const std::uint32_t n = 1000;
    auto k = kernel(ctx, step_shader, 8, "step");
    ASSERT_TRUE(k.pipeline);
    auto values = gpu::Buffer::create(ctx.memory_allocator, n * 4, gpu::MemoryUse::DeviceOnly, "values");
    auto readback = gpu::Buffer::create(ctx.memory_allocator, n * 4, gpu::MemoryUse::Readback, "readback");
    ASSERT_TRUE(values && readback);
    auto set = ctx.descriptor_set_allocator->allocate(k.layout);
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->write_buffers({&*values}));

    gpu::testing::capture_dispatch_logs(true);
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);
    {
        gpu::ComputeRecorder rec(*commands);
        ASSERT_TRUE(rec.fill("clear", *values, 0));
        for (std::uint32_t step = 1; step <= 3; ++step) {
            struct {
                std::uint32_t n, k;
            } push{n, step};
            // (1000 + 63) / 64 is 16 groups, or 1024 invocations; the shader's i < n test stops
            // the last 24 from writing past the buffer.
            ASSERT_TRUE(rec.dispatch("step", *k.pipeline, *set, bytes_of(push), {(n + 63) / 64, 1, 1},
                                     {gpu::updates(*values)}));
        }
        ASSERT_TRUE(rec.copy("copy out", *values, 0, *readback, 0, n * 4));
        rec.host_read(*readback);
        const auto& t = rec.tracker();
        // One clear, three steps, one copy and the host read.
        ASSERT_EQ(t.records().size(), 6u);
        // Looks at each pair with the earlier record first: where the tracker reports a
        // dependency, it must report an ordering too.
        for (std::size_t i = 0; i < t.records().size(); ++i)
            for (std::size_t j = i + 1; j < t.records().size(); ++j)
                if (t.depends(i, j)) {
                    EXPECT_TRUE(t.ordered(i, j)) << i << " -> " << j;
                }
        // Record 0 has nothing before it to wait for; each later record touches a buffer the
        // previous one wrote.
        for (std::size_t i = 1; i < 6; ++i) EXPECT_FALSE(t.records()[i].barrier.empty()) << i;
    }
    auto logs = gpu::testing::take_dispatch_logs();
    gpu::testing::capture_dispatch_logs(false);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0][1].label, "step");
    EXPECT_EQ(logs[0][1].after, (std::vector<std::size_t>{0}));

    ASSERT_TRUE(ctx.queue->submit_and_wait(*commands));
    auto out = readback->read_items<std::uint32_t>(0, n);
    ASSERT_TRUE(out);
    // ((0 * 2 + 1) * 2 + 2) * 2 + 3
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ((*out)[i], 11u) << i;
}

TEST_F(Objects, IndirectDispatchReadsArgumentsWrittenByTheGpu) {
    auto make_args = kernel(ctx, args_shader, 4, "args");
    auto groups = kernel(ctx, group_shader, 0, "groups");
    ASSERT_TRUE(make_args.pipeline && groups.pipeline);
    // Three 32-bit group counts make 12 bytes, and the extra usage flag is what lets the buffer
    // serve as a source of indirect arguments.
    auto args = gpu::Buffer::create(ctx.memory_allocator, 12, gpu::MemoryUse::DeviceOnly, "arguments",
                                    vk::BufferUsageFlagBits::eIndirectBuffer);
    auto out = gpu::Buffer::create(ctx.memory_allocator, 64 * 4, gpu::MemoryUse::Readback, "groups out");
    ASSERT_TRUE(args && out);
    auto set_a = ctx.descriptor_set_allocator->allocate(make_args.layout);
    auto set_g = ctx.descriptor_set_allocator->allocate(groups.layout);
    ASSERT_TRUE(set_a && set_g);
    ASSERT_TRUE(set_a->write_buffers({&*args}));
    ASSERT_TRUE(set_g->write_buffers({&*out}));
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);
    {
        gpu::ComputeRecorder rec(*commands);
        // Clearing gives the groups that must not run a known value of 0.
        ASSERT_TRUE(rec.fill("clear", *out, 0));
        std::uint32_t count = 5;
        ASSERT_TRUE(rec.dispatch("args", *make_args.pipeline, *set_a, bytes_of(count), {1, 1, 1}, {gpu::writes(*args)}));
        // The access list names just the output; the read of the argument buffer has to come from
        // the args parameter itself.
        ASSERT_TRUE(rec.dispatch_indirect("groups", *groups.pipeline, *set_g, {}, *args, 0, {gpu::writes(*out)}));
        rec.host_read(*out);
        // Record 2 is the indirect dispatch, after the clear and the argument writer. Its barrier
        // must cover the indirect command read, because a barrier for shader reads alone would
        // leave the group counts unsynchronised.
        const auto& b = rec.tracker().records()[2].barrier;
        EXPECT_TRUE(b.target_stages & vk::PipelineStageFlagBits::eDrawIndirect);
        EXPECT_TRUE(b.target_access & vk::AccessFlagBits::eIndirectCommandRead);
    }
    ASSERT_TRUE(ctx.queue->submit_and_wait(*commands));
    auto got = out->read_items<std::uint32_t>(0, 8);
    ASSERT_TRUE(got);
    // Five groups write 100 to 104; the next three words keep the clear.
    EXPECT_EQ(*got, (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 0, 0, 0}));
}

TEST_F(Objects, RequestsTheDriverDoesNotCheckAreRefused) {
    const auto& info = ctx.device->info();
    auto k = kernel(ctx, step_shader, 8, "step");
    ASSERT_TRUE(k.pipeline);
    auto small = gpu::Buffer::create(ctx.memory_allocator, 256, gpu::MemoryUse::DeviceOnly, "small");
    ASSERT_TRUE(small);
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);

    // Checks that the error is a validation error and that its first VUID is the expected one. An
    // empty vuid skips that comparison, for limits reported without one. The ASSERTs return from
    // the lambda alone, so the test goes on to the next request.
    auto expect_refused = [](const auto& result, const std::string& vuid, const char* what) {
        ASSERT_FALSE(result) << what;
        const auto* v = result.error().validation();
        ASSERT_NE(v, nullptr) << what << ": " << result.error().text();
        if (!vuid.empty()) {
            ASSERT_FALSE(v->vuids.empty()) << what;
            EXPECT_EQ(v->vuids.front(), vuid) << what;
        }
        EXPECT_TRUE(result.error().text().starts_with("invalid Vulkan call: ")) << result.error().text();
    };

    // Group counts past maxComputeWorkGroupCount, on each axis.
    expect_refused(commands->dispatch(info.max_compute_work_group_count[0] + 1), "VUID-vkCmdDispatch-groupCountX-00386", "x");
    // Each count is one past its limit while the axes before it stay at 1, so the VUID shows which
    // axis was refused.
    expect_refused(commands->dispatch(1, info.max_compute_work_group_count[1] + 1), "VUID-vkCmdDispatch-groupCountY-00387", "y");
    expect_refused(commands->dispatch(1, 1, info.max_compute_work_group_count[2] + 1), "VUID-vkCmdDispatch-groupCountZ-00388", "z");
    auto counted = commands->dispatch(info.max_compute_work_group_count[0] + 1);
    EXPECT_EQ(gpu::context::validation_text(*counted.error().validation()),
              fmt::format("group_counts[0]: is {}, more than max_compute_work_group_count[0] ({}) "
                          "[VUID-vkCmdDispatch-groupCountX-00386]",
                          info.max_compute_work_group_count[0] + 1, info.max_compute_work_group_count[0]));

    // A storage range past maxStorageBufferRange.
    auto big = gpu::Buffer::create(ctx.memory_allocator, std::uint64_t(info.max_storage_buffer_range) + 256,
                                   gpu::MemoryUse::DeviceOnly, "big");
    // The size above is widened to 64 bits before 256 is added: with a limit of 4294967295 a
    // 32-bit sum would wrap to 255.
    ASSERT_TRUE(big) << big.error().text();
    auto set = ctx.descriptor_set_allocator->allocate(k.layout);
    ASSERT_TRUE(set);
    // Without a range the whole buffer is bound, 256 bytes over the limit. The next line binds
    // exactly the limit, which is still allowed.
    expect_refused(set->write_buffer(0, *big), "VUID-VkWriteDescriptorSet-descriptorType-00333", "whole big buffer");
    EXPECT_TRUE(set->write_buffer(0, *big, 0, info.max_storage_buffer_range));
    expect_refused(set->write_buffer(0, *small, 0, 512), "VUID-VkDescriptorBufferInfo-range-00342", "range past buffer");
    expect_refused(set->write_buffer(1, *small), "VUID-VkWriteDescriptorSet-dstBinding-00315", "missing binding");
    // With an alignment of 1 every offset is aligned, so there is no misaligned offset to try.
    if (info.min_storage_buffer_offset_alignment > 1)
        expect_refused(set->write_buffer(0, *small, 1, 4), "VUID-VkWriteDescriptorSet-descriptorType-00328", "offset");

    // Allocations past maxMemoryAllocationSize, and empty buffers.
    if (info.max_memory_allocation_size) {
        // Runs when the device reports this limit. No VUID is expected, so the text is checked for
        // the limit's name instead.
        auto huge = gpu::Buffer::create(ctx.memory_allocator, *info.max_memory_allocation_size + 1,
                                        gpu::MemoryUse::DeviceOnly, "huge");
        expect_refused(huge, "", "past max allocation");
        EXPECT_NE(huge.error().text().find("max_memory_allocation_size"), std::string::npos);
        gpu::MemoryRequest req;
        req.requirements.size = *info.max_memory_allocation_size + 1;
        req.requirements.alignment = 16;
        // All memory types are allowed, which leaves the size as the reason for the refusal.
        req.requirements.memoryTypeBits = ~0u;
        expect_refused(ctx.memory_allocator->allocate(req), "", "raw allocation past max allocation");
    }
    expect_refused(gpu::Buffer::create(ctx.memory_allocator, 0, gpu::MemoryUse::Upload, "empty"),
                   "VUID-VkBufferCreateInfo-size-00912", "empty buffer");

    // Commands past their buffers.
    expect_refused(commands->fill(*small, 0, 2, 4), "VUID-vkCmdFillBuffer-dstOffset-00024", "fill offset");
    // The fill above lies inside the 256 bytes but starts at 2, which is no multiple of 4; this
    // one is aligned and runs past the end.
    expect_refused(commands->fill(*small, 0, 0, 512), "VUID-vkCmdFillBuffer-size-00026", "fill size");
    expect_refused(commands->copy(*small, 0, *big, 0, 512), "VUID-vkCmdCopyBuffer-size-00115", "copy");
    expect_refused(commands->dispatch_indirect(*small, 0), "VUID-vkCmdDispatchIndirect-buffer-02709", "indirect usage");
    // Four words are 16 bytes, twice the 8 the step pipeline was created with.
    std::array<std::uint32_t, 4> too_much{};
    expect_refused(commands->push_constants(*k.pipeline, std::as_bytes(std::span(too_much))),
                   "VUID-vkCmdPushConstants-offset-01795", "push constants");
    expect_refused(gpu::ComputePipeline::create(ctx.device, gpu::ComputePipelineDesc{}),
                   "VUID-VkShaderModuleCreateInfo-pCode-07912", "no SPIR-V");
    // Ending still succeeds, so the refused calls left the recording in a usable state.
    ASSERT_TRUE(commands->end());
}

// With 32 sets to a pool, 70 live sets need three pools: 32, 32 and 6. The vector keeps them
// alive, since a set dropped inside the loop could be handed out again and the allocator would not
// have to grow.
TEST_F(Objects, DescriptorSetAllocatorGrowsPastItsFirstPool) {
    auto layout = gpu::DescriptorSetLayout::storage_buffers(ctx.device, 2);
    ASSERT_TRUE(layout);
    auto before = ctx.descriptor_set_allocator->pool_count();
    std::vector<gpu::DescriptorSet> sets;
    for (int i = 0; i < 70; ++i) {
        auto s = ctx.descriptor_set_allocator->allocate(*layout);
        ASSERT_TRUE(s) << i << ": " << s.error().text();
        sets.push_back(std::move(*s));
    }
    EXPECT_GE(ctx.descriptor_set_allocator->pool_count(), before + 3);
    auto grown = ctx.descriptor_set_allocator->pool_count();
    // Freed sets are reused before another pool is made.
    sets.clear();
    for (int i = 0; i < 70; ++i) {
        auto s = ctx.descriptor_set_allocator->allocate(*layout);
        ASSERT_TRUE(s);
        sets.push_back(std::move(*s));
    }
    EXPECT_EQ(ctx.descriptor_set_allocator->pool_count(), grown);
}

TEST_F(Objects, ThreadsRecordAndSubmitOnTheirOwnPools) {
    const int threads = 4, rounds = 20;
    // Each worker writes to its own element, so the vector needs no lock, and the main thread
    // reads it after the joins. The workers leave a message and return early instead of asserting,
    // because a fatal assertion in a thread would end only that function.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            auto buffer = gpu::Buffer::create(ctx.memory_allocator, 1024, gpu::MemoryUse::Readback, "thread buffer");
            if (!buffer) return void(failures[t] = buffer.error().text());
            for (int r = 0; r < rounds; ++r) {
                auto commands = ctx.command_buffer();
                if (!commands) return void(failures[t] = commands.error().text());
                gpu::ComputeRecorder rec(*commands);
                // Rounds stay below 1000, so a value belongs to one thread and round: thread 3,
                // round 19 fills 3019.
                if (auto f = rec.fill("fill", *buffer, std::uint32_t(t * 1000 + r)); !f) return void(failures[t] = f.error().text());
                rec.host_read(*buffer);
                if (auto s = ctx.queue->submit_and_wait(*commands); !s) return void(failures[t] = s.error().text());
                // Offset 1020 is the last word of the 1024 bytes, so the fill must have reached
                // the end.
                auto got = buffer->read_items<std::uint32_t>(1020, 1);
                if (!got || (*got)[0] != std::uint32_t(t * 1000 + r)) return void(failures[t] = "wrong value read back");
            }
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_GE(ctx.command_buffer_allocator->pool_count(), std::size_t(threads));
}

TEST_F(Objects, TimestampsAroundADispatch) {
    const auto& info = ctx.device->info();
    if (!info.timestamps_supported()) GTEST_SKIP() << "the compute queue has no timestamps";
    EXPECT_GT(info.timestamp_period, 0.0f);
    auto k = kernel(ctx, step_shader, 8, "step");
    auto values = gpu::Buffer::create(ctx.memory_allocator, 4096, gpu::MemoryUse::DeviceOnly, "values");
    auto pool = gpu::TimestampPool::create(ctx.device, 2);
    ASSERT_TRUE(k.pipeline && values && pool);
    auto set = ctx.descriptor_set_allocator->allocate(k.layout);
    ASSERT_TRUE(set && set->write_buffers({&*values}));
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);
    // Queries must be reset before they are written, so this has to be recorded first.
    ASSERT_TRUE(commands->reset_queries(**pool, 0, 2));
    ASSERT_TRUE(commands->write_timestamp(**pool, 0, vk::PipelineStageFlagBits::eTopOfPipe));
    {
        gpu::ComputeRecorder rec(*commands);
        ASSERT_TRUE(rec.fill("clear", *values, 0));
        struct {
            std::uint32_t n, k;
        } push{1024, 1};
        ASSERT_TRUE(rec.dispatch("step", *k.pipeline, *set, bytes_of(push), {16, 1, 1}, {gpu::updates(*values)}));
    }
    ASSERT_TRUE(commands->write_timestamp(**pool, 1, vk::PipelineStageFlagBits::eBottomOfPipe));
    // The pool has two queries, 0 and 1, so index 2 is refused.
    EXPECT_FALSE(commands->write_timestamp(**pool, 2));
    ASSERT_TRUE(ctx.queue->submit_and_wait(*commands));
    auto ticks = (*pool)->results(0, 2);
    ASSERT_TRUE(ticks) << ticks.error().text();
    EXPECT_LE((*ticks)[0], (*ticks)[1]);
    EXPECT_GE((*pool)->nanoseconds((*ticks)[0], (*ticks)[1]), 0.0);
}

TEST_F(Objects, SmallBuffersShareABlockAndGiveItBack) {
    // Earlier tests may have left memory in use, so usage is measured from here.
    auto start = ctx.memory_allocator->stats();
    {
        auto a = gpu::Buffer::create(ctx.memory_allocator, 1000, gpu::MemoryUse::Upload, "a");
        auto b = gpu::Buffer::create(ctx.memory_allocator, 1000, gpu::MemoryUse::Upload, "b");
        ASSERT_TRUE(a && b);
        // Same device memory at different offsets: two pieces of one block.
        EXPECT_EQ(a->allocation().memory(), b->allocation().memory());
        EXPECT_NE(a->allocation().offset(), b->allocation().offset());
        EXPECT_GE(ctx.memory_allocator->stats().in_use, start.in_use + 2000);
        std::vector<std::uint32_t> items{1, 2, 3, 4};
        ASSERT_TRUE(a->write_items<std::uint32_t>(0, items));
        auto back = a->read_items<std::uint32_t>(0, 4);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, items);
        // 996 + 16 is 1012, more than the 1000 bytes of the buffer.
        EXPECT_FALSE(a->write_items<std::uint32_t>(996, items));  // past the end
        auto device_only = gpu::Buffer::create(ctx.memory_allocator, 64, gpu::MemoryUse::DeviceOnly, "gpu only");
        ASSERT_TRUE(device_only);
        // On devices with unified memory a DeviceOnly buffer may be host visible, and then the
        // refusal does not apply.
        if (!device_only->host_visible()) {
            EXPECT_FALSE(device_only->read_items<std::uint32_t>(0, 1));
        }
    }
    EXPECT_EQ(ctx.memory_allocator->stats().in_use, start.in_use);
}

TEST_F(Objects, CommandBuffersDroppedWhileRecordingAreReused) {
    auto buffer = gpu::Buffer::create(ctx.memory_allocator, 64, gpu::MemoryUse::Readback, "target");
    ASSERT_TRUE(buffer);
    // Each pass destroys its command buffer without end or submit. Forty passes go beyond the
    // allocator's 32 primaries.
    for (int round = 0; round < 40; ++round) {
        auto dropped = ctx.command_buffer();
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->fill(*buffer, 1));
    }
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);
    ASSERT_TRUE(commands->fill(*buffer, 7));
    // No recorder is used here, so the barrier that makes the fill visible to the host is written
    // by hand.
    commands->memory_barrier(vk::PipelineStageFlagBits::eTransfer, vk::AccessFlagBits::eTransferWrite,
                             vk::PipelineStageFlagBits::eHost, vk::AccessFlagBits::eHostRead);
    ASSERT_TRUE(ctx.queue->submit_and_wait(*commands));
    auto got = buffer->read_items<std::uint32_t>(0, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0], 7u);
}

TEST_F(Objects, FencesAreReused) {
    auto& fences = ctx.device->fences();
    {
        auto f = fences.acquire();
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->signalled());
    }
    // The fence went back to the pool at the closing brace, so at least that one is idle;
    // acquiring again must take an idle fence rather than make a new one.
    auto idle = fences.idle_count();
    EXPECT_GE(idle, 1u);
    auto again = fences.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(fences.idle_count(), idle - 1);
}

// --- ray queries

const char* const ray_shader = R"(#version 460
#extension GL_EXT_ray_query : require
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) uniform accelerationStructureEXT scene;
layout(set = 0, binding = 1) buffer Out { uint hits[]; };
void main() {
    // Four rays straight down from z = 1: two over the triangle, two beside it.
    const vec2 xy[4] = vec2[4](vec2(0.2, 0.2), vec2(0.1, 0.6), vec2(2.0, 2.0), vec2(-0.5, 0.1));
    uint i = gl_LocalInvocationID.x;
    rayQueryEXT q;
    rayQueryInitializeEXT(q, scene, gl_RayFlagsOpaqueEXT, 0xFF, vec3(xy[i], 1.0), 0.0, vec3(0, 0, -1), 10.0);
    while (rayQueryProceedEXT(q)) {}
    hits[i] = rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionTriangleEXT ? 1u : 0u;
}
)";

TEST_F(Objects, RayQueryThroughAccelerationStructures) {
    if (!ctx.ray_query) GTEST_SKIP() << "the device has no ray query";
    using BU = vk::BufferUsageFlagBits;
    const auto input = BU::eShaderDeviceAddress | BU::eAccelerationStructureBuildInputReadOnlyKHR;
    // One triangle in the plane z = 0 with corners (0, 0), (1, 0) and (0, 1).
    std::vector<float> vertices{0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<std::uint32_t> indices{0, 1, 2};
    auto vb = gpu::Buffer::create(ctx.memory_allocator, vertices.size() * 4, gpu::MemoryUse::Upload, "vertices", input);
    auto ib = gpu::Buffer::create(ctx.memory_allocator, indices.size() * 4, gpu::MemoryUse::Upload, "indices", input);
    ASSERT_TRUE(vb && ib) << (vb ? ib.error().text() : vb.error().text());
    ASSERT_TRUE(vb->write_items<float>(0, vertices));
    ASSERT_TRUE(ib->write_items<std::uint32_t>(0, indices));
    gpu::TriangleGeometry tri;
    tri.vertices = &*vb;
    tri.indices = &*ib;
    // The highest vertex index, not the number of vertices.
    tri.max_vertex = 2;
    tri.triangle_count = 1;
    // The bottom level comes first because the instance record refers to it, and the top level is
    // built from that record. The structures must stay alive until the submitted work is done.
    auto blas = gpu::AccelerationStructure::build_bottom_level(ctx, std::span(&tri, 1));
    ASSERT_TRUE(blas) << blas.error().text();
    EXPECT_NE(blas->address(), 0u);

    // Identity as three rows of four, so the triangle stays where its vertices put it.
    auto record = gpu::instance_record(*blas, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    auto instances = gpu::Buffer::create(ctx.memory_allocator, sizeof(record), gpu::MemoryUse::Upload, "instances", input);
    ASSERT_TRUE(instances);
    ASSERT_TRUE(instances->write_items<vk::AccelerationStructureInstanceKHR>(0, std::span(&record, 1)));
    auto tlas = gpu::AccelerationStructure::build_top_level(ctx, {&*instances, 0, 1});
    ASSERT_TRUE(tlas) << tlas.error().text();

    auto spirv = compile(ray_shader, "rays");
    // Bindings must match ray_shader: the scene at 0, the hits at 1.
    auto layout = gpu::DescriptorSetLayout::create(
        ctx.device, {{0, vk::DescriptorType::eAccelerationStructureKHR, 1}, {1, vk::DescriptorType::eStorageBuffer, 1}});
    ASSERT_TRUE(layout);
    gpu::ComputePipelineDesc desc;
    desc.spirv = spirv;
    desc.set_layouts = {*layout};
    desc.what = "rays";
    auto pipeline = gpu::ComputePipeline::create(ctx.device, desc);
    ASSERT_TRUE(pipeline) << pipeline.error().text();
    auto hits = gpu::Buffer::create(ctx.memory_allocator, 16, gpu::MemoryUse::Readback, "hits");
    ASSERT_TRUE(hits);
    auto set = ctx.descriptor_set_allocator->allocate(*layout);
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->write_acceleration_structure(0, *tlas));
    // The refused write must not disturb binding 0; the hits read below still depend on the top
    // level.
    EXPECT_FALSE(set->write_acceleration_structure(0, *blas));  // not a top level
    ASSERT_TRUE(set->write_buffer(1, *hits));
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);
    {
        gpu::ComputeRecorder rec(*commands);
        // One group of four invocations, one ray and one 4-byte result each, which fills the 16
        // bytes.
        ASSERT_TRUE(rec.dispatch("rays", **pipeline, *set, {}, {1, 1, 1}, {gpu::writes(*hits)}));
        rec.host_read(*hits);
    }
    ASSERT_TRUE(ctx.queue->submit_and_wait(*commands));
    auto got = hits->read_items<std::uint32_t>(0, 4);
    ASSERT_TRUE(got);
    // (0.2, 0.2) and (0.1, 0.6) have sums below 1 and lie inside; (2, 2) is beyond the slanted
    // edge and (-0.5, 0.1) is left of x = 0.
    EXPECT_EQ(*got, (std::vector<std::uint32_t>{1, 1, 0, 0}));
}

TEST_F(Objects, DeviceInformation) {
    const auto& info = ctx.device->info();
    EXPECT_EQ(info.name, ctx.name);
    EXPECT_GT(info.max_storage_buffer_range, 0u);
    for (auto c : info.max_compute_work_group_count) EXPECT_GT(c, 0u);
    EXPECT_FALSE(info.heaps.empty());
    EXPECT_FALSE(info.memory_types.empty());
    if (ctx.ray_query) {
        EXPECT_TRUE(info.min_acceleration_structure_scratch_offset_alignment.has_value());
    }
}

TEST_F(Objects, TheMessengerRecordsValidationErrors) {
    const char* layers = std::getenv("VK_INSTANCE_LAYERS");
    if (!layers || std::string(layers).find("VK_LAYER_KHRONOS_validation") == std::string::npos)
        GTEST_SKIP() << "the validation layer is not enabled";
    auto commands = ctx.command_buffer();
    ASSERT_TRUE(commands);
    // A dispatch with no pipeline bound, past this layer's helpers: only the validation layer sees it.
    gpu::testing::echo_validation_messages(false);
    commands->raw().dispatch(1, 1, 1);
    // Echoing was off just for the deliberate error; recording is a separate switch, so the
    // message can still be collected.
    gpu::testing::echo_validation_messages(true);
    // The buffer is ended but not submitted, so the invalid dispatch never reaches the GPU.
    ASSERT_TRUE(commands->end());
    auto errors = gpu::testing::validation_errors();
    EXPECT_FALSE(errors.empty());
    gpu::testing::clear_validation_errors();
}
