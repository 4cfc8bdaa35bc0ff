#pragma once
// Compute pipelines from SPIR-V, with their pipeline layouts.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/descriptor.hpp"
#include "gpu-context/device.hpp"
#include "gpu-context/error.hpp"

namespace tandrel::gpu {

// A 32-bit specialisation constant (floats are passed by their bits).
struct SpecializationConstant {
    std::uint32_t id = 0;
    std::uint32_t value = 0;
};

struct ComputePipelineDesc {
    std::span<const std::uint32_t> spirv;
    // Set i of the shader uses set_layouts[i].
    std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts;
    std::uint32_t push_constant_bytes = 0;
    std::vector<SpecializationConstant> specialization;
    std::string entry = "main";
    // Named in errors ("split scoring kernel").
    std::string what;
};

class ComputePipeline {
public:
    // Refused: empty SPIR-V or without the SPIR-V magic, push constants past the device's limit
    // or not a multiple of 4, more sets than maxBoundDescriptorSets.
    static tl::expected<std::shared_ptr<ComputePipeline>, GpuError> create(std::shared_ptr<Device> device,
                                                                          const ComputePipelineDesc& desc);
    vk::Pipeline handle() const { return *pipeline_; }
    vk::PipelineLayout layout() const { return *layout_; }
    const std::vector<std::shared_ptr<DescriptorSetLayout>>& set_layouts() const { return set_layouts_; }
    std::uint32_t push_constant_bytes() const { return push_constant_bytes_; }
    const std::string& what() const { return what_; }
    const std::shared_ptr<Device>& device() const { return device_; }

    ComputePipeline(std::shared_ptr<Device> device, std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts,
                    vk::raii::PipelineLayout layout, vk::raii::Pipeline pipeline, std::uint32_t push_constant_bytes,
                    std::string what)
        : device_(std::move(device)), set_layouts_(std::move(set_layouts)), layout_(std::move(layout)),
          pipeline_(std::move(pipeline)), push_constant_bytes_(push_constant_bytes), what_(std::move(what)) {}

private:
    std::shared_ptr<Device> device_;
    std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts_;
    vk::raii::PipelineLayout layout_;
    vk::raii::Pipeline pipeline_;
    std::uint32_t push_constant_bytes_;
    std::string what_;
};

}  // namespace tandrel::gpu
