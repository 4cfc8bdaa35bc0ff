/*
 * Builds the Vulkan side of the partition scorer: compiled kernels, counter and indirect buffers,
 * and optional timestamps. Kernels are turned into SPIR-V on several host threads, their declared
 * needs are checked against the device, and only then are pipelines made. A process-wide cache
 * keeps one compiled scorer, and forks of it share its pipelines while owning their buffers and
 * timestamp pool. Failures travel as ScorerError values; broken internal rules go through
 * mornet::ensure instead.
 */
#include "tandrel-geometry/score_gpu.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <mornet/invariant.hpp>

namespace tandrel {

ScorerError ScorerError::from(const gpu::GpuError& error, std::string_view what) {
    if (what.empty()) return vulkan(error.text());
    return vulkan(fmt::format("{}: {}", what, error.text()));
}

std::string ScorerError::text() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Shader>) return fmt::format("compiling the GPU scoring shader: {}", v.text);
            else if constexpr (std::is_same_v<T, Vulkan>) return fmt::format("Vulkan: {}", v.text);
            else return fmt::format("batch needs {} bytes, device allows {} per storage buffer", v.needs, v.allows);
        },
        value_);
}

template <class T>
Exclusive<T>::Guard::Guard(Exclusive& owner) : owner_(owner) {
    bool was = owner_.borrowed_.exchange(true);
    mornet::ensure(!was, "a scorer's slots were borrowed twice at once");
}
// The constructor's body is visible only here, so it has to be instantiated for both slot types
// for other sources to link against it.
template class Exclusive<ScratchSlots>;
template class Exclusive<ResidentSlots>;

namespace score_gpu {
namespace {

// Counts successful full compiles only; forks leave it unchanged.
std::atomic<std::uint64_t> compiles{0};

Scored<void> zero_on_device(const gpu::GpuContext& context, const std::vector<const gpu::Buffer*>& buffers) {
    auto commands = context.command_buffer();
    if (!commands) return tl::unexpected(ScorerError::from(commands.error()));
    for (const gpu::Buffer* b : buffers)
        if (auto r = commands->fill(*b, 0); !r) return tl::unexpected(ScorerError::from(r.error()));
    // Makes the fills visible to whatever commands use the buffers next, at any stage.
    commands->memory_barrier(vk::PipelineStageFlagBits::eTransfer, vk::AccessFlagBits::eTransferWrite,
                             vk::PipelineStageFlagBits::eAllCommands,
                             vk::AccessFlagBits::eMemoryRead | vk::AccessFlagBits::eMemoryWrite);
    // Waiting here means the buffers are already zero on return, and that the command buffer is no
    // longer in use when it is destroyed.
    if (auto r = context.queue->submit_and_wait(*commands); !r) return tl::unexpected(ScorerError::from(r.error()));
    return {};
}

// The host-side part of the compile of every kernel: SPIR-V and the declared layout.
struct Module {
    std::vector<std::uint32_t> spirv;
    ModuleLayout layout;
};

// Threads draw kernel numbers from a shared counter, and each result goes into the slot of its
// number, so no two threads write the same slot and the output follows kernel order. A failed
// kernel does not stop the others; its error takes its slot.
std::vector<Scored<Module>> compile_modules() {
    std::vector<std::optional<Scored<Module>>> results(KERNEL_COUNT);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < KERNEL_COUNT; k = next++) {
            auto spirv = kernel_spirv(static_cast<Kernel>(k));
            if (!spirv) {
                results[k] = tl::unexpected(spirv.error());
                continue;
            }
            auto layout = reflect(*spirv);
            if (!layout) {
                results[k] = tl::unexpected(layout.error());
                continue;
            }
            results[k] = Module{std::move(*spirv), std::move(*layout)};
        }
    };
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1. The
    // calling thread works too, so the pool holds one thread fewer.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // All threads must be joined before the results are read, since they also refer to this
    // function's locals.
    for (auto& t : pool) t.join();
    std::vector<Scored<Module>> out;
    for (auto& r : results) out.push_back(std::move(*r));
    return out;
}

// The mutex guards the scorer; cached() holds it during lookup, compile and replacement alike.
struct Cache {
    std::mutex mutex;
    std::optional<GpuScorer> scorer;
};
Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

std::uint64_t compile_count() { return compiles.load(); }

// A storage buffer must fit both the range a shader can bind and, where the device reports one,
// the largest single allocation; the smaller limit wins.
std::uint64_t buffer_limit(const gpu::Device& device) {
    const auto& info = device.info();
    std::uint64_t limit = info.max_storage_buffer_range;
    if (info.max_memory_allocation_size) limit = std::min(limit, *info.max_memory_allocation_size);
    return limit;
}

