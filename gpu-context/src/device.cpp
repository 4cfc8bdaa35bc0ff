/*
 * Wraps an opened logical device: it reads the device's limits once at construction, recycles
 * fences and submits command buffers to a queue. A fence is borrowed from the device's pool and
 * goes back when its Fence object dies; it is reset on its next use, not on return. Submission
 * checks that the command buffer fits the queue, ends a recording still open, and then calls
 * Vulkan under the queue's lock. Fences point to their pool without owning it, so the device must
 * outlive them.
 */
#include "gpu-context/device.hpp"

#include <algorithm>

#include "gpu-context/command.hpp"
#include "testing_state.hpp"
#include "vk_call.hpp"

namespace tandrel::gpu {

// Gathers everything through one chained properties query plus the memory and queue-family lists.
// Fields the device does not report keep the defaults of DeviceInfo.
static DeviceInfo read_info(const vk::raii::PhysicalDevice& physical, std::uint32_t family, bool ray_query) {
    DeviceInfo info;
    vk::PhysicalDeviceProperties2 p2{};
    vk::PhysicalDeviceMaintenance3Properties m3{};
    vk::PhysicalDeviceSubgroupProperties subgroup{};
    vk::PhysicalDeviceAccelerationStructurePropertiesKHR as{};
    p2.pNext = &m3;
    m3.pNext = &subgroup;
    // This structure belongs to an extension, so it is linked only when ray query is enabled; its
    // value is copied below under the same condition.
    if (ray_query) subgroup.pNext = &as;
    physical.getDispatcher()->vkGetPhysicalDeviceProperties2(static_cast<VkPhysicalDevice>(*physical),
                                                             reinterpret_cast<VkPhysicalDeviceProperties2*>(&p2));
    const auto& p = p2.properties;
    const auto& l = p.limits;
    info.name = p.deviceName.data();
    info.type = p.deviceType;
    info.vendor_id = p.vendorID;
    info.device_id = p.deviceID;
    info.api_version = p.apiVersion;
    info.driver_version = p.driverVersion;
    std::copy(p.pipelineCacheUUID.begin(), p.pipelineCacheUUID.end(), info.pipeline_cache_uuid.begin());
    for (int i = 0; i < 3; ++i) {
        info.max_compute_work_group_count[i] = l.maxComputeWorkGroupCount[i];
        info.max_compute_work_group_size[i] = l.maxComputeWorkGroupSize[i];
    }
    info.max_compute_work_group_invocations = l.maxComputeWorkGroupInvocations;
    info.max_compute_shared_memory_size = l.maxComputeSharedMemorySize;
    info.max_storage_buffer_range = l.maxStorageBufferRange;
    info.max_uniform_buffer_range = l.maxUniformBufferRange;
    // A reported 0 becomes 1, meaning no restriction. write_buffer divides by these alignments,
    // and a zero there would be undefined.
    info.min_storage_buffer_offset_alignment = std::max<std::uint64_t>(1, l.minStorageBufferOffsetAlignment);
    info.min_uniform_buffer_offset_alignment = std::max<std::uint64_t>(1, l.minUniformBufferOffsetAlignment);
    info.max_push_constants_size = l.maxPushConstantsSize;
    info.max_bound_descriptor_sets = l.maxBoundDescriptorSets;
    info.non_coherent_atom_size = std::max<std::uint64_t>(1, l.nonCoherentAtomSize);
    info.subgroup_size = subgroup.subgroupSize;
    // A reported 0 is ignored and leaves the field's default in place.
    if (m3.maxMemoryAllocationSize != 0) info.max_memory_allocation_size = m3.maxMemoryAllocationSize;
    if (ray_query) info.min_acceleration_structure_scratch_offset_alignment = as.minAccelerationStructureScratchOffsetAlignment;
    info.timestamp_period = l.timestampPeriod;

    auto memory = physical.getMemoryProperties();
    for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
        info.heaps.push_back({memory.memoryHeaps[i].size,
                              static_cast<bool>(memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal)});
    // The order is kept, so a position in this vector is the Vulkan memory type index.
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) info.memory_types.push_back(memory.memoryTypes[i]);

    auto families = physical.getQueueFamilyProperties();
    if (family < families.size()) info.timestamp_valid_bits = families[family].timestampValidBits;
    return info;
}

// info_ is read from the member physical_, as the parameter has already been moved from. The fence
// pool refers to device_, so device_ has to be built before it and destroyed after it.
Device::Device(std::shared_ptr<Instance> instance, vk::raii::PhysicalDevice physical, vk::raii::Device device,
               std::uint32_t queue_family, bool ray_query, std::vector<std::string> enabled_extensions)
    : instance_(std::move(instance)),
      physical_(std::move(physical)),
      device_(std::move(device)),
      queue_family_(queue_family),
      ray_query_(ray_query),
      enabled_extensions_(std::move(enabled_extensions)),
      info_(read_info(physical_, queue_family, ray_query)),
      fences_(std::make_unique<FencePool>(device_)) {}

Device::~Device() = default;

// --- fences

FencePool::~FencePool() {
    // `all_` holds the fences in use as well as the idle ones, so no Fence may still be alive or
    // pending at this point.
    for (vk::Fence f : all_) device_.getDispatcher()->vkDestroyFence(*device_, f, nullptr);
}

