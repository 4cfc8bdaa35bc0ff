#pragma once
// Command buffers from the standard command-buffer allocator (one pool per thread and queue
// family, as Vulkan requires pools to be used by one thread at a time), their recording helpers
// with the checks the driver does not make, and timestamp query pools.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/device.hpp"
#include "gpu-context/error.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

class Buffer;
class ComputePipeline;
class DescriptorSet;
struct CommandPool;

class TimestampPool {
public:
    // Refuses a zero count and a queue family without timestamps. The queries are reset by a
    // command (`CommandBuffer::reset_queries`), never from the host.
    static tl::expected<std::shared_ptr<TimestampPool>, GpuError> create(std::shared_ptr<Device> device,
                                                                        std::uint32_t count);
    vk::QueryPool handle() const { return *pool_; }
    std::uint32_t count() const { return count_; }
    // Waits for the queries and returns their ticks (masked to the valid bits).
    tl::expected<std::vector<std::uint64_t>, GpuError> results(std::uint32_t first, std::uint32_t count) const;
    // Nanoseconds between two ticks.
    double nanoseconds(std::uint64_t start, std::uint64_t end) const;

    TimestampPool(std::shared_ptr<Device> device, vk::raii::QueryPool pool, std::uint32_t count)
        : device_(std::move(device)), pool_(std::move(pool)), count_(count) {}

private:
    std::shared_ptr<Device> device_;
    vk::raii::QueryPool pool_;
    std::uint32_t count_;
};

// A primary command buffer, recording (one-time submit) from the moment it is allocated.
// Record, submit and wait on the thread that allocated it; drop it once its work is done.
class CommandBuffer {
public:
    CommandBuffer() = default;
    CommandBuffer(CommandBuffer&&) noexcept;
    CommandBuffer& operator=(CommandBuffer&&) noexcept;
    ~CommandBuffer();

    explicit operator bool() const { return pool_ != nullptr; }
    vk::CommandBuffer handle() const { return command_buffer_; }
    // The Vulkan-Hpp object, for commands without a helper here.
    const vk::raii::CommandBuffer& raw() const { return *raw_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    std::uint32_t queue_family() const { return queue_family_; }
    bool recording() const { return recording_; }
    tl::expected<void, GpuError> end();

    void bind_pipeline(const ComputePipeline& pipeline);
    void bind_set(const ComputePipeline& pipeline, std::uint32_t index, const DescriptorSet& set);
    // Refused past the pipeline's push-constant range.
    tl::expected<void, GpuError> push_constants(const ComputePipeline& pipeline, std::span<const std::byte> bytes,
                                                std::uint32_t offset = 0);
    // Refused: a count past maxComputeWorkGroupCount on its axis.
    tl::expected<void, GpuError> dispatch(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
    // Refused: an offset not a multiple of 4, or the 12 argument bytes past the buffer, or a
    // buffer without indirect usage. The counts in the buffer must be within the limits.
    tl::expected<void, GpuError> dispatch_indirect(const Buffer& arguments, std::uint64_t offset = 0);
    // Refused: offset or size not a multiple of 4, range past the buffer.
    tl::expected<void, GpuError> fill(const Buffer& buffer, std::uint32_t value, std::uint64_t offset = 0,
                                      std::uint64_t size = VK_WHOLE_SIZE);
    // Refused: ranges past either buffer, a zero size.
    tl::expected<void, GpuError> copy(const Buffer& source, std::uint64_t source_offset, const Buffer& target,
                                      std::uint64_t target_offset, std::uint64_t size);
    // A global memory barrier.
    void memory_barrier(vk::PipelineStageFlags source_stages, vk::AccessFlags source_access,
                        vk::PipelineStageFlags target_stages, vk::AccessFlags target_access);
    tl::expected<void, GpuError> reset_queries(const TimestampPool& pool, std::uint32_t first, std::uint32_t count);
    tl::expected<void, GpuError> write_timestamp(const TimestampPool& pool, std::uint32_t index,
                                                 vk::PipelineStageFlagBits stage = vk::PipelineStageFlagBits::eComputeShader);

private:
    friend class CommandBufferAllocator;
    std::shared_ptr<Device> device_;
    std::shared_ptr<CommandPool> pool_;
    std::unique_ptr<vk::raii::CommandBuffer> raw_;
    vk::CommandBuffer command_buffer_{};
    std::uint32_t queue_family_ = 0;
    bool recording_ = false;
};

class CommandBufferAllocator {
public:
    CommandBufferAllocator(std::shared_ptr<Device> device, std::uint32_t primary_count = 32,
                           std::uint32_t secondary_count = 0);
    ~CommandBufferAllocator();
    const std::shared_ptr<Device>& device() const { return device_; }
    std::uint32_t primary_count() const { return primary_count_; }
    std::uint32_t secondary_count() const { return secondary_count_; }

    // A primary command buffer of the calling thread's pool for `queue_family`, already begun
    // for one-time submission.
    tl::expected<CommandBuffer, GpuError> allocate(std::uint32_t queue_family);
    // Pools created so far (one per thread and family).
    std::size_t pool_count() const;

private:
    std::shared_ptr<Device> device_;
    std::uint32_t primary_count_;
    std::uint32_t secondary_count_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::thread::id, std::uint32_t>, std::shared_ptr<CommandPool>> pools_;
};

}  // namespace tandrel::gpu
