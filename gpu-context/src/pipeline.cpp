/*
 * Builds a compute pipeline from a caller's description and returns either the finished object or
 * a GpuError. The description is first checked against the device's limits, so a bad request comes
 * back as an invalid-call error with a field path and VUIDs before a Vulkan object exists. Then
 * the shader module, the pipeline layout and the specialization data are made in turn and feed the
 * pipeline. Driver failures pass through vk_call and return early, and the RAII handles made so
 * far release themselves.
 */
#include "gpu-context/pipeline.hpp"

#include <fmt/format.h>

#include "vk_call.hpp"

namespace tandrel::gpu {

tl::expected<std::shared_ptr<ComputePipeline>, GpuError> ComputePipeline::create(std::shared_ptr<Device> device,
                                                                                const ComputePipelineDesc& desc) {
    const auto& info = device->info();
    // Prefix for the field paths in errors: an unnamed pipeline with a bad push size reports
    // info.push_constant_bytes.
    const std::string what = desc.what.empty() ? std::string("info") : desc.what;
    // The empty test must come first, since the second half reads word 0.
    if (desc.spirv.empty() || desc.spirv[0] != 0x07230203u)
        return tl::unexpected(GpuError::invalid(what + ".code", "is not SPIR-V (empty or without its magic number)",
                                                {"VUID-VkShaderModuleCreateInfo-pCode-07912"}));
    // Zero passes both tests and means no push constants; 6 fails the first, being no multiple of
    // 4.
    if (desc.push_constant_bytes % 4 != 0 || desc.push_constant_bytes > info.max_push_constants_size)
        return tl::unexpected(GpuError::invalid(
            what + ".push_constant_bytes",
            fmt::format("is {}, not a multiple of 4 or more than max_push_constants_size ({})", desc.push_constant_bytes,
                        info.max_push_constants_size),
            {"VUID-VkPushConstantRange-size-00297", "VUID-VkPushConstantRange-size-00298"}));
    if (desc.set_layouts.size() > info.max_bound_descriptor_sets)
        return tl::unexpected(GpuError::invalid(
            what + ".set_layouts", fmt::format("has {} sets, more than max_bound_descriptor_sets ({})",
                                               desc.set_layouts.size(), info.max_bound_descriptor_sets),
            {"VUID-VkPipelineLayoutCreateInfo-setLayoutCount-00286"}));
    // Device identity is the shared pointer's address, and the null test guards the call through
    // the layout.
    for (std::size_t i = 0; i < desc.set_layouts.size(); ++i)
        if (!desc.set_layouts[i] || desc.set_layouts[i]->device().get() != device.get())
            return tl::unexpected(GpuError::invalid(fmt::format("{}.set_layouts[{}]", what, i),
                                                    "is missing or belongs to another device",
                                                    {"VUID-VkPipelineLayoutCreateInfo-pSetLayouts-parameter"}));

    vk::ShaderModuleCreateInfo module_info{};
    // In bytes although pCode points to 32-bit words: 10 words give 40.
    module_info.codeSize = desc.spirv.size_bytes();
    module_info.pCode = desc.spirv.data();
    auto module = vk_call([&] { return vk::raii::ShaderModule(device->vk(), module_info); });
    if (!module) return tl::unexpected(GpuError::vulkan(module.error()));

    std::vector<vk::DescriptorSetLayout> layouts;
    for (const auto& l : desc.set_layouts) layouts.push_back(l->handle());
    vk::PushConstantRange push{};
    push.stageFlags = vk::ShaderStageFlagBits::eCompute;
    push.offset = 0;
    push.size = desc.push_constant_bytes;
    vk::PipelineLayoutCreateInfo layout_info{};
    layout_info.setLayoutCount = static_cast<std::uint32_t>(layouts.size());
    layout_info.pSetLayouts = layouts.data();
    // Vulkan forbids a range of size 0, so without push constants the layout gets no range at all.
    layout_info.pushConstantRangeCount = desc.push_constant_bytes ? 1 : 0;
    layout_info.pPushConstantRanges = desc.push_constant_bytes ? &push : nullptr;
    auto layout = vk_call([&] { return vk::raii::PipelineLayout(device->vk(), layout_info); });
    if (!layout) return tl::unexpected(GpuError::vulkan(layout.error()));

    std::vector<vk::SpecializationMapEntry> entries;
    std::vector<std::uint32_t> values;
    for (const auto& c : desc.specialization) {
        vk::SpecializationMapEntry e{};
        e.constantID = c.id;
        // Values are packed 4 bytes apart in list order, so the third constant sits at offset 8
        // whatever its id.
        e.offset = static_cast<std::uint32_t>(values.size() * 4);
        e.size = 4;
        entries.push_back(e);
        values.push_back(c.value);
    }
    // Filled after the loop because push_back may move the arrays these pointers refer to.
    vk::SpecializationInfo spec{};
    spec.mapEntryCount = static_cast<std::uint32_t>(entries.size());
    spec.pMapEntries = entries.data();
    spec.dataSize = values.size() * 4;
    spec.pData = values.data();

    vk::ComputePipelineCreateInfo pipeline_info{};
    pipeline_info.stage.stage = vk::ShaderStageFlagBits::eCompute;
    pipeline_info.stage.module = **module;
    pipeline_info.stage.pName = desc.entry.c_str();
    pipeline_info.stage.pSpecializationInfo = entries.empty() ? nullptr : &spec;
    pipeline_info.layout = **layout;
    auto pipeline = vk_call([&] { return vk::raii::Pipeline(device->vk(), nullptr, pipeline_info); });
    if (!pipeline) return tl::unexpected(GpuError::vulkan(pipeline.error()));
    // The shader module is destroyed on return, which Vulkan allows once the pipeline exists.
    return std::make_shared<ComputePipeline>(std::move(device), desc.set_layouts, std::move(*layout),
                                             std::move(*pipeline), desc.push_constant_bytes, what);
}

}  // namespace tandrel::gpu
