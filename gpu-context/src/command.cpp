/*
 * Hands out Vulkan command buffers that are already recording, checks and records compute work
 * into them, and reads GPU timestamps. The allocator keeps one pool per thread and queue family; a
 * buffer is taken from its pool's idle list, reset and begun, then recorded, ended and submitted
 * by the caller. Dropping it, on whichever thread, puts the raw handle back on that list for
 * reuse. Recording methods with limits to check return an error before anything is recorded.
 * Timestamp queries must be reset, then written, then submitted before their results are read.
 */
#include "gpu-context/command.hpp"

#include <fmt/format.h>

#include "gpu-context/descriptor.hpp"
#include "gpu-context/memory.hpp"
#include "gpu-context/pipeline.hpp"
#include "vk_call.hpp"

namespace tandrel::gpu {

// One thread's command pool for one queue family. Only its owner thread allocates from it and
// records its buffers; buffers dropped on any thread come back through `returned`.
struct CommandPool {
    // Declared before `pool` so that it is destroyed after it: the Vulkan pool must go away while
    // the device still exists.
    std::shared_ptr<Device> device;
    vk::raii::CommandPool pool;
    // How many buffers are allocated at once when the idle list runs dry.
    std::uint32_t batch;
    std::mutex mutex;  // guards `idle` and `returned`
    // Raw handles, the next one to hand out last. They may still hold old commands. None is freed
    // singly; destroying the pool frees them together.
    std::vector<VkCommandBuffer> idle;

    CommandPool(std::shared_ptr<Device> d, vk::raii::CommandPool p, std::uint32_t b)
        : device(std::move(d)), pool(std::move(p)), batch(b) {}

