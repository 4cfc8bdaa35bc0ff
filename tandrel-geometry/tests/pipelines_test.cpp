// The embedded kernels compile on the host, and each module declares the bindings, access,
// push constants and local size its level run binds.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tandrel-geometry/pipelines.hpp"
#include "tandrel-geometry/score_gpu.hpp"

using namespace tandrel;
using namespace tandrel::score_gpu;

namespace {

// ASSERT macros return from a void function, so they cannot be used here; EXPECT records the error
// text and an empty layout goes back instead. The caller then carries on, and its own checks on
// entry points or bindings fail too, without an empty result being dereferenced.
ModuleLayout layout_of(Kernel k) {
    auto spirv = kernel_spirv(k);
    EXPECT_TRUE(spirv) << (spirv ? "" : spirv.error().text());
    if (!spirv) return {};
    auto layout = reflect(*spirv);
    EXPECT_TRUE(layout) << (layout ? "" : layout.error().text());
    return layout ? *layout : ModuleLayout{};
}

// Binding numbers and access: 'r' read only, 'w' write only, 'b' both.
std::string access_map(const ModuleLayout& l) {
    std::string out;
    // Bindings are written in the order the layout lists them, each as number, letter and a space.
    // The space follows the last one too, which is why the expected strings end in one: three
    // bindings with only the third written give "0r 1r 2w ". A binding that is neither read nor
    // written would also show as 'r'.
    for (const auto& b : l.bindings) {
        out += std::to_string(b.binding);
        out += b.reads && b.writes ? 'b' : (b.writes ? 'w' : 'r');
        out += ' ';
    }
    return out;
}

}  // namespace

// The map counts distinct source names while the table size counts pipelines, so 33 against 24
// means nine pipelines reuse a source that another one already has. Both numbers must be updated
// when a kernel is added with a new source.
TEST(Pipelines, TableHoldsThirtyThreePipelinesOfTwentyFourSources) {
    std::map<std::string, int> sources;
    for (const auto& s : kernel_table()) sources[std::string(s.source)]++;
    EXPECT_EQ(kernel_table().size(), 33u);
    EXPECT_EQ(sources.size(), 24u);
    // The table holds source names without an extension, so ".comp" is added for the lookup.
    for (const auto& [name, uses] : sources) EXPECT_TRUE(embedded_source(name + ".comp")) << name;
    EXPECT_TRUE(embedded_source("common.glsl"));
    // An unknown name must give an empty result that the caller can test.
    EXPECT_FALSE(embedded_source("missing.comp"));
}

TEST(Pipelines, EverySourceCompilesWithItsLocalSize) {
    for (const auto& s : kernel_table()) {
        SCOPED_TRACE(std::string(s.name));
        ModuleLayout l = layout_of(s.kernel);
        EXPECT_EQ(l.main_entry_points, 1u);
        // Only the x size differs between kernels and comes from the table; y must stay 1.
        EXPECT_EQ(l.local_size[0], s.local_size);
        EXPECT_EQ(l.local_size[1], 1u);
        // This also catches the empty layout that layout_of returns after a failure.
        EXPECT_FALSE(l.bindings.empty());
    }
}

