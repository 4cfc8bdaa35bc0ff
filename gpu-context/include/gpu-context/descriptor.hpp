#pragma once
// Descriptor-set layouts and the standard descriptor-set allocator: pools of `set_count` sets
// per layout, a new pool added whenever the earlier ones are full. Sets go back to their pool
// when dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/device.hpp"
#include "gpu-context/error.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

class Buffer;
class AccelerationStructure;

struct Binding {
    std::uint32_t binding = 0;
    vk::DescriptorType type = vk::DescriptorType::eStorageBuffer;
    std::uint32_t count = 1;
};

class DescriptorSetLayout {
public:
    // All bindings are visible to the compute stage. Refuses two entries for one binding number.
    static tl::expected<std::shared_ptr<DescriptorSetLayout>, GpuError> create(std::shared_ptr<Device> device,
                                                                              std::vector<Binding> bindings);
    // Storage buffers at bindings 0 .. count-1.
    static tl::expected<std::shared_ptr<DescriptorSetLayout>, GpuError> storage_buffers(std::shared_ptr<Device> device,
                                                                                       std::uint32_t count);
    vk::DescriptorSetLayout handle() const { return *layout_; }
    const std::vector<Binding>& bindings() const { return bindings_; }
    const Binding* find(std::uint32_t binding) const;
    const std::shared_ptr<Device>& device() const { return device_; }

    DescriptorSetLayout(std::shared_ptr<Device> device, vk::raii::DescriptorSetLayout layout, std::vector<Binding> bindings)
        : device_(std::move(device)), layout_(std::move(layout)), bindings_(std::move(bindings)) {}

private:
    std::shared_ptr<Device> device_;
    vk::raii::DescriptorSetLayout layout_;
    std::vector<Binding> bindings_;
};

struct DescriptorPool;

class DescriptorSet {
public:
    DescriptorSet() = default;
    DescriptorSet(DescriptorSet&&) noexcept;
    DescriptorSet& operator=(DescriptorSet&&) noexcept;
    ~DescriptorSet();

    vk::DescriptorSet handle() const { return set_; }
    const std::shared_ptr<DescriptorSetLayout>& layout() const { return layout_; }

    // Writes a buffer range to `binding` (array element `element`). Refused: a binding the
    // layout lacks or of another type; a range past the buffer, past maxStorageBufferRange or
    // maxUniformBufferRange; an offset not a multiple of the minimum offset alignment.
    tl::expected<void, GpuError> write_buffer(std::uint32_t binding, const Buffer& buffer, std::uint64_t offset = 0,
                                              std::uint64_t range = VK_WHOLE_SIZE, std::uint32_t element = 0);
    // Writes the buffers to bindings 0, 1, ... in order (whole buffers).
    tl::expected<void, GpuError> write_buffers(std::initializer_list<const Buffer*> buffers);
    tl::expected<void, GpuError> write_acceleration_structure(std::uint32_t binding, const AccelerationStructure& tlas);

private:
    friend class DescriptorSetAllocator;
    std::shared_ptr<DescriptorPool> pool_;
    std::shared_ptr<DescriptorSetLayout> layout_;
    vk::DescriptorSet set_{};
};

class DescriptorSetAllocator {
public:
    DescriptorSetAllocator(std::shared_ptr<Device> device, std::uint32_t set_count = 32, bool update_after_bind = false);
    ~DescriptorSetAllocator();
    const std::shared_ptr<Device>& device() const { return device_; }
    std::uint32_t set_count() const { return set_count_; }
    bool update_after_bind() const { return update_after_bind_; }

    tl::expected<DescriptorSet, GpuError> allocate(const std::shared_ptr<DescriptorSetLayout>& layout);
    // Pools created so far (for all layouts).
    std::size_t pool_count() const;

private:
    std::shared_ptr<Device> device_;
    std::uint32_t set_count_;
    bool update_after_bind_;
    mutable std::mutex mutex_;
    // Pools by the descriptor counts of the layouts they serve.
    std::map<std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::vector<std::shared_ptr<DescriptorPool>>> pools_;
};

}  // namespace tandrel::gpu