    // Touches only the list and makes no Vulkan call, because a command pool may not be used from
    // two threads at once and this can run on a thread that doesn't own it.
    void give_back(VkCommandBuffer cb) {
        std::lock_guard lock(mutex);
        idle.push_back(cb);
    }
};

// --- timestamps

tl::expected<std::shared_ptr<TimestampPool>, GpuError> TimestampPool::create(std::shared_ptr<Device> device,
                                                                             std::uint32_t count) {
    if (count == 0)
        return tl::unexpected(GpuError::invalid("info.query_count", "is zero", {"VUID-VkQueryPoolCreateInfo-queryCount-02763"}));
    // With 0 valid bits the queue family can't write timestamps at all. Refusing here also means
    // results() never has to deal with a width of 0.
    if (!device->info().timestamps_supported())
        return tl::unexpected(GpuError::invalid("queue_family", "has no timestamp support (timestamp_valid_bits is 0)",
                                                {"VUID-vkCmdWriteTimestamp-timestampValidBits-00829"}));
    vk::QueryPoolCreateInfo info{};
    info.queryType = vk::QueryType::eTimestamp;
    info.queryCount = count;
    auto pool = vk_call([&] { return vk::raii::QueryPool(device->vk(), info); });
    if (!pool) return tl::unexpected(GpuError::vulkan(pool.error()));
    return std::make_shared<TimestampPool>(std::move(device), std::move(*pool), count);
}

// Blocks until the queries are available, so call it only for queries that submitted work writes;
// one that was reset but never written would keep it waiting.
tl::expected<std::vector<std::uint64_t>, GpuError> TimestampPool::results(std::uint32_t first, std::uint32_t count) const {
    // Written as a subtraction because first + count could wrap in 32 bits. For a pool of 8, first
    // 6 and count 3 fail since only 2 remain; first 8 with count 0 passes and yields an empty
    // list.
    if (first > count_ || count > count_ - first)
        return tl::unexpected(GpuError::invalid("query range", fmt::format("{}..{} is past the pool's {} queries", first,
                                                                           std::uint64_t(first) + count, count_),
                                                {"VUID-vkGetQueryPoolResults-firstQuery-00813"}));
    std::vector<std::uint64_t> out(count);
    if (count == 0) return out;
    VkResult r = device_->vk().getDispatcher()->vkGetQueryPoolResults(
        device_->handle(), *pool_, first, count, out.size() * sizeof(std::uint64_t), out.data(), sizeof(std::uint64_t),
        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    std::uint32_t bits = device_->info().timestamp_valid_bits;
    // Keeps only the bits the queue family counts with; for 36 valid bits the mask is 2^36 - 1. A
    // width of 64 skips this, as shifting a 64-bit value by 64 is undefined.
    if (bits < 64)
        for (auto& t : out) t &= (std::uint64_t(1) << bits) - 1;
    return out;
}

double TimestampPool::nanoseconds(std::uint64_t start, std::uint64_t end) const {
    // Subtracts the smaller from the larger before converting, so an end before the start gives a
    // negative time, not a wrapped huge one. Start 100 and end 40 give -60 ticks, which is -600 ns
    // at 10 ns per tick.
    double ticks = end >= start ? double(end - start) : -double(start - end);
    return ticks * double(device_->info().timestamp_period);
}

// --- command buffers

CommandBuffer::CommandBuffer(CommandBuffer&& o) noexcept
    : device_(std::move(o.device_)),
      pool_(std::move(o.pool_)),
      raw_(std::move(o.raw_)),
      command_buffer_(std::exchange(o.command_buffer_, {})),
      queue_family_(o.queue_family_),
      recording_(std::exchange(o.recording_, false)) {}

// Runs the destructor first, so the handle held so far returns to its pool, then move-constructs
// in place. The self check is needed because the destructor would otherwise empty the source, and
// the move constructor being noexcept means no exception can leave a destroyed object behind.
CommandBuffer& CommandBuffer::operator=(CommandBuffer&& o) noexcept {
    if (this != &o) {
        this->~CommandBuffer();
        new (this) CommandBuffer(std::move(o));
    }
    return *this;
}

CommandBuffer::~CommandBuffer() {
    // An empty pool marks a moved-from or never filled object, which has no handle to return. The
    // destructor doesn't wait for the GPU: drop a buffer only once its work is done, since the
    // next allocate() may reset it.
    if (!pool_) return;
    // The handle goes back to its pool unfreed; the owning thread resets it when it reuses it.
    if (raw_) static_cast<void>(raw_->release());
    // The handle must be detached from the RAII wrapper by now, or the wrapper would later free a
    // buffer that is back on the idle list. Letting go of the pool comes last because this may be
    // the final reference to it.
    pool_->give_back(command_buffer_);
    pool_.reset();
}

tl::expected<void, GpuError> CommandBuffer::end() {
    ensure(recording_, "ending a command buffer that is not recording");
    // Cleared before the driver call, so a buffer whose end failed counts as no longer recording
    // and can't be ended again.
    recording_ = false;
    return gpu_call([&] { raw_->end(); });
}

void CommandBuffer::bind_pipeline(const ComputePipeline& pipeline) {
    raw_->bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.handle());
}

// `index` is the shader's set number, matching the pipeline's set_layouts[index]. No dynamic
// offsets are passed, so the layouts must not use dynamic descriptors.
void CommandBuffer::bind_set(const ComputePipeline& pipeline, std::uint32_t index, const DescriptorSet& set) {
    raw_->bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline.layout(), index, set.handle(), nullptr);
}

tl::expected<void, GpuError> CommandBuffer::push_constants(const ComputePipeline& pipeline,
                                                           std::span<const std::byte> bytes, std::uint32_t offset) {
    // Vulkan forbids a push of zero bytes, so an empty span succeeds with nothing recorded.
    if (bytes.empty()) return {};
    if (offset % 4 != 0 || bytes.size() % 4 != 0)
        return tl::unexpected(GpuError::invalid("push_constants", fmt::format("offset {} and size {} must be multiples of 4",
                                                                              offset, bytes.size()),
                                                {"VUID-vkCmdPushConstants-offset-00368", "VUID-vkCmdPushConstants-size-00369"}));
    // Summed in 64 bits so a large offset can't wrap past the check. With 16 push-constant bytes,
    // 8 bytes at offset 8 just fit, while 12 bytes there reach 20 and are refused.
    if (std::uint64_t(offset) + bytes.size() > pipeline.push_constant_bytes())
        return tl::unexpected(GpuError::invalid(
            "push_constants", fmt::format("{} bytes at offset {} are past {}'s {} push-constant bytes", bytes.size(), offset,
                                          pipeline.what(), pipeline.push_constant_bytes()),
            {"VUID-vkCmdPushConstants-offset-01795"}));
    device_->vk().getDispatcher()->vkCmdPushConstants(command_buffer_, pipeline.layout(), VK_SHADER_STAGE_COMPUTE_BIT,
                                                       offset, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    return {};
}

// Counts are workgroups, not invocations; a zero count is valid and runs nothing. No barrier is
// recorded, so dispatches that read each other's output need memory_barrier() between them.
tl::expected<void, GpuError> CommandBuffer::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    static const char* const vuids[3] = {"VUID-vkCmdDispatch-groupCountX-00386", "VUID-vkCmdDispatch-groupCountY-00387",
                                         "VUID-vkCmdDispatch-groupCountZ-00388"};
    const std::uint32_t counts[3] = {x, y, z};
    const auto& limit = device_->info().max_compute_work_group_count;
    for (int i = 0; i < 3; ++i)
        if (counts[i] > limit[i])
            return tl::unexpected(GpuError::invalid(
                fmt::format("group_counts[{}]", i),
                fmt::format("is {}, more than max_compute_work_group_count[{}] ({})", counts[i], i, limit[i]), {vuids[i]}));
    raw_->dispatch(x, y, z);
    return {};
}