// Prefers the most recently returned fence and creates one when none is idle. Either way the
// caller gets it unsignalled.
tl::expected<Fence, GpuError> FencePool::acquire() {
    vk::Fence fence;
    {
        // The lock covers just the list; creating or resetting a fence happens outside it, so
        // other threads are not held up by the driver.
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            fence = idle_.back();
            idle_.pop_back();
        }
    }
    if (!fence) {
        VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        VkFence raw = VK_NULL_HANDLE;
        VkResult r = device_.getDispatcher()->vkCreateFence(*device_, &info, nullptr, &raw);
        if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
        fence = raw;
        std::lock_guard lock(mutex_);
        all_.push_back(fence);
    } else {
        VkFence raw = fence;
        VkResult r = device_.getDispatcher()->vkResetFences(*device_, 1, &raw);
        if (r != VK_SUCCESS) {
            // give_back() takes the mutex itself, so it must not be held here. The fence stays in
            // the pool for a later attempt.
            give_back(fence);
            return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
        }
    }
    Fence out;
    out.pool_ = this;
    out.fence_ = fence;
    return out;
}

std::size_t FencePool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

// The fence may come back signalled, since acquire() resets it. It must no longer be pending on a
// queue, because Vulkan forbids resetting such a fence.
void FencePool::give_back(vk::Fence f) {
    std::lock_guard lock(mutex_);
    idle_.push_back(f);
}

// A raw pointer keeps its value when moved, so it is cleared explicitly; otherwise both objects
// would return the same fence.
Fence::Fence(Fence&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), fence_(std::exchange(o.fence_, {})) {}
Fence& Fence::operator=(Fence&& o) noexcept {
    if (this != &o) {
        if (pool_) pool_->give_back(fence_);
        pool_ = std::exchange(o.pool_, nullptr);
        fence_ = std::exchange(o.fence_, {});
    }
    return *this;
}
Fence::~Fence() {
    if (pool_) pool_->give_back(fence_);
}

tl::expected<void, GpuError> Fence::wait(std::chrono::nanoseconds timeout) const {
    ensure(pool_ != nullptr, "waiting on an empty fence");
    VkFence raw = fence_;
    // A negative timeout becomes 0, which only polls. The largest duration becomes UINT64_MAX,
    // which Vulkan treats as no limit. Running out of time is returned as an error, like other
    // results that are not success.
    auto ns = timeout.count() < 0 ? 0ull : static_cast<std::uint64_t>(timeout.count());
    if (timeout == std::chrono::nanoseconds::max()) ns = UINT64_MAX;
    VkResult r = pool_->device_.getDispatcher()->vkWaitForFences(*pool_->device_, 1, &raw, VK_TRUE, ns);
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    return {};
}

// An empty fence and a failed status query both read as not signalled.
bool Fence::signalled() const {
    if (!pool_) return false;
    return pool_->device_.getDispatcher()->vkGetFenceStatus(*pool_->device_, fence_) == VK_SUCCESS;
}

// --- queue

tl::expected<void, GpuError> Queue::submit(CommandBuffer& commands, const Fence& fence) {
    ensure(static_cast<bool>(commands), "submitting an empty command buffer");
    if (commands.device().get() != device_.get())
        return tl::unexpected(GpuError::invalid("info.command_buffers[0]", "belongs to another device",
                                                {"VUID-vkQueueSubmit-pCommandBuffers-00074"}));
    if (commands.queue_family() != family_)
        return tl::unexpected(GpuError::invalid("info.command_buffers[0]",
                                                "was allocated for another queue family than the queue's",
                                                {"VUID-vkQueueSubmit-pCommandBuffers-00074"}));
    // Vulkan accepts only a command buffer whose recording has ended, so an open one is ended here
    // for the caller.
    if (commands.recording()) {
        auto ended = commands.end();
        if (!ended) return ended;
    }
    // A failure set up by a test is taken before the driver call, so the command buffer is then
    // ended but not submitted.
    if (auto refused = seams::take_submission_failure()) return tl::unexpected(GpuError::vulkan(*refused));
    VkCommandBuffer cb = commands.handle();
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &cb;
    // Vulkan requires that a queue is used by one thread at a time; wait_idle() takes the same
    // lock.
    std::lock_guard lock(mutex_);
    VkResult r = device_->vk().getDispatcher()->vkQueueSubmit(*queue_, 1, &info, fence.handle());
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    return {};
}

tl::expected<void, GpuError> Queue::submit_and_wait(CommandBuffer& commands) {
    auto fence = device_->fences().acquire();
    if (!fence) return tl::unexpected(fence.error());
    auto submitted = submit(commands, *fence);
    // Nothing would signal the fence after a refused submission, so the wait is skipped.
    if (!submitted) return submitted;
    return fence->wait();
}

tl::expected<void, GpuError> Queue::wait_idle() {
    // Held for the whole wait, so submissions from other threads block until the queue has
    // drained.
    std::lock_guard lock(mutex_);
    VkResult r = device_->vk().getDispatcher()->vkQueueWaitIdle(*queue_);
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    return {};
}

}  // namespace tandrel::gpu
