#pragma once
// The logical device, its queue and its fence pool. A `Device` owns the instance, the physical
// device and the loaded library through shared handles, so holding a device is enough.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/error.hpp"
#include "gpu-context/library.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

// A created instance with the library it came from (and, in test builds that asked for it, the
// messenger that records validation messages).
struct Instance {
    std::shared_ptr<VulkanLibrary> library;
    vk::raii::Context context;
    vk::raii::Instance instance;
    std::uint32_t api_version = 0;  // the apiVersion the instance was created with
    std::optional<vk::raii::DebugUtilsMessengerEXT> messenger;
    std::vector<std::string> enabled_extensions;
};

struct MemoryHeap {
    std::uint64_t size = 0;
    bool device_local = false;
};

// What the compute work reads of the physical device: identity, limits, memory and timestamps.
struct DeviceInfo {
    // identity
    std::string name;
    vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint32_t api_version = 0;
    std::uint32_t driver_version = 0;
    std::array<std::uint8_t, VK_UUID_SIZE> pipeline_cache_uuid{};
    // limits
    std::array<std::uint32_t, 3> max_compute_work_group_count{};
    std::array<std::uint32_t, 3> max_compute_work_group_size{};
    std::uint32_t max_compute_work_group_invocations = 0;
    std::uint32_t max_compute_shared_memory_size = 0;
    std::uint32_t max_storage_buffer_range = 0;
    std::uint32_t max_uniform_buffer_range = 0;
    std::uint64_t min_storage_buffer_offset_alignment = 1;
    std::uint64_t min_uniform_buffer_offset_alignment = 1;
    std::uint32_t max_push_constants_size = 0;
    std::uint32_t max_bound_descriptor_sets = 0;
    std::uint64_t non_coherent_atom_size = 1;
    std::uint32_t subgroup_size = 0;
    // Not every device reports these.
    std::optional<std::uint64_t> max_memory_allocation_size;
    std::optional<std::uint32_t> min_acceleration_structure_scratch_offset_alignment;
    // memory
    std::vector<MemoryHeap> heaps;
    std::vector<vk::MemoryType> memory_types;
    // timestamps: period in nanoseconds per tick, and the valid bits of the compute queue's
    // family (0: the queue does not support timestamps)
    float timestamp_period = 0.0f;
    std::uint32_t timestamp_valid_bits = 0;
    bool timestamps_supported() const { return timestamp_valid_bits != 0; }
};

class FencePool;

class Device {
public:
    // Creates the logical device through `create_device`'s checked path (see context.hpp);
    // most code receives it from a `GpuContext`.
    Device(std::shared_ptr<Instance> instance, vk::raii::PhysicalDevice physical, vk::raii::Device device,
           std::uint32_t queue_family, bool ray_query, std::vector<std::string> enabled_extensions);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const vk::raii::Device& vk() const { return device_; }
    vk::Device handle() const { return *device_; }
    const vk::raii::PhysicalDevice& physical() const { return physical_; }
    const vk::raii::Instance& instance() const { return instance_->instance; }
    const DeviceInfo& info() const { return info_; }
    std::uint32_t queue_family() const { return queue_family_; }
    // The ray-query extensions and features (acceleration structures, buffer device addresses)
    // were enabled on this device.
    bool ray_query() const { return ray_query_; }
    bool buffer_device_address() const { return ray_query_; }
    const std::vector<std::string>& enabled_extensions() const { return enabled_extensions_; }
    FencePool& fences() const { return *fences_; }

private:
    std::shared_ptr<Instance> instance_;
    vk::raii::PhysicalDevice physical_;
    vk::raii::Device device_;
    std::uint32_t queue_family_;
    bool ray_query_;
    std::vector<std::string> enabled_extensions_;
    DeviceInfo info_;
    std::unique_ptr<FencePool> fences_;
};

// A fence from the device's pool, unsignalled when handed out and returned to the pool when
// dropped. Drop it only once its submission has completed (or was never submitted).
class Fence {
public:
    Fence() = default;
    Fence(Fence&&) noexcept;
    Fence& operator=(Fence&&) noexcept;
    ~Fence();
    vk::Fence handle() const { return fence_; }
    // Waits until the fence is signalled; VK_TIMEOUT after `timeout` is a Vulkan error.
    tl::expected<void, GpuError> wait(std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max()) const;
    bool signalled() const;

private:
    friend class FencePool;
    FencePool* pool_ = nullptr;
    vk::Fence fence_{};
};

class FencePool {
public:
    explicit FencePool(const vk::raii::Device& device) : device_(device) {}
    ~FencePool();
    tl::expected<Fence, GpuError> acquire();
    std::size_t idle_count() const;

private:
    friend class Fence;
    void give_back(vk::Fence f);
    const vk::raii::Device& device_;
    mutable std::mutex mutex_;
    std::vector<vk::Fence> idle_;
    std::vector<vk::Fence> all_;
};

class CommandBuffer;

// The context's one queue. Submissions from several threads are serialised by its lock.
class Queue {
public:
    Queue(std::shared_ptr<Device> device, vk::raii::Queue queue, std::uint32_t family)
        : device_(std::move(device)), queue_(std::move(queue)), family_(family) {}
    const std::shared_ptr<Device>& device() const { return device_; }
    vk::Queue handle() const { return *queue_; }
    std::uint32_t family() const { return family_; }

    // Ends the command buffer's recording when still open and submits it; `fence` is signalled
    // when it has run.
    tl::expected<void, GpuError> submit(CommandBuffer& commands, const Fence& fence);
    // Submits with a fence of the device's pool and waits for it.
    tl::expected<void, GpuError> submit_and_wait(CommandBuffer& commands);
    tl::expected<void, GpuError> wait_idle();

private:
    std::shared_ptr<Device> device_;
    vk::raii::Queue queue_;
    std::uint32_t family_;
    std::mutex mutex_;
};

}  // namespace tandrel::gpu
