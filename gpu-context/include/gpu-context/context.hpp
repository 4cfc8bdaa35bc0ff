#pragma once
// The GPU context: the one Vulkan compute device of a process (`GpuContext::shared`) or a
// private one (`GpuContext::open`), with its queue and the three allocators compute work uses.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/command.hpp"
#include "gpu-context/descriptor.hpp"
#include "gpu-context/device.hpp"
#include "gpu-context/error.hpp"
#include "gpu-context/memory.hpp"

namespace tandrel::gpu {

class GpuContext {
public:
    std::string name;  // the device's name as the driver reports it
    bool ray_query = false;
    std::shared_ptr<Device> device;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<MemoryAllocator> memory_allocator;
    std::shared_ptr<DescriptorSetAllocator> descriptor_set_allocator;   // 32 sets, no update-after-bind
    std::shared_ptr<CommandBufferAllocator> command_buffer_allocator;   // 32 primary, 0 secondary

    // The process-wide context, opened on first use under a lock. A failure leaves nothing
    // behind, so the next call tries again from the loader on.
    static tl::expected<GpuContext, GpuError> shared();
    // A new context (instance and device) that nobody else holds.
    static tl::expected<GpuContext, GpuError> open();
    // Adds the three allocators (memory, descriptor set, command buffer) to a created device.
    static GpuContext create(std::shared_ptr<Device> device, std::shared_ptr<Queue> queue, std::string name,
                             bool ray_query);
    // Another handle to the same device, queue and allocators (the copy constructor does the
    // same).
    GpuContext clone() const { return *this; }

    // A primary command buffer of the calling thread's pool for the context's queue family.
    tl::expected<CommandBuffer, GpuError> command_buffer() const {
        return command_buffer_allocator->allocate(queue->family());
    }
};

// An acceptable physical device while the choice is made.
struct DeviceCandidate {
    std::string name;
    std::shared_ptr<vk::raii::PhysicalDevice> physical;  // null in descriptions made up by tests
    std::uint32_t compute_family = 0;
    bool ray_query = false;
    std::uint8_t rank = 4;  // discrete 0, integrated 1, virtual 2, CPU 3, other 4
};

// What the acceptance test reads of one physical device. `features` and `extensions` are only
// read from a device that passed the queue-family and version tests.
struct DeviceFeatures {
    bool scalar_block_layout = false;
    bool buffer_device_address = false;
    bool acceleration_structure = false;
    bool ray_query = false;
};
struct DeviceDescription {
    std::string name;
    vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
    std::uint32_t api_version = 0;
    std::vector<vk::QueueFlags> queue_families;
    std::vector<std::string> extensions;
    DeviceFeatures features;
};

// The extensions a ray-query device is created with.
inline const std::vector<std::string>& ray_query_extensions() {
    static const std::vector<std::string> names{"VK_KHR_acceleration_structure", "VK_KHR_deferred_host_operations",
                                                "VK_KHR_ray_query"};
    return names;
}

// The apiVersion an instance asks for given the loader's version: 1.3.281 from a loader of 1.1
// or later, the loader's own version below that.
std::uint32_t instance_api_version(std::uint32_t loader_version);

namespace context {

std::uint8_t device_type_rank(vk::PhysicalDeviceType type);
// The lowest-numbered compute-capable family, if any.
std::optional<std::uint32_t> compute_family(const std::vector<vk::QueueFlags>& families);
// Version test on the lower of the device's and the instance's versions: at least 1.2.
bool version_acceptable(std::uint32_t device_version, std::uint32_t instance_version);

// The acceptance test on a description: compute family, version (against the instance's),
// scalar block layout, then the candidate. `ray_query_disabled` is asked only for a device that
// passed the three tests (it is the TANDREL_NO_RAY_QUERY lookup in the real path).
std::optional<DeviceCandidate> accept_device(const DeviceDescription& device, std::uint32_t instance_version,
                                             const std::function<bool()>& ray_query_disabled);
// Stable sort: ray query first, then the lower rank, then enumeration order.
void rank_candidates(std::vector<DeviceCandidate>& candidates);

// The real path of the open, step by step.
std::optional<DeviceCandidate> check_device(const vk::raii::PhysicalDevice& device, std::uint32_t instance_version);
std::vector<DeviceCandidate> filter_candidates(const std::vector<vk::raii::PhysicalDevice>& devices,
                                               std::uint32_t instance_version);
// The instance the candidates come from is kept alive by their physical-device handles' owner:
// the returned list holds it.
struct CandidateList {
    std::shared_ptr<Instance> instance;
    std::vector<DeviceCandidate> candidates;
};
tl::expected<CandidateList, GpuError> list_candidates();

struct OpenedDevice {
    std::shared_ptr<Device> device;
    std::shared_ptr<Queue> queue;
    std::string name;
    bool ray_query = false;
};
tl::expected<OpenedDevice, GpuError> create_device(const std::shared_ptr<Instance>& instance,
                                                   const DeviceCandidate& candidate);
tl::expected<OpenedDevice, GpuError> open_device();

}  // namespace context
}  // namespace tandrel::gpu
