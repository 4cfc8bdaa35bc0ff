#pragma once
// Recording compute work with its barriers. Every command declares the buffers it reads and
// writes; the tracker decides the barrier that orders it after the earlier commands it depends
// on (read after write, write after read, write after write), and keeps a record of every
// command and barrier so tests can check that dependent dispatches are ordered.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/command.hpp"
#include "gpu-context/error.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

class Buffer;
class ComputePipeline;
class DescriptorSet;

// Where in the pipeline a command touches a buffer.
enum class Stage : std::uint8_t {
    Compute,   // shader storage reads and writes
    Transfer,  // fill, copy
    Indirect,  // dispatch arguments
    Host,      // host reads and writes after the submission
};

struct BufferAccess {
    std::uint64_t buffer = 0;  // the buffer's identity (its VkBuffer handle)
    Stage stage = Stage::Compute;
    bool write = false;
};

// The barrier recorded before a command. Empty stage masks: no barrier was needed.
struct Barrier {
    vk::PipelineStageFlags source_stages;
    vk::AccessFlags source_access;
    vk::PipelineStageFlags target_stages;
    vk::AccessFlags target_access;
    bool empty() const { return !source_stages; }
};

struct CommandRecord {
    std::string label;
    vk::PipelineStageFlags stages;   // the stages the command itself runs in
    std::vector<BufferAccess> accesses;
    Barrier barrier;                 // recorded just before this command
    std::vector<std::size_t> after;  // the earlier commands this barrier orders it after
};

// Decides barriers from declared accesses; pure (no Vulkan calls), one per command buffer.
class DependencyTracker {
public:
    // Records a command and returns the barrier to record before it.
    Barrier add(std::string_view label, std::span<const BufferAccess> accesses);
    const std::vector<CommandRecord>& records() const { return records_; }
    // Whether a barrier recorded after command `earlier` and at or before command `later`
    // has `earlier`'s stages in its source scope (an execution dependency orders them).
    bool ordered(std::size_t earlier, std::size_t later) const;
    // Whether `later` touches a buffer that `earlier` wrote, or writes one that `earlier` read.
    bool depends(std::size_t earlier, std::size_t later) const;

private:
    struct Use {
        std::size_t command;
        vk::PipelineStageFlags stage;
        vk::AccessFlags access;
    };
    struct State {
        std::optional<Use> write;
        vk::PipelineStageFlags visible_stages;  // stages the last write was made visible to
        vk::AccessFlags visible_access;
        std::vector<Use> reads;  // since the last write
    };
    std::map<std::uint64_t, State> buffers_;
    std::vector<CommandRecord> records_;
};

// How a command uses a buffer.
struct Use {
    enum Kind : std::uint8_t { Read, Write, ReadWrite };
    const Buffer* buffer = nullptr;
    Kind kind = Read;
};
inline Use reads(const Buffer& b) { return {&b, Use::Read}; }
inline Use writes(const Buffer& b) { return {&b, Use::Write}; }
inline Use updates(const Buffer& b) { return {&b, Use::ReadWrite}; }

// Records compute work into a command buffer through the tracker: every dispatch, fill, copy
// and host read gets the barrier its declared uses need. In test builds that asked for it
// (testing::capture_dispatch_logs), the records are kept when the recorder goes away.
class ComputeRecorder {
public:
    explicit ComputeRecorder(CommandBuffer& commands) : commands_(commands) {}
    ~ComputeRecorder();
    ComputeRecorder(const ComputeRecorder&) = delete;
    ComputeRecorder& operator=(const ComputeRecorder&) = delete;

    // Binds the pipeline and set 0, pushes the constants (when any) and dispatches.
    tl::expected<void, GpuError> dispatch(std::string_view label, const ComputePipeline& pipeline,
                                          const DescriptorSet& set, std::span<const std::byte> push_constants,
                                          std::array<std::uint32_t, 3> groups, std::initializer_list<Use> uses);
    // As `dispatch`, with the group counts read from `arguments` at `offset` (an indirect read).
    tl::expected<void, GpuError> dispatch_indirect(std::string_view label, const ComputePipeline& pipeline,
                                                   const DescriptorSet& set, std::span<const std::byte> push_constants,
                                                   const Buffer& arguments, std::uint64_t offset,
                                                   std::initializer_list<Use> uses);
    tl::expected<void, GpuError> fill(std::string_view label, const Buffer& buffer, std::uint32_t value,
                                      std::uint64_t offset = 0, std::uint64_t size = VK_WHOLE_SIZE);
    tl::expected<void, GpuError> copy(std::string_view label, const Buffer& source, std::uint64_t source_offset,
                                      const Buffer& target, std::uint64_t target_offset, std::uint64_t size);
    // Makes the GPU's writes of `buffer` visible to host reads after the submission.
    void host_read(const Buffer& buffer);

    CommandBuffer& commands() { return commands_; }
    const DependencyTracker& tracker() const { return tracker_; }

private:
    void record_barrier(const Barrier& b);
    std::vector<BufferAccess> accesses(std::initializer_list<Use> uses, Stage stage) const;
    CommandBuffer& commands_;
    DependencyTracker tracker_;
};

}  // namespace tandrel::gpu
