/*
 * Turns embedded GLSL compute sources into Vulkan pipelines and reads from the compiled SPIR-V
 * which bindings and push constants they need. compile_kernel takes a kernel's row from a fixed
 * table, compiles its source with that row's defines, reflects the module and passes words and
 * layout to build_kernel; compile_pipeline does the same for source text given by the caller.
 * Reflection collects facts by id while the parser runs and joins them only once it has finished.
 * The table and the shaderc compiler are built on first use and shared by later calls. Shader and
 * Vulkan failures come back as ScorerError values.
 */
#include "tandrel-geometry/pipelines.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <shaderc/shaderc.hpp>
#include <spirv-tools/libspirv.h>
#include <spirv/unified1/spirv.hpp>

#include "tandrel-geometry/score_gpu.hpp"

namespace tandrel::score_gpu {

namespace embedded {
// The views own nothing, so the text behind them has to outlive the string_views that
// embedded_source and embedded_files hand out.
struct File {
    std::string_view name;
    std::string_view text;
};
extern const File files[];
extern const std::size_t file_count;
}  // namespace embedded

namespace {

std::string decimal(std::uint32_t v) { return std::to_string(v); }

// Row i has to describe the kernel whose enum value is i, because spec() indexes by that value and
// does not look at the row's first field. A row out of place would silently give callers another
// kernel.
std::array<KernelSpec, KERNEL_COUNT> make_table() {
    // Sizes such as LARGE_GATHER are passed as decimal text made from the C++ constants, so host
    // code and shader work from one value.
    const Defines large{{"DERIVE_LARGE", "1"}, {"DERIVE_LARGE_DEVICE_COUNT", "1"},
                        {"LARGE_GATHER", decimal(LARGE_GATHER)}, {"GATHER_BITMAP", "1"}, {"COUNT_IN_BUFFER", "1"}};
    // DERIVE_ESCALATED is put in front of the five large defines, six in total, so a define added
    // to large reaches both large kernels.
    Defines escalated_large{{"DERIVE_ESCALATED", "1"}};
    escalated_large.insert(escalated_large.end(), large.begin(), large.end());
    using K = Kernel;
    // In each row the first string is the kernel's name and the second its source without the
    // .comp ending. One source can serve several rows: score_derive is compiled four times, and
    // only the defines tell the variants apart.
    return {{
        {K::score_derive, "score_derive", "score_derive", {{"COUNT_IN_BUFFER", "1"}}, 64},
        {K::score_derive_large, "score_derive_large", "score_derive", large, 64},
        {K::refused_list, "refused_list", "refused_list", {}, 64},
        {K::refused_scatter, "refused_scatter", "refused_list", {{"REFUSED_SCATTER", "1"}}, 64},
        {K::large_batches, "large_batches", "large_batches",
         {{"FIRST_SLOT", decimal(FIRST_SLOT)}, {"SLOTS_PER_BATCH", decimal(SLOTS_PER_BATCH)}, {"BATCHES", decimal(BATCHES)}},
         64},
        {K::escalate_mark, "escalate_mark", "escalate_mark", {}, 64},
        {K::score_derive_escalated, "score_derive_escalated", "score_derive",
         {{"DERIVE_ESCALATED", "1"}, {"COUNT_IN_BUFFER", "1"}}, 64},
        {K::score_derive_escalated_large, "score_derive_escalated_large", "score_derive", escalated_large, 64},
        {K::section, "section", "section",
         {{"SECTION_FACE_TEST", "1"}, {"SECTION_BURIED", "1"}, {"COUNT_IN_BUFFER", "1"}}, 64},
        {K::section_rest, "section_rest", "section",
         {{"SECTION_REST_ALL", "1"}, {"SECTION_FACE_TEST", "1"}, {"SECTION_BURIED", "1"}, {"COUNT_IN_BUFFER", "1"}}, 64},
        {K::section_escalate, "section_escalate", "section",
         {{"SECTION_ESCALATE", "1"}, {"SECTION_FACE_TEST", "1"}, {"SECTION_BURIED", "1"}, {"COUNT_IN_BUFFER", "1"}}, 64},
        {K::clip, "clip", "clip", {{"COUNT_IN_BUFFER", "1"}}, 64},
        {K::clip_resident, "clip_resident", "clip", {{"CLIP_RESIDENT", "1"}, {"COUNT_IN_BUFFER", "1"}}, 64},
        {K::clip_owner, "clip_owner", "clip_owner", {}, 64},
        {K::cull, "cull", "cull", {}, 64},
        {K::pack_count, "pack_count", "pack_count", {{"COUNT_IN_BUFFER", "1"}}, 64},
        {K::pack_write, "pack_write", "pack_write", {{"COUNT_IN_BUFFER", "1"}}, 64},
        {K::pack_write_resident, "pack_write_resident", "pack_write", {{"PACK_RESIDENT", "1"}, {"COUNT_IN_BUFFER", "1"}}, 64},
        {K::scan_blocks, "scan_blocks", "scan_blocks", {}, 256},
        {K::scan_totals, "scan_totals", "scan_totals", {}, 1},
        {K::scan_add, "scan_add", "scan_add", {}, 256},
        {K::level_items, "level_items", "level_items", {}, 64},
        {K::cull_children, "cull_children", "cull_children", {}, 64},
        {K::child_ranges, "child_ranges", "child_ranges", {}, 64},
        {K::child_boxes, "child_boxes", "child_boxes", {}, 64},
        {K::child_keep, "child_keep", "child_keep", {}, 64},
        {K::region_buried, "region_buried", "region_buried", {}, 64},
        {K::region_buried_packed, "region_buried_packed", "region_buried", {{"BURIED_PACKED", "1"}}, 64},
        {K::ranked_compact, "ranked_compact", "ranked_compact", {}, 64},
        {K::child_gather, "child_gather", "child_gather", {}, 64},
        {K::compact_live, "compact_live", "compact_live", {}, 64},
        {K::next_level, "next_level", "next_level", {}, 64},
        {K::level_counts, "level_counts", "level_counts", {}, 1},
    }};
}

// Resolves #include among the embedded files.
class EmbeddedIncluder : public shaderc::CompileOptions::IncluderInterface {
    // Holds the result together with the strings it may point into, so that they share one
    // lifetime, from GetInclude to ReleaseInclude.
    struct Held {
        shaderc_include_result result{};
        std::string name;
        std::string error;
    };

public:
    // Matches on the requested name alone; include type, including file and depth are ignored, so
    // the name in the directive must equal an embedded file name exactly.
    shaderc_include_result* GetInclude(const char* requested, shaderc_include_type, const char*, size_t) override {
        auto* held = new Held;
        auto text = embedded_source(requested);
        if (text) {
            held->name = requested;
            // Points straight at the embedded text, without a copy, so releasing the result leaves
            // the text untouched.
            held->result.content = text->data();
            held->result.content_length = text->size();
        } else {
            // shaderc reads an empty source name as a failed include and then takes the content as
            // the error message, which is why name is left unset on this branch.
            held->error = fmt::format("no embedded source named {}", requested);
            held->result.content = held->error.data();
            held->result.content_length = held->error.size();
        }
        held->result.source_name = held->name.data();
        held->result.source_name_length = held->name.size();
        // Gives ReleaseInclude the way back from the bare result to the Held object it must
        // delete.
        held->result.user_data = held;
        return &held->result;
    }
    void ReleaseInclude(shaderc_include_result* data) override { delete static_cast<Held*>(data->user_data); }
};

// Returns null if shaderc could not be initialised. Threads that arrive together wait for one
// initialisation, and an invalid compiler is not tried again: later calls return null too.
const shaderc::Compiler* shader_compiler() {
    static std::once_flag once;
    static std::unique_ptr<shaderc::Compiler> compiler;
    std::call_once(once, [] {
        auto c = std::make_unique<shaderc::Compiler>();
        if (c->IsValid()) compiler = std::move(c);
    });
    return compiler.get();
}

// --- reflection

struct Reflection {
    // The ids used as keys here and below are SPIR-V result ids. Names and decorations come before
    // the types and variables they refer to, so they are stored as met and looked up after
    // parsing.
    std::map<std::uint32_t, std::string> names;
    std::map<std::uint32_t, std::uint32_t> binding, set;
    std::map<std::uint32_t, bool> block, buffer_block, non_writable, non_readable;
    // Key is the struct's id and the member's index, value the member's byte offset.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> member_offset;
    std::map<std::uint32_t, std::map<std::uint32_t, bool>> member_non_writable, member_non_readable;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pointers;  // id -> (class, pointee)
    std::map<std::uint32_t, std::vector<std::uint32_t>> structs;
    std::map<std::uint32_t, std::uint32_t> scalar_bytes;                           // int/float
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> vectors;      // id -> (component, count)
    struct Variable {
        std::uint32_t id, type, storage;
    };
    std::vector<Variable> variables;
    // Counts only compute entry points called main; build_kernel insists on exactly one.
    std::uint32_t main_entry_points = 0;
    // Stays at 1, 1, 1 when the module carries no LocalSize mode.
    std::array<std::uint32_t, 3> local_size{1, 1, 1};
};

// Unpacks a SPIR-V string, four characters to a word with the first in the lowest byte: 0x6E69616D
// gives "main". Stops at the zero byte or after count words, whichever comes first.
std::string literal_string(const std::uint32_t* words, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) {
            char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
            if (c == 0) return s;
            s.push_back(c);
        }
    return s;
}

// Called by the parser once per instruction, with user pointing at the Reflection to fill. Word 0
// holds opcode and length, so operands start at w[1]. The length checks keep short instructions
// from being read past their end, and returning success throughout lets the parse run on to the
// last instruction.
spv_result_t on_instruction(void* user, const spv_parsed_instruction_t* inst) {
    auto& r = *static_cast<Reflection*>(user);
    const std::uint32_t* w = inst->words;
    const std::size_t n = inst->num_words;
    switch (static_cast<spv::Op>(inst->opcode)) {
        case spv::OpName:
            if (n >= 3) r.names[w[1]] = literal_string(w + 2, n - 2);
            break;
        case spv::OpEntryPoint:
            // The entry point's name is followed by its interface ids; literal_string ends at the
            // terminating zero, so those ids never leak into the comparison.
            if (n >= 4 && w[1] == spv::ExecutionModelGLCompute && literal_string(w + 3, n - 3) == "main")
                ++r.main_entry_points;
            break;
        case spv::OpExecutionMode:
            if (n >= 6 && w[2] == spv::ExecutionModeLocalSize) r.local_size = {w[3], w[4], w[5]};
            break;
        case spv::OpDecorate:
            if (n >= 3) {
                switch (static_cast<spv::Decoration>(w[2])) {
                    case spv::DecorationBinding: if (n >= 4) r.binding[w[1]] = w[3]; break;
                    case spv::DecorationDescriptorSet: if (n >= 4) r.set[w[1]] = w[3]; break;
                    case spv::DecorationBlock: r.block[w[1]] = true; break;
                    case spv::DecorationBufferBlock: r.buffer_block[w[1]] = true; break;
                    case spv::DecorationNonWritable: r.non_writable[w[1]] = true; break;
                    case spv::DecorationNonReadable: r.non_readable[w[1]] = true; break;
                    default: break;
                }
            }
            break;
        case spv::OpMemberDecorate:
            if (n >= 4) {
                switch (static_cast<spv::Decoration>(w[3])) {
                    case spv::DecorationOffset: if (n >= 5) r.member_offset[{w[1], w[2]}] = w[4]; break;
                    case spv::DecorationNonWritable: r.member_non_writable[w[1]][w[2]] = true; break;
                    case spv::DecorationNonReadable: r.member_non_readable[w[1]][w[2]] = true; break;
                    default: break;
                }
            }
            break;
        case spv::OpTypeInt:
        case spv::OpTypeFloat:
            // SPIR-V gives the width in bits: 32 is stored as 4 bytes.
            if (n >= 3) r.scalar_bytes[w[1]] = w[2] / 8;
            break;
        case spv::OpTypeVector:
            if (n >= 4) r.vectors[w[1]] = {w[2], w[3]};
            break;
        case spv::OpTypeStruct:
            // Words from 2 onwards are the member type ids in declaration order, so a position in
            // this vector is the member index used by the decorations.
            r.structs[w[1]] = std::vector<std::uint32_t>(w + 2, w + n);
            break;
        case spv::OpTypePointer:
            if (n >= 4) r.pointers[w[1]] = {w[2], w[3]};
            break;
        case spv::OpVariable:
            // OpVariable has its type before its own id, hence w[2] ahead of w[1] to fit the order
            // id, type, storage.
            if (n >= 4) r.variables.push_back({w[2], w[1], w[3]});
            break;
        default:
            break;
    }
    return SPV_SUCCESS;
}

// Computes a size recursively: a vector is component size times count, a struct ends where its
// furthest member ends. A vec3 of floats at offset 0 and a float at 12 give max(12, 12 + 4) = 16.
// There is no rounding up at the tail, and a type that is not a scalar, vector or struct counts as
// 0.
std::uint32_t type_bytes(const Reflection& r, std::uint32_t type) {
    if (auto it = r.scalar_bytes.find(type); it != r.scalar_bytes.end()) return it->second;
    if (auto it = r.vectors.find(type); it != r.vectors.end()) return type_bytes(r, it->second.first) * it->second.second;
    if (auto it = r.structs.find(type); it != r.structs.end()) {
        std::uint32_t size = 0;
        for (std::uint32_t m = 0; m < it->second.size(); ++m) {
            auto off = r.member_offset.find({type, m});
            // A member without an Offset decoration is placed right after the furthest end found
            // so far.
            std::uint32_t at = off == r.member_offset.end() ? size : off->second;
            size = std::max(size, at + type_bytes(r, it->second[m]));
        }
        return size;
    }
    return 0;
}

// Every member of the block carries the decoration (or the variable does).
bool all_members(const std::map<std::uint32_t, std::map<std::uint32_t, bool>>& decorated,
                 const Reflection& r, std::uint32_t block) {
    auto members = r.structs.find(block);
    auto marks = decorated.find(block);
    // An unknown or empty struct, or one without any mark, counts as undecorated. In a block of
    // two members with only member 0 marked, the loop below fails at member 1.
    if (members == r.structs.end() || members->second.empty() || marks == decorated.end()) return false;
    for (std::uint32_t m = 0; m < members->second.size(); ++m)
        if (!marks->second.count(m)) return false;
    return true;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references returned
// here and by spec() stay valid.
const std::array<KernelSpec, KERNEL_COUNT>& kernel_table() {
    static const std::array<KernelSpec, KERNEL_COUNT> table = make_table();
    return table;
}

// at() throws std::out_of_range for an enum value beyond the last row instead of reading past the
// table.
const KernelSpec& spec(Kernel k) { return kernel_table().at(static_cast<std::size_t>(k)); }

// Exact, case-sensitive match by linear search; the first file with the name wins, and nullopt
// means there is none.
std::optional<std::string_view> embedded_source(std::string_view file_name) {
    for (std::size_t i = 0; i < embedded::file_count; ++i)
        if (embedded::files[i].name == file_name) return embedded::files[i].text;
    return std::nullopt;
}

std::vector<std::string_view> embedded_files() {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < embedded::file_count; ++i) out.push_back(embedded::files[i].name);
    return out;
}

std::uint32_t ModuleLayout::storage_buffers() const {
    return static_cast<std::uint32_t>(std::count_if(bindings.begin(), bindings.end(), [](const DeclaredBinding& b) {
        return b.type == vk::DescriptorType::eStorageBuffer;
    }));
}

// The result points into bindings, so it is good only until that vector changes; null means the
// number is not declared.
const DeclaredBinding* ModuleLayout::find(std::uint32_t binding) const {
    for (const auto& b : bindings)
        if (b.binding == binding) return &b;
    return nullptr;
}

// Parses the module, then follows each variable from its pointer type to the block it points at.
// Push constants set a byte count, buffers become one DeclaredBinding each, and other variables
// are passed over. An unparsable module or a descriptor set other than 0 is an error.
tl::expected<ModuleLayout, ScorerError> reflect(std::span<const std::uint32_t> spirv) {
    Reflection r;
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_2);
    spv_diagnostic diagnostic = nullptr;
    spv_result_t result = spvBinaryParse(context, &r, spirv.data(), spirv.size(), nullptr, on_instruction, &diagnostic);
    // The message is copied out first because destroying the diagnostic frees it.
    std::string problem = diagnostic && diagnostic->error ? diagnostic->error : "";
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    if (result != SPV_SUCCESS)
        return tl::unexpected(ScorerError::shader(fmt::format("the compiled module does not parse: {}", problem)));