TEST(Pipelines, ModulesDeclareTheBindingTables) {
    struct Case {
        Kernel kernel;
        const char* bindings;
        std::uint32_t push;
    };
    // Each row holds the kernel, the exact access_map string and the push constant size in bytes.
    // Variants differ by a few bindings: score_derive_escalated adds 24 to score_derive, and
    // score_derive_large adds 14 to 19 and 26. Changing a buffer's access in a shader, say from
    // read to read and write, turns 'r' into 'b' and fails its row.
    const Case cases[] = {
        {Kernel::score_derive, "0r 1r 2r 3r 4r 5r 6w 7w 8w 9r 10r 11w 12r 13r 20r 21r 22r 23r 25r ", 28},
        {Kernel::score_derive_escalated, "0r 1r 2r 3r 4r 5r 6w 7w 8w 9r 10r 11w 12r 13r 20r 21r 22r 23r 24r 25r ", 28},
        {Kernel::score_derive_large,
         "0r 1r 2r 3r 4r 5r 6w 7w 8w 9r 10r 11w 12r 13r 14b 15b 16r 17b 18r 19b 20r 21r 22r 23r 25r 26b ", 28},
        {Kernel::score_derive_escalated_large,
         "0r 1r 2r 3r 4r 5r 6w 7w 8w 9r 10r 11w 12r 13r 14b 15b 16r 17b 18r 19b 20r 21r 22r 23r 24r 25r 26b ", 28},
        {Kernel::refused_list, "0r 1r 2w ", 0},
        {Kernel::refused_scatter, "1r 2r 3r 4w 5b ", 0},
        {Kernel::large_batches, "0r 1w 2b ", 0},
        {Kernel::escalate_mark, "0r 1r 2r 3r 4r 5r 6r 7b 8w ", 0},
        {Kernel::ranked_compact, "0r 1r 2r 3r 4w 5w 6w ", 0},
        {Kernel::section, "0r 1r 2r 3r 4r 5r 6w 7b 8r 9r 10r 11r 12b 13b 15r 16r 17r 18r 19r 20r 21r 22r 23r 24r 26b 27r ", 16},
        {Kernel::section_rest, "0r 1r 2r 3r 4r 5r 6w 7b 8r 9r 10r 11r 12b 13b 15r 16r 17r 18r 19r 20r 21r 22r 23r 24r 26b 27r ", 16},
        {Kernel::section_escalate,
         "0r 1r 2r 3r 4r 5r 6w 7b 8r 9r 10r 11r 12b 13b 15r 16r 17r 18r 19r 20r 21r 22r 23r 24r 25r 26b 27r ", 16},
        {Kernel::region_buried, "0r 1r 2r 3r 4r 5r 6r 7r 9w ", 0},
        {Kernel::region_buried_packed, "0r 1r 2r 3r 4r 5r 6r 7r 8r 9w ", 0},
        {Kernel::scan_blocks, "0r 1w 2w 3r ", 0},
        {Kernel::scan_totals, "0b 1w 2r ", 4},
        {Kernel::scan_add, "0b 1r 2r ", 0},
        {Kernel::clip, "0r 1r 2r 3w 4w 7r ", 12},
        {Kernel::clip_resident, "0r 1r 2r 3w 4w 5r 6r 7r ", 12},
        {Kernel::clip_owner, "0r 1r 2w ", 0},
        {Kernel::cull, "0r 1r 2r 3r 4r 5r 6r 7r 8r 9w ", 4},
        {Kernel::pack_count, "0r 1r 2r 3w 4w 5w 6b 7r ", 4},
        {Kernel::pack_write, "0r 1r 2r 3r 4r 5r 6r 7r 8r 9w 10w 11w 12r 14r ", 12},
        {Kernel::pack_write_resident, "0r 1r 2r 3r 4r 5r 6r 7r 8r 9w 10w 11w 12r 13r 14r ", 12},
        {Kernel::level_items, "0r 1r 2r 3w 4w ", 0},
        {Kernel::cull_children, "0r 1r 2r 3r 4r 5r 6r 7r 8r 9r 10r 11w ", 0},
        {Kernel::compact_live, "0r 1r 2r 3r 4w ", 0},
        {Kernel::next_level, "0r 1r 2r 3r 4r 5w ", 0},
        {Kernel::child_ranges, "0r 1r 2r 3w ", 0},
        {Kernel::child_boxes, "0r 1r 2r 3r 4w ", 0},
        {Kernel::child_keep, "0r 1r 2r 3w 4r 5r ", 4},
        {Kernel::child_gather, "0r 1r 2r 3r 4w 5w 6r 7r 8w 9w 10r 11w ", 0},
        {Kernel::level_counts, "0r 1r 2r 3w 4w 5w 6w 7w 8b ", 4},
    };
    // A kernel added to the table without a row above fails here, so the bindings cannot go
    // unchecked by omission.
    EXPECT_EQ(std::size(cases), kernel_table().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(spec(c.kernel).name));
        ModuleLayout l = layout_of(c.kernel);
        EXPECT_EQ(access_map(l), c.bindings);
        EXPECT_EQ(l.push_constant_bytes, c.push);
    }
    // The widest stages: 27 storage buffers.
    EXPECT_EQ(layout_of(Kernel::score_derive_escalated_large).storage_buffers(), 27u);
    // The numbers here run from 0 to 27 with 14 left out, whereas score_derive_escalated_large
    // fills 0 to 26 without a gap; both come to 27 buffers.
    EXPECT_EQ(layout_of(Kernel::section_escalate).storage_buffers(), 27u);
}

TEST(Pipelines, SectionRefusesEscalationWithoutBuriedTest) {
    auto text = embedded_source("section.comp");
    ASSERT_TRUE(text);
    // SECTION_BURIED is deliberately absent from the defines, so the source has to stop the
    // compilation with its own message.
    auto spirv = compile_spirv(*text, "section.comp", {{"SECTION_ESCALATE", "1"}, {"COUNT_IN_BUFFER", "1"}});
    // These are fatal checks because the lines after them read the error, which exists only when
    // compilation failed.
    ASSERT_FALSE(spirv);
    ASSERT_TRUE(spirv.error().is_shader());
    std::string message = spirv.error().text();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("compiling the GPU scoring shader: ", 0), 0u) << message;
    // The preprocessor re-spaces the tokens of the message around the colon.
    EXPECT_NE(message.find("SECTION_ESCALATE needs SECTION_BURIED"), std::string::npos) << message;
    // This is the part of the message after the colon, searched for separately so that the spacing
    // around the colon does not matter.
    EXPECT_NE(message.find("it cannot tell a region the build declared a leaf from one a structural plane divided"),
              std::string::npos)
        << message;
}

TEST(Pipelines, CompileErrorsAndMissingMainAreShaderErrors) {
    // The version, local size and main are all valid, so the undeclared nope() is the one thing
    // left to fail.
    auto broken = compile_spirv("#version 450\nlayout(local_size_x = 1) in;\nvoid main() { nope(); }\n", "broken.comp", {});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is_shader());
    // The name given to compile_spirv must appear in the text, and the text must be a single line
    // even though compiler logs usually end in a newline.
    EXPECT_NE(broken.error().text().find("broken.comp"), std::string::npos) << broken.error().text();
    EXPECT_EQ(broken.error().text().find('\n'), std::string::npos);
}

// Each kind of error brings its own prefix, and the shader one is the prefix that the section test
// above looks for. For a batch that is too large, the needed size comes first and the allowed size
// second.
TEST(ScorerErrorText, Variants) {
    EXPECT_EQ(ScorerError::shader("shaderc unavailable").text(), "compiling the GPU scoring shader: shaderc unavailable");
    EXPECT_EQ(ScorerError::vulkan("x").text(), "Vulkan: x");
    EXPECT_EQ(ScorerError::batch_too_large(300, 128).text(), "batch needs 300 bytes, device allows 128 per storage buffer");
}
