#pragma once
// The split planner's kernels: the table of the 33 pipelines (source, defines, local size),
// the embedded GLSL sources, their compilation with shaderc, and the layout each compiled
// module declares (read back from its SPIR-V).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include <gpu-context/gpu.hpp>

namespace tandrel {

class ScorerError;

namespace score_gpu {

enum class Kernel : std::uint8_t {
    score_derive, score_derive_large, refused_list, refused_scatter, large_batches, escalate_mark,
    score_derive_escalated, score_derive_escalated_large, section, section_rest, section_escalate,
    clip, clip_resident, clip_owner, cull, pack_count, pack_write, pack_write_resident, scan_blocks,
    scan_totals, scan_add, level_items, cull_children, child_ranges, child_boxes, child_keep,
    region_buried, region_buried_packed, ranked_compact, child_gather, compact_live, next_level,
    level_counts,
};
inline constexpr std::size_t KERNEL_COUNT = 33;

// Constants of the large scoring path, passed to the sources as defines.
inline constexpr std::uint32_t LARGE_GATHER = 32768;
inline constexpr std::uint32_t FIRST_SLOT = 10;
inline constexpr std::uint32_t SLOTS_PER_BATCH = 1024;
inline constexpr std::uint32_t BATCHES = 64;
inline constexpr std::uint32_t MAX_CLIP_POINTS = 32;
inline constexpr std::uint32_t RANKED_STRIDE = 96;

using Defines = std::vector<std::pair<std::string, std::string>>;

struct KernelSpec {
    Kernel kernel;
    std::string_view name;    // pipeline name; the shader name is name + ".comp"
    std::string_view source;  // source file stem
    Defines defines;          // in order, after MAX_CLIP_POINTS=32
    std::uint32_t local_size = 64;
};
// The 33 pipelines in slot order.
const std::array<KernelSpec, KERNEL_COUNT>& kernel_table();
const KernelSpec& spec(Kernel k);

// The embedded text of a source ("section.comp", "common.glsl"), if there is one.
std::optional<std::string_view> embedded_source(std::string_view file_name);
// The names of all embedded files.
std::vector<std::string_view> embedded_files();

// One binding a module declares: its number, descriptor type and whether the shader may read
// and write it (readonly / writeonly buffers).
struct DeclaredBinding {
    std::uint32_t binding = 0;
    vk::DescriptorType type = vk::DescriptorType::eStorageBuffer;
    bool reads = true;
    bool writes = true;
    std::string name;  // the buffer block's name ("Binding7")
};

// What a compiled module declares, read from its SPIR-V.
struct ModuleLayout {
    std::vector<DeclaredBinding> bindings;  // set 0, by binding number
    std::uint32_t push_constant_bytes = 0;
    std::array<std::uint32_t, 3> local_size{1, 1, 1};
    std::uint32_t main_entry_points = 0;
    std::uint32_t storage_buffers() const;
    const DeclaredBinding* find(std::uint32_t binding) const;
};
tl::expected<ModuleLayout, ScorerError> reflect(std::span<const std::uint32_t> spirv);

// GLSL to SPIR-V through the process-wide shaderc compiler (Vulkan 1.2, SPIR-V 1.4), with
// MAX_CLIP_POINTS=32 and then `defines`; includes resolve among the embedded files.
tl::expected<std::vector<std::uint32_t>, ScorerError> compile_spirv(std::string_view source,
                                                                    std::string_view shader_name,
                                                                    const Defines& defines);

struct CompiledKernel {
    std::string name;
    std::shared_ptr<gpu::ComputePipeline> pipeline;
    std::shared_ptr<gpu::DescriptorSetLayout> set_layout;
    ModuleLayout layout;
};
// The pipeline of a compiled module: its set layout built from the module's declarations.
tl::expected<CompiledKernel, ScorerError> build_kernel(const std::shared_ptr<gpu::Device>& device, std::string name,
                                                       std::span<const std::uint32_t> spirv, ModuleLayout layout);
// One pipeline: compile, reflect, build the layout from the module's own declarations.
tl::expected<CompiledKernel, ScorerError> compile_pipeline(const std::shared_ptr<gpu::Device>& device,
                                                           std::string_view source, std::string_view shader_name,
                                                           const Defines& defines);
// The SPIR-V of a pipeline of the table.
tl::expected<std::vector<std::uint32_t>, ScorerError> kernel_spirv(Kernel k);
// A pipeline of the table.
tl::expected<CompiledKernel, ScorerError> compile_kernel(const std::shared_ptr<gpu::Device>& device, Kernel k);

}  // namespace score_gpu
}  // namespace tandrel