    ModuleLayout layout;
    layout.main_entry_points = r.main_entry_points;
    layout.local_size = r.local_size;
    for (const auto& v : r.variables) {
        auto pointer = r.pointers.find(v.type);
        if (pointer == r.pointers.end()) continue;
        const std::uint32_t block = pointer->second.second;
        if (v.storage == spv::StorageClassPushConstant) {
            // Takes the largest block if several variables use push constants, so the range covers
            // each of them.
            layout.push_constant_bytes = std::max(layout.push_constant_bytes, type_bytes(r, block));
            continue;
        }
        if (v.storage != spv::StorageClassStorageBuffer && v.storage != spv::StorageClassUniform) continue;
        auto binding = r.binding.find(v.id);
        if (binding == r.binding.end()) continue;
        auto set = r.set.find(v.id);
        // A missing set decoration is accepted as set 0, the only set build_kernel creates a
        // layout for.
        if (set != r.set.end() && set->second != 0)
            return tl::unexpected(ScorerError::shader(fmt::format("binding {} is in set {}, not 0", binding->second, set->second)));
        DeclaredBinding d;
        d.binding = binding->second;
        // Storage buffers come in two encodings: their own storage class, or the older Uniform
        // class with a BufferBlock decoration on the struct. Uniform without that decoration is a
        // uniform buffer.
        const bool storage = v.storage == spv::StorageClassStorageBuffer || r.buffer_block.count(block);
        d.type = storage ? vk::DescriptorType::eStorageBuffer : vk::DescriptorType::eUniformBuffer;
        // Access is assumed unless ruled out, either on the variable itself or on every member of
        // its block; marking only some members leaves the buffer readable.
        d.reads = !(r.non_readable.count(v.id) || all_members(r.member_non_readable, r, block));
        // A uniform buffer is never reported as written, whatever its decorations say.
        d.writes = storage && !(r.non_writable.count(v.id) || all_members(r.member_non_writable, r, block));
        if (auto name = r.names.find(block); name != r.names.end()) d.name = name->second;
        layout.bindings.push_back(std::move(d));
    }
    // Variables arrive in module order; sorting by number makes the layout independent of
    // declaration order in the shader.
    std::sort(layout.bindings.begin(), layout.bindings.end(),
              [](const DeclaredBinding& a, const DeclaredBinding& b) { return a.binding < b.binding; });
    return layout;
}