tl::expected<void, GpuError> CommandBuffer::dispatch_indirect(const Buffer& arguments, std::uint64_t offset) {
    if (offset % 4 != 0)
        return tl::unexpected(GpuError::invalid("indirect.offset", fmt::format("{} is not a multiple of 4", offset),
                                                {"VUID-vkCmdDispatchIndirect-offset-02710"}));
    // The GPU reads three 32-bit group counts, 12 bytes. In a 16-byte buffer offset 4 fits exactly
    // and offset 8 leaves only 8 bytes. Testing the offset first keeps the subtraction from
    // wrapping.
    if (offset > arguments.size() || arguments.size() - offset < 12)
        return tl::unexpected(GpuError::invalid(
            "indirect.offset", fmt::format("the 12 argument bytes at {} are past {}'s {} bytes", offset, arguments.what(),
                                           arguments.size()),
            {"VUID-vkCmdDispatchIndirect-offset-00407"}));
    if (!(arguments.usage() & vk::BufferUsageFlagBits::eIndirectBuffer))
        return tl::unexpected(GpuError::invalid("indirect.buffer", fmt::format("{} lacks indirect usage", arguments.what()),
                                                {"VUID-vkCmdDispatchIndirect-buffer-02709"}));
    raw_->dispatchIndirect(arguments.handle(), offset);
    return {};
}

tl::expected<void, GpuError> CommandBuffer::fill(const Buffer& buffer, std::uint32_t value, std::uint64_t offset,
                                                 std::uint64_t size) {
    // An offset equal to the buffer size is refused too, as there would be nothing to fill.
    if (offset % 4 != 0 || offset >= buffer.size())
        return tl::unexpected(GpuError::invalid("fill.offset", fmt::format("{} is not a multiple of 4 inside {}'s {} bytes",
                                                                           offset, buffer.what(), buffer.size()),
                                                {"VUID-vkCmdFillBuffer-dstOffset-00024", "VUID-vkCmdFillBuffer-dstOffset-00025"}));
    // VK_WHOLE_SIZE means up to the end of the buffer and is let through first, because as a
    // number it would fail the range test. Vulkan then fills whole 32-bit words only, leaving up
    // to 3 tail bytes untouched.
    if (size != VK_WHOLE_SIZE && (size == 0 || size % 4 != 0 || size > buffer.size() - offset))
        return tl::unexpected(GpuError::invalid("fill.size", fmt::format("{} is zero, not a multiple of 4 or past {}'s {} bytes",
                                                                         size, buffer.what(), buffer.size()),
                                                {"VUID-vkCmdFillBuffer-size-00026", "VUID-vkCmdFillBuffer-size-00027",
                                                 "VUID-vkCmdFillBuffer-size-00028"}));
    if (!(buffer.usage() & vk::BufferUsageFlagBits::eTransferDst))
        return tl::unexpected(GpuError::invalid("fill.buffer", fmt::format("{} lacks transfer-destination usage", buffer.what()),
                                                {"VUID-vkCmdFillBuffer-dstBuffer-00029"}));
    raw_->fillBuffer(buffer.handle(), offset, size, value);
    return {};
}

