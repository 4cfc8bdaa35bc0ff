/*
 * Checks the alias model reader and the helpers on a parsed model, partly on byte streams built
 * here and partly on files from a corpus. The synthetic streams start with header(), whose counts
 * say how many records must follow; skins, texture coordinates, triangles and frames are then
 * appended in that order, since the reader takes fields in sequence. Streams that must fail go
 * through error_of(), which hands back the error for comparison. The corpus tests read whole files
 * and cut one short at many lengths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "corpus.hpp"
#include "mornet/mdl.hpp"

using namespace mornet;
using mdl::MdlError;

namespace {

// Builds model files field by field.
struct Bytes {
    std::vector<std::uint8_t> b;
    // Writes the low byte first whatever the host order: 1048577, which is 0x00100001, becomes 01
    // 00 10 00.
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Bytes& f32(float v) {
        std::uint32_t u;
        // Copies the bit pattern, because a cast would convert the number instead; 2.0f goes out
        // as 00 00 00 40.
        std::memcpy(&u, &v, 4);
        return u32(u);
    }
    Bytes& raw(std::initializer_list<std::uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    Bytes& fill(std::size_t n, std::uint8_t v = 0) {
        b.insert(b.end(), n, v);
        return *this;
    }
    Bytes& name(const char* s) {
        // The field is 16 bytes wide, zero padded. s may hold at most 16 characters, since 16 - n
        // is unsigned and would wrap to a huge fill.
        std::size_t n = std::strlen(s);
        b.insert(b.end(), s, s + n);
        return fill(16 - n);
    }
};

// Initialisers are positional, in file order. The unsigned type lets a test pass 0xffffffff where
// the reader sees -1.
struct Counts {
    std::uint32_t skins = 0, w = 0, h = 0, verts = 0, tris = 0, frames = 0;
};

// Produces 84 bytes. The three translate values differ, so a mixed-up axis shows in the decoded
// positions.
Bytes header(Counts c) {
    Bytes m;
    m.raw({'I', 'D', 'P', 'O'}).i32(6);
    m.f32(2).f32(2).f32(2);     // scale
    m.f32(-1).f32(0).f32(1);    // translate
    m.f32(10);                  // radius
    m.f32(0).f32(0).f32(24);    // eye
    m.u32(c.skins).u32(c.w).u32(c.h).u32(c.verts).u32(c.tris).u32(c.frames);
    m.i32(0).i32(7).i32(0);     // sync, flags, size
    return m;
}

MdlError error_of(const std::vector<std::uint8_t>& b) {
    auto r = mdl::read(b);
    // EXPECT is needed here, as gtest's ASSERT macros return without a value. An unexpected
    // success gives a default error, so error() isn't called on a good result.
    EXPECT_FALSE(r.has_value());
    return r ? MdlError{} : r.error();
}

// Appends 24 bytes plus 4 for each vertex. The type word before a single frame is left to the
// caller, because frames inside a group have none of their own.
void frame(Bytes& m, const char* name, std::uint32_t verts, std::uint8_t normal = 3) {
    m.fill(8).name(name);
    for (std::uint32_t i = 0; i < verts; ++i) m.raw({1, 2, 3, normal});
}

}  // namespace

TEST(AliasModel, TruncationAndHeaderErrors) {
    auto e = error_of({});
    EXPECT_EQ(e.message(), "truncated reading magic: wanted 4 bytes, 0 left");
    EXPECT_EQ(error_of({'I', 'D', 'P', 'O'}).message(), "truncated reading version: wanted 4 bytes, 0 left");
    Bytes b;
    b.raw({'I', 'D', 'P', 'O'}).i32(6).raw({0, 0, 0, 0, 0});
    EXPECT_EQ(error_of(b.b).message(), "truncated reading scale: wanted 4 bytes, 1 left");
    EXPECT_EQ(error_of({'I', 'D', 'P', 'Q', 6, 0, 0, 0}).message(),
              "not an alias model: magic [73, 68, 80, 81], wanted IDPO");
    EXPECT_EQ(error_of({'I', 'D', 'P', 'O', 7, 0, 0, 0}).message(), "alias model version 7, wanted 6");

    auto over = header({0, 0, 0, 1048577, 0, 0});
    EXPECT_EQ(error_of(over.b).message(), "vertex count is 1048577, and a count must be 0 to 1048576");
    auto neg = header({0xffffffffu, 0, 0, 0, 0, 0});
    EXPECT_EQ(error_of(neg.b).message(), "skin count is -1, and a count must be 0 to 1048576");
    // The limit itself passes the header; the data then runs out.
    auto limit = header({0, 0, 0, 1048576, 0, 0});
    EXPECT_EQ(error_of(limit.b).message(), "truncated reading texcoord seam: wanted 4 bytes, 0 left");
    // Huge skins are checked against the bytes left before anything is copied.
    auto big = header({1, 1048576, 1048576, 0, 0, 0});
    // The zero word marks a single skin. 1048576 * 1048576 is 2^40, so the size must be worked out
    // in 64 bits; in 32 it would wrap to 0 and pass the check.
    big.i32(0).fill(10);
    EXPECT_EQ(error_of(big.b).message(), "truncated reading skin pixels: wanted 1099511627776 bytes, 10 left");
}

TEST(AliasModel, ReadsSkinsGroupsTrianglesAndFrames) {
    // Two skin records of 2x1 pixels, two vertices, one triangle, two frame records. Groups unfold
    // on reading: 1 + 3 pictures make four skins and 1 + 4 poses make five frames.
    auto m = header({2, 2, 1, 2, 1, 2});
    m.i32(0).raw({1, 2});                                  // single skin
    m.i32(1).u32(3).f32(0.1f).f32(0.1f).f32(0.1f);         // group of three pictures
    m.raw({3, 4, 5, 6, 7, 8});
    m.i32(1).i32(0).i32(0).i32(0).i32(1).i32(1);           // tex coords
    m.i32(0).i32(0).i32(1).i32(1);                         // triangle
    m.i32(0);
    frame(m, "stand1", 2, 161);
    // One interval follows per frame of the group. The first is -1, which isn't usable, so the
    // group gets 0.1.
    m.i32(1).u32(4).fill(8).f32(-1).f32(0.2f).f32(0.2f).f32(0.2f);
    for (const char* n : {"fly1", "fly2", "fly3", "fly4"}) frame(m, n, 2, 162);
    m.raw({'Q', 'M', 'E', 'X', 1, 2, 3});                  // trailing editor block ignored
    auto r = mdl::read(m.b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->skins.size(), 4u);
    EXPECT_EQ(r->skins[3], (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(r->frames.size(), 5u);
    ASSERT_EQ(r->groups.size(), 2u);
    EXPECT_EQ(r->groups[1], (mdl::FrameRange{1, 5}));
    EXPECT_EQ(r->intervals, (std::vector<float>{0.1f, 0.1f}));
    EXPECT_EQ(r->frames[0].vertices[0].normal, 161);
    // Normal 161 is kept, but 162 is out of range and becomes 0 rather than an error.
    EXPECT_EQ(r->frames[1].vertices[0].normal, 0);
    // Packed bytes 1, 2, 3 times scale 2 plus translate -1, 0, 1 give 1, 4, 7.
    EXPECT_EQ(r->frames[0].vertices[0].position, (std::array<float, 3>{1, 4, 7}));
    EXPECT_TRUE(r->tex_coords[0].seam);
    EXPECT_EQ(r->flags, 7);
    EXPECT_EQ(r->eye_position[2], 24.0f);
}

TEST(AliasModel, IndexAndGroupEdgeCases) {
    // With two vertices the valid indexes are 0 and 1, so 2 is the first one too high. The 24 zero
    // bytes are two texture coordinates of 12 bytes each.
    for (std::int32_t bad : {2, -1}) {
        auto m = header({0, 0, 0, 2, 1, 0});
        m.fill(24).i32(1).i32(0).i32(bad).i32(1);
        auto e = error_of(m.b);
        EXPECT_EQ(e.kind, MdlError::Kind::BadCount);
        EXPECT_EQ(e.field, "triangle vertex index");
        EXPECT_EQ(e.value, bad);
    }
    // A positive first interval is kept; a NaN, and an empty group, give 0.1.
    struct Case { std::uint32_t size; float first; float want; };
    for (auto c : std::vector<Case>{{1, 0.25f, 0.25f}, {1, NAN, 0.1f}, {0, 0, 0.1f}}) {
        auto m = header({0, 0, 0, 0, 0, 1});
        m.i32(1).u32(c.size).fill(8);
        if (c.size) m.f32(c.first);
        // With no vertices a frame is just its 24 bytes. For size 0 nothing is appended, yet the
        // group is still recorded, as the range 0 to 0.
        for (std::uint32_t i = 0; i < c.size; ++i) frame(m, "a", 0);
        auto r = mdl::read(m.b);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->intervals[0], c.want);
        EXPECT_EQ(r->groups[0], (mdl::FrameRange{0, c.size}));
    }
    // Names: 16 bytes with no zero are kept whole; Latin-1 bytes become their characters.
    auto m = header({0, 0, 0, 0, 0, 2});
    m.i32(0).fill(8).raw({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'});
    m.i32(0).fill(8).raw({'c', 'a', 'f', 0xE9, 0}).fill(11);
    auto r = mdl::read(m.b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frames[0].name, "abcdefghijklmnop");
    EXPECT_EQ(r->frames[1].name, "caf\xC3\xA9");
    // A frame vertex short: the field is named.
    auto s = header({0, 0, 0, 2, 0, 1});
    s.fill(24).i32(0).fill(24).raw({1, 2, 3, 4, 5});
    EXPECT_EQ(error_of(s.b).message(), "truncated reading frame vertex: wanted 4 bytes, 1 left");
}

TEST(AliasModel, TexcoordsFrameSequenceFlameAndShade) {
    mdl::AliasModel m;
    m.skin_width = 64;
    m.skin_height = 32;
    m.tex_coords = {{10, 4, true}, {20, 8, false}, {30, 16, true}};
    auto back = m.texcoords({{0, 1, 2}, false});
    // On a back-facing triangle a seam vertex moves by half the skin width: 10 + 32 + 0.5 = 42.5
    // of 64. Vertex 1 isn't on the seam and stays at 20.5.
    EXPECT_FLOAT_EQ(back[0][0], (10 + 32 + 0.5f) / 64);
    EXPECT_FLOAT_EQ(back[1][0], 20.5f / 64);
    EXPECT_FLOAT_EQ(back[0][1], 4.5f / 32);
    auto front = m.texcoords({{0, 1, 2}, true});
    EXPECT_FLOAT_EQ(front[0][0], 10.5f / 64);

    for (int i = 1; i <= 9; ++i) m.frames.push_back({"stand" + std::to_string(i), {}});
    for (int i = 1; i <= 6; ++i) m.frames.push_back({"walk" + std::to_string(i), {}});
    m.frames.push_back({"12", {}});
    m.frames.push_back({"7", {}});
    // Asking from the middle still gives the whole run, end excluded. Names of digits alone have
    // an empty stem, so "12" and "7" form one run, and an index past the 17 frames gives an empty
    // range.
    EXPECT_EQ(m.frame_sequence(4), (mdl::FrameRange{0, 9}));
    EXPECT_EQ(m.frame_sequence(9), (mdl::FrameRange{9, 15}));
    EXPECT_EQ(m.frame_sequence(15), (mdl::FrameRange{15, 17}));
    EXPECT_EQ(m.frame_sequence(40), (mdl::FrameRange{40, 40}));

    EXPECT_FALSE(mdl::not_flame_model("PROGS\\FLAME2.MDL"));
    EXPECT_FALSE(mdl::not_flame_model("progs/h2stuff/newfire.mdl"));
    EXPECT_TRUE(mdl::not_flame_model("progs/flame3.mdl"));
    EXPECT_TRUE(mdl::not_flame_model(""));

    auto white = mdl::shade({1, 1, 1});
    for (float c : white) EXPECT_NEAR(c, 0.48f, 1e-6f);
    auto red = mdl::shade({1, 0, 0});
    EXPECT_NEAR(red[0], 1.3148437f, 1e-5f);
    EXPECT_EQ(red[1], 0.0f);
}

TEST(AliasModelCorpus, EveryModelReads) {
    REQUIRE_CORPUS(corpus);
    auto files = testsupport::files_with_extension(corpus / "engine-base" / "id1" / "progs", ".mdl");
    ASSERT_GT(files.size(), 50u);
    std::size_t grouped = 0;
    for (auto& f : files) {
        auto bytes = testsupport::read_file(f);
        auto r = mdl::read(bytes);
        ASSERT_TRUE(r) << f << ": " << r.error().message();
        EXPECT_FALSE(r->frames.empty()) << f;
        EXPECT_EQ(r->groups.size(), r->intervals.size());
        for (auto& g : r->groups)
            if (g.end - g.start > 1) ++grouped;
        // The cast turns a negative index into a huge number, so one comparison covers both ends.
        for (auto& t : r->triangles)
            for (auto v : t.vertices) EXPECT_LT(static_cast<std::size_t>(v), r->tex_coords.size());
    }
    EXPECT_GT(grouped, 0u);
}

TEST(AliasModel, SkinColours) {
    std::array<std::uint8_t, 768> rgb{};
    for (int i = 0; i < 256; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = static_cast<std::uint8_t>(i);
    auto pal = palette::Palette::parse(rgb);
    ASSERT_TRUE(pal);
    mdl::AliasModel m;
    // Index i is grey i in this palette. Indexes from 224 up can glow, so 230 gives light while 10
    // doesn't.
    m.skins = {{10, 255}, {10, 230}, {0, 224}};
    EXPECT_FALSE(m.skin_rgba(3, *pal));
    auto plain = m.skin_rgba(0, *pal);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->emitted);  // index 255 is transparent, not a light
    EXPECT_EQ(plain->base[1], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_GT(plain->base[0][0], 0.0f);
    EXPECT_EQ(plain->base[0][3], 1.0f);
    auto lit = m.skin_rgba(1, *pal);
    ASSERT_TRUE(lit && lit->emitted);
    EXPECT_GT((*lit->emitted)[1][0], 0.0f);
    EXPECT_EQ((*lit->emitted)[0], (std::array<float, 4>{0, 0, 0, 1}));
    // A fullbright whose colour is black emits nothing.
    std::array<std::uint8_t, 768> dark = rgb;
    dark[224 * 3] = dark[224 * 3 + 1] = dark[224 * 3 + 2] = 0;
    EXPECT_FALSE(m.skin_rgba(2, *palette::Palette::parse(dark))->emitted);
}

TEST(AliasModelCorpus, EveryPrefixIsATruncation) {
    REQUIRE_CORPUS(corpus);
    auto bytes = testsupport::read_file(corpus / "engine-base" / "id1" / "progs" / "flame2.mdl");
    ASSERT_TRUE(mdl::read(bytes));
    const std::size_t full = [&] {
        // The shortest prefix that still reads: anything after it is an ignored trailing block.
        std::size_t lo = 0, hi = bytes.size();
        while (lo < hi) {
            std::size_t mid = (lo + hi) / 2;
            if (mdl::read(std::span(bytes).first(mid))) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    }();
    // Lengths below 200 are tried one by one, which covers the 84-byte header; steps of 37 then
    // keep the number of reads down.
    for (std::size_t n = 0; n < full; n += (n < 200 ? 1 : 37)) {
        auto r = mdl::read(std::span(bytes).first(n));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().kind, MdlError::Kind::Truncated) << n;
        EXPECT_LT(r.error().left, r.error().wanted) << n;
    }
}