// Compiles one compute shader with entry point main. shader_name is only the label under which
// shaderc reports errors; the text comes from source, with includes resolved among the embedded
// files.
tl::expected<std::vector<std::uint32_t>, ScorerError> compile_spirv(std::string_view source,
                                                                    std::string_view shader_name,
                                                                    const Defines& defines) {
    const shaderc::Compiler* compiler = shader_compiler();
    if (!compiler) return tl::unexpected(ScorerError::shader("shaderc unavailable"));
    shaderc::CompileOptions options;
    // reflect() parses for the same Vulkan 1.2 environment, so the two have to be changed
    // together.
    options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
    options.SetTargetSpirv(shaderc_spirv_version_1_4);
    // Defined for every shader, ahead of the caller's own defines, so sources can rely on it
    // without a table entry.
    options.AddMacroDefinition("MAX_CLIP_POINTS", decimal(MAX_CLIP_POINTS));
    for (const auto& [name, value] : defines) options.AddMacroDefinition(name, value);
    options.SetIncluder(std::make_unique<EmbeddedIncluder>());
    // A string_view need not end in a zero byte, which c_str() below has to provide.
    const std::string name(shader_name);
    auto result = compiler->CompileGlslToSpv(source.data(), source.size(), shaderc_compute_shader, name.c_str(),
                                             "main", options);
    if (result.GetCompilationStatus() != shaderc_compilation_status_success) {
        // Compiler messages span lines: trailing blanks and newlines are cut and inner newlines
        // become spaces, leaving a single line for the error.
        std::string message = result.GetErrorMessage();
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        for (auto& c : message)
            if (c == '\n') c = ' ';
        return tl::unexpected(ScorerError::shader(message));
    }
    return std::vector<std::uint32_t>(result.cbegin(), result.cend());
}