tl::expected<void, GpuError> CommandBuffer::copy(const Buffer& source, std::uint64_t source_offset, const Buffer& target,
                                                 std::uint64_t target_offset, std::uint64_t size) {
    if (size == 0)
        return tl::unexpected(GpuError::invalid("copy.size", "is zero", {"VUID-VkBufferCopy-size-01988"}));
    // Both ranges are tested by subtraction so that huge offsets can't wrap: 20 bytes at offset 90
    // of a 100-byte buffer fail because just 10 remain.
    if (source_offset > source.size() || size > source.size() - source_offset)
        return tl::unexpected(GpuError::invalid("copy.src", fmt::format("{} bytes at {} are past {}'s {} bytes", size,
                                                                        source_offset, source.what(), source.size()),
                                                {"VUID-vkCmdCopyBuffer-size-00115"}));
    if (target_offset > target.size() || size > target.size() - target_offset)
        return tl::unexpected(GpuError::invalid("copy.dst", fmt::format("{} bytes at {} are past {}'s {} bytes", size,
                                                                        target_offset, target.what(), target.size()),
                                                {"VUID-vkCmdCopyBuffer-size-00116"}));
    if (!(source.usage() & vk::BufferUsageFlagBits::eTransferSrc) || !(target.usage() & vk::BufferUsageFlagBits::eTransferDst))
        return tl::unexpected(GpuError::invalid("copy", "needs transfer-source and transfer-destination usage",
                                                {"VUID-vkCmdCopyBuffer-srcBuffer-00118", "VUID-vkCmdCopyBuffer-dstBuffer-00120"}));
    vk::BufferCopy region{};
    region.srcOffset = source_offset;
    region.dstOffset = target_offset;
    region.size = size;
    raw_->copyBuffer(source.handle(), target.handle(), region);
    return {};
}

// A global barrier: it covers all memory rather than one buffer, and orders the source stages of
// commands recorded before it against the target stages of those after it. Each access flag must
// be one that its stages can perform.
void CommandBuffer::memory_barrier(vk::PipelineStageFlags source_stages, vk::AccessFlags source_access,
                                   vk::PipelineStageFlags target_stages, vk::AccessFlags target_access) {
    vk::MemoryBarrier b{};
    b.srcAccessMask = source_access;
    b.dstAccessMask = target_access;
    raw_->pipelineBarrier(source_stages, target_stages, {}, b, nullptr, nullptr);
}

// Has to be recorded before write_timestamp() uses these queries, and again before each reuse,
// since Vulkan only lets a timestamp go into a reset query.
tl::expected<void, GpuError> CommandBuffer::reset_queries(const TimestampPool& pool, std::uint32_t first,
                                                          std::uint32_t count) {
    if (first > pool.count() || count > pool.count() - first)
        return tl::unexpected(GpuError::invalid("reset_queries", fmt::format("{}..{} is past the pool's {} queries", first,
                                                                             std::uint64_t(first) + count, pool.count()),
                                                {"VUID-vkCmdResetQueryPool-firstQuery-00797"}));
    raw_->resetQueryPool(pool.handle(), first, count);
    return {};
}

// The time is taken once the commands recorded earlier have passed `stage`; a late stage such as
// bottom of pipe therefore measures after they have completed.
tl::expected<void, GpuError> CommandBuffer::write_timestamp(const TimestampPool& pool, std::uint32_t index,
                                                            vk::PipelineStageFlagBits stage) {
    if (index >= pool.count())
        return tl::unexpected(GpuError::invalid("write_timestamp.query", fmt::format("{} is past the pool's {} queries", index,
                                                                                    pool.count()),
                                                {"VUID-vkCmdWriteTimestamp-query-04904"}));
    raw_->writeTimestamp(stage, pool.handle(), index);
    return {};
}

// --- allocator

CommandBufferAllocator::CommandBufferAllocator(std::shared_ptr<Device> device, std::uint32_t primary_count,
                                               std::uint32_t secondary_count)
    : device_(std::move(device)),
      primary_count_(std::max<std::uint32_t>(1, primary_count)),
      secondary_count_(secondary_count) {}
// Buffers still alive share ownership of their pool, so they can outlive the allocator and still
// give their handles back.
CommandBufferAllocator::~CommandBufferAllocator() = default;