Scored<std::shared_ptr<gpu::Buffer>> counter_buffer(const gpu::GpuContext& context, std::uint32_t words) {
    gpu::BufferRequest request;
    request.size = std::uint64_t{words} * 4;
    request.usage = vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc;
    request.memory = gpu::memory_properties(gpu::MemoryUse::Readback);
    // The host writes and reads this buffer directly, so host-visible memory is a must, while
    // avoiding device-local memory is only a preference. Its usage allows transfers alone, so
    // shaders cannot bind it and counts have to be copied in.
    request.memory.required |= vk::MemoryPropertyFlagBits::eHostVisible;
    request.memory.avoided |= vk::MemoryPropertyFlagBits::eDeviceLocal;
    request.what = "planner level counters";
    auto buffer = gpu::Buffer::create(context.memory_allocator, request);
    if (!buffer) return tl::unexpected(ScorerError::from(buffer.error(), "level counters"));
    std::vector<std::uint32_t> zeros(words, 0);
    if (auto r = buffer->write_items<std::uint32_t>(0, zeros); !r)
        return tl::unexpected(ScorerError::from(r.error(), "level counters"));
    return std::make_shared<gpu::Buffer>(std::move(*buffer));
}

Scored<std::shared_ptr<gpu::Buffer>> indirect_buffer(const gpu::GpuContext& context, std::uint32_t commands) {
    gpu::BufferRequest request;
    // A Vulkan indirect dispatch command is three 32-bit group counts, 12 bytes.
    request.size = std::uint64_t{commands} * 12;
    request.usage = vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc |
                    vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eIndirectBuffer;
    request.memory = gpu::memory_properties(gpu::MemoryUse::DeviceOnly);
    request.what = "planner dispatch arguments";
    auto buffer = gpu::Buffer::create(context.memory_allocator, request);
    if (!buffer) return tl::unexpected(ScorerError::from(buffer.error(), "indirect arguments"));
    auto shared = std::make_shared<gpu::Buffer>(std::move(*buffer));
    // Device-only memory is cleared through the queue, as the host does not write it. A command
    // still at zero dispatches no groups and does nothing.
    if (auto r = zero_on_device(context, {shared.get()}); !r) return tl::unexpected(r.error());
    return shared;
}

Scored<std::optional<ScorerTimestamps>> timestamp_pool(const std::shared_ptr<gpu::Device>& device,
                                                       std::uint32_t queue_family) {
    auto families = device->physical().getQueueFamilyProperties();
    // A queue family that cannot write timestamps is no error: the scorer is built with an empty
    // optional and simply has no timings.
    if (queue_family >= families.size() || families[queue_family].timestampValidBits == 0)
        return std::optional<ScorerTimestamps>{};
    auto pool = gpu::TimestampPool::create(device, TIMESTAMP_QUERIES);
    if (!pool) return tl::unexpected(ScorerError::from(pool.error(), "timestamp pool"));
    return std::optional<ScorerTimestamps>(ScorerTimestamps{*pool, device->info().timestamp_period});
}

// Takes the highest need of each kind over all layouts, which may come from different kernels, and
// reports the first limit that falls short with both numbers.
Scored<void> check_device_limits(const gpu::Device& device, const std::vector<const ModuleLayout*>& layouts) {
    const auto limits = device.physical().getProperties().limits;
    const auto& info = device.info();
    std::uint32_t buffers = 0, local = 0, push = 0, descriptors = 0;
    for (const ModuleLayout* l : layouts) {
        buffers = std::max(buffers, l->storage_buffers());
        descriptors = std::max(descriptors, static_cast<std::uint32_t>(l->bindings.size()));
        local = std::max(local, l->local_size[0] * l->local_size[1] * l->local_size[2]);
        local = std::max(local, l->local_size[0]);
        push = std::max(push, l->push_constant_bytes);
    }
    auto shortfall = [](std::string_view what, std::uint64_t offers, std::uint64_t needs) {
        return tl::unexpected(ScorerError::vulkan(fmt::format(
            "the device offers {} {}, the partition kernels need {}", offers, what, needs)));
    };
    if (limits.maxPerStageDescriptorStorageBuffers < buffers)
        return shortfall("storage buffers per shader stage", limits.maxPerStageDescriptorStorageBuffers, buffers);
    if (limits.maxDescriptorSetStorageBuffers < buffers)
        return shortfall("storage buffers per descriptor set", limits.maxDescriptorSetStorageBuffers, buffers);
    if (limits.maxPerStageResources < descriptors)
        return shortfall("resources per shader stage", limits.maxPerStageResources, descriptors);
    if (info.max_compute_work_group_size[0] < local)
        return shortfall("invocations along x in a workgroup", info.max_compute_work_group_size[0], local);
    if (info.max_compute_work_group_invocations < local)
        return shortfall("invocations in a workgroup", info.max_compute_work_group_invocations, local);
    if (info.max_push_constants_size < push)
        return shortfall("bytes of push constants", info.max_push_constants_size, push);
    return {};
}

}  // namespace score_gpu