// Creates the set layout first, since the pipeline is built against it, and returns both with the
// reflected layout. spirv is only borrowed, so the caller's words must stay alive during the call.
tl::expected<CompiledKernel, ScorerError> build_kernel(const std::shared_ptr<gpu::Device>& device, std::string name,
                                                       std::span<const std::uint32_t> spirv, ModuleLayout layout) {
    // Both zero and several main entry points end up here.
    if (layout.main_entry_points != 1) return tl::unexpected(ScorerError::shader("no main"));
    std::vector<gpu::Binding> bindings;
    // Each binding gets one descriptor, with number and type taken from reflection rather than
    // from a hand-kept list.
    for (const auto& b : layout.bindings) bindings.push_back({b.binding, b.type, 1});
    auto set_layout = gpu::DescriptorSetLayout::create(device, bindings);
    if (!set_layout) return tl::unexpected(ScorerError::from(set_layout.error(), name));
    gpu::ComputePipelineDesc desc;
    desc.spirv = spirv;
    desc.set_layouts = {*set_layout};
    desc.push_constant_bytes = layout.push_constant_bytes;
    desc.what = name;
    auto pipeline = gpu::ComputePipeline::create(device, desc);
    if (!pipeline) return tl::unexpected(ScorerError::from(pipeline.error(), name));
    // name and set_layout are moved only now; the description and the error paths above still
    // needed them.
    return CompiledKernel{std::move(name), std::move(*pipeline), std::move(*set_layout), std::move(layout)};
}