tl::expected<CommandBuffer, GpuError> CommandBufferAllocator::allocate(std::uint32_t queue_family) {
    // Pools are made for the device's own queue family only; buffers from a pool of another family
    // couldn't be submitted to its queue.
    if (queue_family != device_->queue_family())
        return tl::unexpected(GpuError::invalid("info.queue_family_index",
                                                fmt::format("{} is not the device's queue family ({})", queue_family,
                                                            device_->queue_family()),
                                                {"VUID-vkCreateCommandPool-queueFamilyIndex-01937"}));
    std::shared_ptr<CommandPool> pool;
    {
        std::lock_guard lock(mutex_);
        // Indexing adds an empty slot on a thread's first call. A later thread that gets the id of
        // one that has ended takes over its pool, which is fine because the old owner can't use it
        // any more.
        auto& slot = pools_[{std::this_thread::get_id(), queue_family}];
        if (!slot) {
            vk::CommandPoolCreateInfo info{};
            // The reset flag is what allows the single-buffer reset further down; without it only
            // the pool as a whole could be reset.
            info.flags = vk::CommandPoolCreateFlagBits::eResetCommandBuffer | vk::CommandPoolCreateFlagBits::eTransient;
            info.queueFamilyIndex = queue_family;
            auto raw = vk_call([&] { return vk::raii::CommandPool(device_->vk(), info); });
            if (!raw) {
                // Removes the empty slot just added, so that pool_count() doesn't count a pool
                // that was never made. `slot` dangles after this, hence the immediate return.
                pools_.erase({std::this_thread::get_id(), queue_family});
                return tl::unexpected(GpuError::vulkan(raw.error()));
            }
            slot = std::make_shared<CommandPool>(device_, std::move(*raw), primary_count_);
        }
        // Copied under the lock so that the rest runs without the allocator's mutex and other
        // threads can look up their pools meanwhile.
        pool = slot;
    }
    // Only this thread allocates from and records into its pool, so the pool needs no lock
    // beyond the idle list.
    VkCommandBuffer cb = VK_NULL_HANDLE;
    {
        std::lock_guard lock(pool->mutex);
        if (pool->idle.empty()) {
            std::vector<VkCommandBuffer> fresh(pool->batch);
            VkCommandBufferAllocateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            info.commandPool = *pool->pool;
            info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            info.commandBufferCount = pool->batch;
            VkResult r = device_->vk().getDispatcher()->vkAllocateCommandBuffers(device_->handle(), &info, fresh.data());
            if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
            // Added in reverse because handles are taken from the back: a fresh batch a, b, c is
            // stored as c, b, a and handed out as a, b, c. The constructor keeps the batch at 1 or
            // more, so back() below is valid.
            pool->idle.insert(pool->idle.end(), fresh.rbegin(), fresh.rend());
        }
        cb = pool->idle.back();
        pool->idle.pop_back();
    }
    // A buffer may come back in any state but pending (dropped while recording, or executed):
    // reset it explicitly, on the pool's own thread.
    VkResult reset = device_->vk().getDispatcher()->vkResetCommandBuffer(cb, 0);
    if (reset != VK_SUCCESS) {
        // The handle is already off the idle list, and no CommandBuffer owns it yet, so it has to
        // be returned by hand here.
        pool->give_back(cb);
        return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(reset)));
    }
    CommandBuffer out;
    out.device_ = device_;
    // From here the destructor of `out` gives the handle back, which covers every early exit
    // below.
    out.pool_ = pool;
    out.command_buffer_ = cb;
    out.queue_family_ = queue_family;
    out.raw_ = std::make_unique<vk::raii::CommandBuffer>(device_->vk(), cb, *pool->pool);
    vk::CommandBufferBeginInfo begin{};
    // Each recording may be submitted once; to run the work again, allocate and record a new
    // buffer.
    begin.flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit;
    auto begun = gpu_call([&] { out.raw_->begin(begin); });
    if (!begun) return tl::unexpected(begun.error());
    // Set only after begin succeeded, because end() insists on it.
    out.recording_ = true;
    return out;
}

// Counts the thread and queue family pairs that have a pool. Nothing here removes a pool when its
// thread ends, so the number can exceed the running threads.
std::size_t CommandBufferAllocator::pool_count() const {
    std::lock_guard lock(mutex_);
    return pools_.size();
}

}  // namespace tandrel::gpu
