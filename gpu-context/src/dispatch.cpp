/*
 * Turns declared buffer uses into the memory barriers that a Vulkan compute command stream needs.
 * A dispatch, fill or copy builds its list of accesses, hands it to the tracker, records the
 * barrier that comes back and only then records the command, so the barrier stands ahead of the
 * work it protects. The tracker remembers per buffer the last write, the reads since then and
 * where that write is already visible. It also logs each command with its barrier, and the
 * ordering queries answer from that log.
 */
#include "gpu-context/dispatch.hpp"

#include <algorithm>
#include <set>

#include "gpu-context/descriptor.hpp"
#include "gpu-context/memory.hpp"
#include "gpu-context/pipeline.hpp"
#include "testing_state.hpp"
#include "vk_call.hpp"

namespace tandrel::gpu {

using PS = vk::PipelineStageFlagBits;
using AF = vk::AccessFlagBits;

static vk::PipelineStageFlags stage_flags(Stage s) {
    switch (s) {
        case Stage::Compute: return PS::eComputeShader;
        case Stage::Transfer: return PS::eTransfer;
        case Stage::Indirect: return PS::eDrawIndirect;
        case Stage::Host: return PS::eHost;
    }
    return {};
}

static vk::AccessFlags access_flags(Stage s, bool write) {
    switch (s) {
        case Stage::Compute: return write ? AF::eShaderWrite : AF::eShaderRead;
        case Stage::Transfer: return write ? AF::eTransferWrite : AF::eTransferRead;
        case Stage::Indirect: return AF::eIndirectCommandRead;
        case Stage::Host: return write ? AF::eHostWrite : AF::eHostRead;
    }
    return {};
}

// Works out the barrier that must precede this command, then files the command. Say command 0
// writes A in compute and command 1 reads it there: command 1 gets a compute-to-compute barrier
// from shader write to shader read, with after = {0}. If command 2 reads A the same way its
// barrier is empty, and a write by command 3 waits for 0, 1 and 2.
Barrier DependencyTracker::add(std::string_view label, std::span<const BufferAccess> accesses) {
    const std::size_t index = records_.size();
    Barrier barrier;
    // A set, because several buffers can lead to the same earlier command; it also leaves the
    // logged list sorted.
    std::set<std::size_t> after;
    vk::PipelineStageFlags stages;

    // What this command must wait for.
    for (const auto& a : accesses) {
        auto stage = stage_flags(a.stage);
        auto access = access_flags(a.stage, a.write);
        stages |= stage;
        auto it = buffers_.find(a.buffer);
        if (it == buffers_.end()) continue;
        const State& s = it->second;
        if (!a.write) {
            // read after write, unless that write was already made visible here
            bool visible = (s.visible_stages & stage) == stage && (s.visible_access & access) == access;
            if (s.write && !visible) {
                barrier.source_stages |= s.write->stage;
                barrier.source_access |= s.write->access;
                barrier.target_stages |= stage;
                barrier.target_access |= access;
                after.insert(s.write->command);
            }
        } else {
            // write after write: the earlier write must be done and visible
            if (s.write) {
                barrier.source_stages |= s.write->stage;
                barrier.source_access |= s.write->access;
                barrier.target_stages |= stage;
                barrier.target_access |= access;
                after.insert(s.write->command);
            }
            // write after read: an execution dependency is enough
            for (const auto& r : s.reads) {
                // No access flags are added: a read leaves nothing to flush, so a barrier built
                // from reads alone has an empty source_access and marks no write visible below.
                barrier.source_stages |= r.stage;
                barrier.target_stages |= stage;
                after.insert(r.command);
            }
        }
    }

    // A global barrier makes every write in its source scope visible to its target scope.
    if (!barrier.empty()) {
        // One barrier can serve several buffers: if command 0 wrote A and B in compute and command
        // 1 reads A, a compute read of B by command 2 needs no further barrier. This must run
        // before the command's own writes are stored, or they would count as covered by a barrier
        // that precedes them.
        for (auto& [buffer, s] : buffers_) {
            if (s.write && (s.write->stage & barrier.source_stages) && (s.write->access & barrier.source_access)) {
                s.visible_stages |= barrier.target_stages;
                s.visible_access |= barrier.target_access;
            }
        }
    }

    // This command's own uses.
    for (const auto& a : accesses) {
        auto& s = buffers_[a.buffer];
        Use use{index, stage_flags(a.stage), access_flags(a.stage, a.write)};
        if (a.write) {
            s.write = use;
            // Later writers need not wait for these reads themselves, since they wait for this
            // write, which already waited for them. The new write is visible nowhere yet.
            s.reads.clear();
            s.visible_stages = {};
            s.visible_access = {};
        } else {
            s.reads.push_back(use);
        }
    }

    CommandRecord record;
    record.label = std::string(label);
    record.stages = stages;
    record.accesses.assign(accesses.begin(), accesses.end());
    record.barrier = barrier;
    record.after.assign(after.begin(), after.end());
    records_.push_back(std::move(record));
    return barrier;
}

// Tells whether the recorded barriers order two commands. With a transfer at 0, a
// transfer-to-compute barrier before 1 and a compute-to-host barrier before 2, reached grows from
// nothing to compute and then to host, so 0 is ordered before a host access at 2. Indices that are
// equal, reversed or out of range give false.
bool DependencyTracker::ordered(std::size_t earlier, std::size_t later) const {
    if (earlier >= later || later >= records_.size()) return false;
    // Follow the chain of barriers: each one whose source scope holds the earlier command's
    // stages (or a stage an earlier barrier of the chain reached) extends it to its targets.
    const auto first = records_[earlier].stages;
    vk::PipelineStageFlags reached;
    for (std::size_t k = earlier + 1; k <= later; ++k) {
        const auto& b = records_[k].barrier;
        if (b.empty()) continue;
        if ((b.source_stages & first) || (b.source_stages & reached)) reached |= b.target_stages;
    }
    return static_cast<bool>(reached & records_[later].stages);
}

// Compares whole buffers, not byte ranges; two reads do not conflict.
bool DependencyTracker::depends(std::size_t earlier, std::size_t later) const {
    if (earlier >= later || later >= records_.size()) return false;
    for (const auto& e : records_[earlier].accesses)
        for (const auto& l : records_[later].accesses)
            if (e.buffer == l.buffer && (e.write || l.write)) return true;
    return false;
}

// --- recorder

ComputeRecorder::~ComputeRecorder() {
    auto& s = seams::state();
    if (!s.capture_dispatch_logs) return;
    std::lock_guard lock(s.mutex);
    s.dispatch_logs.push_back(tracker_.records());
}

// The raw handle is the tracker's key, so two Buffer objects count as the same buffer exactly when
// their handles match.
static std::uint64_t identity(const Buffer& b) {
    return reinterpret_cast<std::uint64_t>(static_cast<VkBuffer>(b.handle()));
}

std::vector<BufferAccess> ComputeRecorder::accesses(std::initializer_list<Use> uses, Stage stage) const {
    std::vector<BufferAccess> out;
    for (const auto& u : uses) {
        ensure(u.buffer != nullptr, "a null buffer in a command's uses");
        // For ReadWrite the read goes in before the write, so when the tracker stores the
        // command's uses the write comes last and clears that read.
        if (u.kind == Use::Read || u.kind == Use::ReadWrite) out.push_back({identity(*u.buffer), stage, false});
        if (u.kind == Use::Write || u.kind == Use::ReadWrite) out.push_back({identity(*u.buffer), stage, true});
    }
    return out;
}

void ComputeRecorder::record_barrier(const Barrier& b) {
    if (b.empty()) return;
    commands_.memory_barrier(b.source_stages, b.source_access, b.target_stages, b.target_access);
}

static tl::expected<void, GpuError> bind_all(CommandBuffer& commands, const ComputePipeline& pipeline,
                                             const DescriptorSet& set, std::span<const std::byte> push_constants) {
    commands.bind_pipeline(pipeline);
    commands.bind_set(pipeline, 0, set);
    return commands.push_constants(pipeline, push_constants);
}

tl::expected<void, GpuError> ComputeRecorder::dispatch(std::string_view label, const ComputePipeline& pipeline,
                                                       const DescriptorSet& set, std::span<const std::byte> push_constants,
                                                       std::array<std::uint32_t, 3> groups,
                                                       std::initializer_list<Use> uses) {
    auto list = accesses(uses, Stage::Compute);
    record_barrier(tracker_.add(label, list));
    if (auto r = bind_all(commands_, pipeline, set, push_constants); !r) return r;
    return commands_.dispatch(groups[0], groups[1], groups[2]);
}

tl::expected<void, GpuError> ComputeRecorder::dispatch_indirect(std::string_view label, const ComputePipeline& pipeline,
                                                                const DescriptorSet& set,
                                                                std::span<const std::byte> push_constants,
                                                                const Buffer& arguments, std::uint64_t offset,
                                                                std::initializer_list<Use> uses) {
    auto list = accesses(uses, Stage::Compute);
    // The arguments are read in the indirect stage, so a compute pass that wrote them gets a
    // barrier to that stage even when uses leaves them out.
    list.push_back({identity(arguments), Stage::Indirect, false});
    record_barrier(tracker_.add(label, list));
    if (auto r = bind_all(commands_, pipeline, set, push_constants); !r) return r;
    return commands_.dispatch_indirect(arguments, offset);
}

tl::expected<void, GpuError> ComputeRecorder::fill(std::string_view label, const Buffer& buffer, std::uint32_t value,
                                                   std::uint64_t offset, std::uint64_t size) {
    // Offset and size do not reach the tracker, so two fills of separate parts of one buffer are
    // still put in order.
    BufferAccess a{identity(buffer), Stage::Transfer, true};
    record_barrier(tracker_.add(label, std::span(&a, 1)));
    return commands_.fill(buffer, value, offset, size);
}

tl::expected<void, GpuError> ComputeRecorder::copy(std::string_view label, const Buffer& source,
                                                   std::uint64_t source_offset, const Buffer& target,
                                                   std::uint64_t target_offset, std::uint64_t size) {
    BufferAccess a[2] = {{identity(source), Stage::Transfer, false}, {identity(target), Stage::Transfer, true}};
    record_barrier(tracker_.add(label, a));
    return commands_.copy(source, source_offset, target, target_offset, size);
}

// Records no command, just the barrier that makes earlier device writes visible to the host. The
// host still has to wait for the submitted work to finish before it reads.
void ComputeRecorder::host_read(const Buffer& buffer) {
    BufferAccess a{identity(buffer), Stage::Host, false};
    record_barrier(tracker_.add("host read", std::span(&a, 1)));
}

}  // namespace tandrel::gpu