// Valid only on a scorer that came from compile or fork; a default-built one has empty slots and
// fails the check.
const score_gpu::CompiledKernel& GpuScorer::kernel(score_gpu::Kernel k) const {
    const auto& slot = mornet::at(pipelines, static_cast<std::size_t>(k), "kernel slot out of range");
    mornet::ensure(slot != nullptr, "a scorer without its pipelines");
    return *slot;
}

Scored<GpuScorer> GpuScorer::compile(gpu::GpuContext context) {
    using namespace score_gpu;
    // Compile every source to SPIR-V (in parallel: the order of results does not depend on it).
    auto modules = compile_modules();
    // Scanning in kernel order means the first failing kernel is reported, whichever thread
    // finished first.
    for (auto& m : modules)
        if (!m) return tl::unexpected(m.error());
    // The device must offer what the modules declare before any pipeline is made.
    std::vector<const ModuleLayout*> layouts;
    // These pointers refer into modules and serve the limit check only; the loop below moves the
    // layouts out, so the check has to come first.
    for (auto& m : modules) layouts.push_back(&m->layout);
    if (auto r = check_device_limits(*context.device, layouts); !r) return tl::unexpected(r.error());

    GpuScorer scorer;
    for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
        if (k == static_cast<std::size_t>(Kernel::level_counts)) {
            auto counters = counter_buffer(context, LEVEL_COUNTER_WORDS);
            if (!counters) return tl::unexpected(counters.error());
            scorer.level_counters = std::move(*counters);
        }
        auto kernel = build_kernel(context.device, std::string(kernel_table()[k].name), modules[k]->spirv,
                                   std::move(modules[k]->layout));
        if (!kernel) return tl::unexpected(kernel.error());
        scorer.pipelines[k] = std::make_shared<const CompiledKernel>(std::move(*kernel));
    }
    auto indirect = indirect_buffer(context, INDIRECT_COMMANDS);
    if (!indirect) return tl::unexpected(indirect.error());
    scorer.indirect = std::move(*indirect);
    auto pool = timestamp_pool(context.device, context.queue->family());
    if (!pool) return tl::unexpected(pool.error());
    scorer.timestamps = std::move(*pool);
    // The context is moved last because the steps above still use its device and queue.
    scorer.context = std::move(context);
    ++compiles;
    return scorer;
}

// Copying the pipeline pointers avoids any recompiling. Counters, indirect arguments and
// timestamps are written during use, so each fork gets its own and does not overwrite another's.
Scored<GpuScorer> GpuScorer::fork(const GpuScorer& source) {
    using namespace score_gpu;
    GpuScorer scorer;
    scorer.context = source.context.clone();
    scorer.pipelines = source.pipelines;
    auto counters = counter_buffer(scorer.context, LEVEL_COUNTER_WORDS);
    if (!counters) return tl::unexpected(counters.error());
    scorer.level_counters = std::move(*counters);
    auto indirect = indirect_buffer(scorer.context, INDIRECT_COMMANDS);
    if (!indirect) return tl::unexpected(indirect.error());
    scorer.indirect = std::move(*indirect);
    auto pool = timestamp_pool(scorer.context.device, scorer.context.queue->family());
    if (!pool) return tl::unexpected(pool.error());
    scorer.timestamps = std::move(*pool);
    return scorer;
}

Scored<GpuScorer> GpuScorer::cached(gpu::GpuContext context) {
    auto& c = score_gpu::cache();
    // Held through the compile, so callers arriving together wait and then fork the result instead
    // of compiling the same kernels again.
    std::lock_guard lock(c.mutex);
    // The cached scorer keeps its device alive, so an equal address means the same device. On a
    // match the fork uses a clone of the cached context, and the one passed in is dropped.
    if (c.scorer && c.scorer->context.device.get() == context.device.get()) return fork(*c.scorer);
    auto compiled = compile(std::move(context));
    if (!compiled) return tl::unexpected(compiled.error());
    // The first caller gets a fork as well, leaving the cached scorer's own buffers unused by
    // callers. Forking before the swap means that a failure keeps the previous cache entry.
    auto forked = fork(*compiled);
    if (!forked) return tl::unexpected(forked.error());
    c.scorer.reset();
    c.scorer.emplace(std::move(*compiled));
    return forked;
}

}  // namespace tandrel