tl::expected<CompiledKernel, ScorerError> compile_pipeline(const std::shared_ptr<gpu::Device>& device,
                                                           std::string_view source, std::string_view shader_name,
                                                           const Defines& defines) {
    auto spirv = compile_spirv(source, shader_name, defines);
    if (!spirv) return tl::unexpected(spirv.error());
    auto layout = reflect(*spirv);
    if (!layout) return tl::unexpected(layout.error());
    std::string name(shader_name);
    // Drops the suffix so "clip.comp" is reported as "clip"; a name that is only ".comp" is left
    // whole rather than becoming empty.
    if (name.size() > 5 && name.ends_with(".comp")) name.resize(name.size() - 5);
    return build_kernel(device, std::move(name), *spirv, std::move(*layout));
}

// Finds the text by the row's source but labels the compile with the row's name, so an error in
// clip_resident is not mistaken for one in clip, though both come from clip.comp.
tl::expected<std::vector<std::uint32_t>, ScorerError> kernel_spirv(Kernel k) {
    const KernelSpec& s = spec(k);
    const std::string file = std::string(s.source) + ".comp";
    auto text = embedded_source(file);
    if (!text) return tl::unexpected(ScorerError::shader(fmt::format("no embedded source named {}", file)));
    return compile_spirv(*text, std::string(s.name) + ".comp", s.defines);
}

// Stops at the first step that fails and passes its error on; no Vulkan object is created before
// the shader has compiled and reflected.
tl::expected<CompiledKernel, ScorerError> compile_kernel(const std::shared_ptr<gpu::Device>& device, Kernel k) {
    auto spirv = kernel_spirv(k);
    if (!spirv) return tl::unexpected(spirv.error());
    auto layout = reflect(*spirv);
    if (!layout) return tl::unexpected(layout.error());
    return build_kernel(device, std::string(spec(k).name), *spirv, std::move(*layout));
}

}  // namespace tandrel::score_gpu
