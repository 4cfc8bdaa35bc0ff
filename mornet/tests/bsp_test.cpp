// The `.bsp` reader, writer and re-encoder on generated files: layouts that come back byte for
// byte, foreign layouts rewritten in the writer's layout, the error texts, version 29 narrowing,
// entity text, the textures lump and BSPX data sharing.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "bsp_fixture.hpp"
#include "mornet/bsp.hpp"

using namespace mornet;
using fixture::Bytes;
using fixture::File;
namespace lump = bsp::lump;

namespace {

// The text is 29 bytes and the closing zero makes 30, a size that leaves the lump after it off a
// 4-byte boundary.
Bytes entity_lump() {
    auto b = fixture::text("{\n\"classname\" \"worldspawn\"\n}\n");
    b.push_back(0);
    return b;
}

// A version 29 level with entities, planes, vertices, faces, models and lighting.
void add_some_lumps(File& f) {
    // The lumps land at 124, 154, 214, 262, 302 and 366, and the image ends at 403. Apart from the
    // first, none starts on a multiple of 4, so the reader cannot count on aligned records, and a
    // BSPX block added later needs one byte of padding.
    f.add(lump::entities, entity_lump());
    f.add(lump::planes, fixture::records(3, 20));
    f.add(lump::vertices, fixture::records(4, 12, 9));
    f.add(lump::faces, fixture::records(2, 20, 3));
    f.add(lump::models, fixture::records(1, 64, 5));
    f.add(lump::lighting, fixture::records(1, 37, 11));
}

// A failed read is recorded without ending the test, since a fatal gtest assertion cannot be used
// in a function that returns a value. The caller then goes on with an empty level, so further
// failures after this one usually follow from it.
bsp::Bsp must_read(const Bytes& bytes) {
    auto r = bsp::read(bytes);
    if (!r) ADD_FAILURE() << r.error().message();
    return r ? std::move(*r) : bsp::Bsp{};
}

// An unexpected success comes back as text too, so it shows up as an ordinary string mismatch in
// the table of error cases.
std::string read_error(const Bytes& bytes) {
    auto r = bsp::read(bytes);
    if (r) return "read succeeded";
    return r.error().message();
}

// The parsed view of a level, for comparing two reads.
void expect_same_level(const bsp::Bsp& a, const bsp::Bsp& b) {
    // Stored offsets, lump order and gaps are not compared, because a rewritten layout may move
    // lumps while their content stays the same. Record lists that are not named here, such as
    // nodes and leafs, are covered through `raw_lumps`.
    EXPECT_EQ(a.entities, b.entities);
    EXPECT_EQ(a.planes, b.planes);
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.faces, b.faces);
    EXPECT_EQ(a.models, b.models);
    EXPECT_EQ(a.lighting, b.lighting);
    EXPECT_EQ(a.textures, b.textures);
    EXPECT_EQ(a.raw_lumps, b.raw_lumps);
    EXPECT_EQ(a.bspx, b.bspx);
}

}  // namespace

// ---- layouts that come back byte for byte ----

TEST(BspLayout, IdenticalRewrites) {
    struct Case {
        const char* name;
        std::function<void(File&)> build;
    };
    // Each builder starts from an empty version 29 header of 124 bytes. The order of its calls is
    // the order of the bytes in the file, whatever the lump indices are.
    const std::vector<Case> cases{
        {"directory order", [](File& f) { add_some_lumps(f); }},
        {"gaps between lumps and a tail",
         [](File& f) {
             // The gaps have different lengths and fill values, so a gap that is lost, moved or
             // swapped changes the image.
             f.pad(3);
             f.add(lump::entities, entity_lump());
             f.pad(17, 0x55);
             f.add(lump::planes, fixture::records(2, 20));
             f.pad(1);
             f.add(lump::faces, fixture::records(1, 20));
             f.pad(9, 0xEE);
         }},
        {"lumps out of directory order",
         [](File& f) {
             // Models have a higher index than entities but lie first in the file. The writer has
             // to follow the stored order and not the directory order to give the same bytes.
             f.add(lump::models, fixture::records(2, 64));
             f.add(lump::lighting, fixture::records(1, 5));
             f.add(lump::entities, entity_lump());
             f.add(lump::planes, fixture::records(1, 20));
         }},
        {"empty lumps at 0, inside a lump and at the end",
         [](File& f) {
             add_some_lumps(f);
             // An empty lump has no bytes to place, yet its offset is part of the header and must
             // come back as stored. The three cases are offset 0, an offset within another lump's
             // data and an offset equal to the file size.
             f.dir(lump::visibility, 0, 0);
             f.dir(lump::edges, 130, 0);  // inside the entities lump
             f.dir(lump::clipnodes, static_cast<std::uint32_t>(f.bytes.size()), 0);
         }},
        {"BSPX block in the writer's layout",
         [](File& f) {
             add_some_lumps(f);
             // The image ends at 403, so the block starts at 404 after one zero byte. Its header
             // and three entries take 8 + 3 * 32 = 104 bytes, which puts the data at 508, 510 and
             // 621. The last entry is empty and points at the end of the file.
             f.bspx({{"LMSHIFT", Bytes{4, 4}}, {"RGBLIGHTING", fixture::records(1, 111)}, {"EMPTY", {}}});
         }},
        {"BSPX after a lump that does not end on 4 bytes",
         [](File& f) {
             f.add(lump::entities, entity_lump());
             f.add(lump::lighting, fixture::records(1, 5));
             // The lighting ends at 159, so one zero byte comes before the block at 160.
             f.bspx({{"LMSHIFT", Bytes{1, 2, 3}}});
         }},
        {"BSPX header with count 0 stays in the tail",
         [](File& f) {
             add_some_lumps(f);
             f.align4();
             // A header with no entries gives no BSPX lumps to write again, so its 8 bytes and the
             // 5 after them survive only if they are kept as trailing bytes.
             f.bspx_header({});
             f.pad(5);
         }},
        {"BSPX whose first entry is invalid stays in the tail",
         [](File& f) {
             add_some_lumps(f);
             f.align4();
             // The data would start far past the end of the file. With no usable entry, the header
             // has to be kept as plain trailing bytes or it would vanish on rewrite.
             f.bspx_header({{"LMSHIFT", 0xFFFFFF00u, 8}});
         }},
        {"BSPX not at the aligned end is not recognised",
         [](File& f) {
             add_some_lumps(f);
             f.align4();
             // The lumps end at 403 and the aligned end is 404. Four more zeros move the header to
             // 408, where the reader does not look for it, so the whole block comes back as
             // trailing bytes.
             f.pad(4, 0);
             f.bspx({{"LMSHIFT", Bytes{4}}});
         }},
        {"bsp2 with every record lump",
         [](File& f) {
             // The builder receives a version 29 file, so the magic is overwritten in place. This
             // must agree with the record sizes below, as edges, faces, nodes, leafs, clipnodes
             // and marksurfaces are larger in BSP2.
             std::memcpy(f.bytes.data(), "BSP2", 4);
             f.add(lump::entities, entity_lump());
             f.add(lump::planes, fixture::records(2, 20));
             f.add(lump::vertices, fixture::records(2, 12));
             f.add(lump::edges, fixture::records(2, 8));
             f.add(lump::surfedges, fixture::records(2, 4));
             f.add(lump::texinfo, fixture::records(2, 40));
             f.add(lump::faces, fixture::records(2, 28));
             f.add(lump::models, fixture::records(2, 64));
             f.add(lump::nodes, fixture::records(2, 44));
             f.add(lump::leafs, fixture::records(2, 44));
             f.add(lump::clipnodes, fixture::records(2, 12));
             f.add(lump::marksurfaces, fixture::records(2, 4));
             f.add(lump::visibility, fixture::records(1, 3));
         }},
        {"version 29 with every record lump",
         [](File& f) {
             // Here edges, faces, nodes, leafs, clipnodes and marksurfaces use their smaller
             // version 29 sizes, for example 2 bytes for a marksurface and 4 in BSP2. Encoding
             // again must narrow the parsed values to exactly the bytes they were read from,
             // whatever the pattern puts into them.
             f.add(lump::entities, entity_lump());
             f.add(lump::planes, fixture::records(2, 20));
             f.add(lump::vertices, fixture::records(2, 12));
             f.add(lump::edges, fixture::records(2, 4));
             f.add(lump::surfedges, fixture::records(2, 4));
             f.add(lump::texinfo, fixture::records(2, 40));
             f.add(lump::faces, fixture::records(2, 20));
             f.add(lump::models, fixture::records(2, 64));
             f.add(lump::nodes, fixture::records(3, 24));
             f.add(lump::leafs, fixture::records(3, 28));
             f.add(lump::clipnodes, fixture::records(2, 8));
             f.add(lump::marksurfaces, fixture::records(3, 2));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        c.build(f);
        auto level = must_read(f.bytes);
        // The first write tests the stored lumps and layout alone. The second, after
        // `encode_lumps`, also tests that the parsed lists turn back into the same bytes, so the
        // two failures point to different code.
        EXPECT_TRUE(bsp::write(level) == f.bytes);
        auto copy = level;
        copy.encode_lumps();
        EXPECT_TRUE(bsp::write(copy) == f.bytes) << "after encode_lumps";
    }
}

TEST(BspLayout, GapsTailAndBspxFields) {
    File f;
    f.pad(2);
    f.add(lump::entities, entity_lump());
    f.pad(3, 7);
    f.add(lump::lighting, fixture::records(1, 6));
    f.align4(0);
    // Entities take 126 to 155 and lighting 159 to 164; alignment then adds three zeros, so the
    // block starts at 168.
    auto block_at = f.bytes.size();
    f.bspx({{"LMSHIFT", Bytes{4, 5}}, {"X", Bytes{9}}});
    auto level = must_read(f.bytes);
    // Lighting is laid out after the entities; every other lump sits at 0 before them.
    EXPECT_EQ(level.lump_order[13], lump::entities);
    EXPECT_EQ(level.lump_order[14], lump::lighting);
    // `gaps[i]` holds the bytes just before the lump at place `i` in `lump_order`, not before lump
    // index `i`. Place 13 is the entities lump, as the 13 lumps at offset 0 sort before it.
    EXPECT_EQ(level.gaps[13], (Bytes{0xAB, 0xAB}));
    EXPECT_EQ(level.gaps[14], (Bytes{7, 7, 7}));
    // The extra last slot holds what follows the final lump, up to the BSPX block: 168 - 159 - 6 =
    // 3 zero bytes.
    EXPECT_EQ(level.gaps[15], Bytes(block_at - level.stored_offsets[lump::lighting] - 6, 0));
    ASSERT_EQ(level.bspx.size(), 2u);
    EXPECT_EQ(level.bspx[0].name, "LMSHIFT");
    EXPECT_EQ(level.bspx[0].data.to_vector(), (Bytes{4, 5}));
    EXPECT_EQ(level.bspx[1].data.to_vector(), (Bytes{9}));
}

TEST(BspLayout, NewLevelWritesDirectoryOrder) {
    auto level = bsp::Bsp::create(true);
    EXPECT_TRUE(level.bsp2);
    // All offsets at zero is the starting state of a level that was never read from a file.
    EXPECT_EQ(level.stored_offsets, (std::array<std::uint32_t, 15>{}));
    level.entities = "{\n}\n";
    level.planes = {bsp::Plane{{0, 0, 1}, 64, 2}, bsp::Plane{{1, 0, 0}, -8, 0}};
    level.lighting = {1, 2, 3};
    std::vector<bsp::TextureInput> textures{{"sky1", {}, 16, 16}};
    // This call fills the raw textures lump by itself. The other lists only reach the raw lumps
    // through `encode_lumps`, so leaving out that call would write a file without them.
    ASSERT_TRUE(level.set_textures(textures));
    level.encode_lumps();
    auto image = bsp::write(level);
    // Header, entities (5 bytes with the zero), planes (40), textures (8 + 40), lighting (3):
    // in directory order, no padding.
    ASSERT_EQ(image.size(), 124u + 5 + 40 + 48 + 3);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "BSP2");
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(image[at]) | std::uint32_t(image[at + 1]) << 8 | std::uint32_t(image[at + 2]) << 16 |
               std::uint32_t(image[at + 3]) << 24;
    };
    // Lump `k` has its offset at 4 + 8 * k and its length at 8 + 8 * k. The data follows on
    // without gaps: entities at 124, planes at 129, textures at 169 and lighting at 217.
    EXPECT_EQ(u32(4), 124u);
    EXPECT_EQ(u32(8), 5u);
    EXPECT_EQ(u32(12), 129u);
    EXPECT_EQ(u32(16), 40u);
    EXPECT_EQ(u32(4 + 8 * 2), 169u);
    EXPECT_EQ(u32(8 + 8 * 2), 48u);
    EXPECT_EQ(u32(4 + 8 * 8), 217u);
    // The other eleven lumps are empty and get offset 0 as well as length 0, not the position
    // where they would have been placed.
    for (std::uint32_t k : {3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u}) {
        EXPECT_EQ(u32(4 + 8 * k), 0u) << k;
        EXPECT_EQ(u32(8 + 8 * k), 0u) << k;
    }
    auto back = must_read(image);
    EXPECT_EQ(back.entities, level.entities);
    EXPECT_EQ(back.planes, level.planes);
    EXPECT_EQ(back.lighting, level.lighting);
    EXPECT_EQ(back.textures, level.textures);
    EXPECT_TRUE(bsp::write(back) == image);
}

TEST(BspLayout, EmptiedLumpKeepsItsOffset) {
    File f;
    add_some_lumps(f);
    auto level = must_read(f.bytes);
    // Lighting is the last lump, at 366. Emptying it must leave that offset in the directory with
    // length 0, whereas an empty lump in a newly created level is written with offset 0.
    const auto lighting_at = level.stored_offsets[lump::lighting];
    level.lighting.clear();
    level.encode_lumps();
    auto image = bsp::write(level);
    auto back = must_read(image);
    EXPECT_EQ(back.stored_offsets[lump::lighting], lighting_at);
    EXPECT_TRUE(back.lighting.empty());
}

// ---- foreign layouts ----

TEST(BspLayout, ForeignLayoutsRewrittenAndReadBackTheSame) {
    struct Case {
        const char* name;
        std::function<void(File&)> build;
    };
    const std::vector<Case> cases{
        {"two non-empty lumps at one offset",
         [](File& f) {
             // Lighting and visibility both name bytes 124 to 135. After the rewrite each of them
             // must still read as the same 12 bytes.
             auto at = f.add(lump::lighting, fixture::records(1, 12));
             f.dir(lump::visibility, at, 12);
             f.add(lump::entities, entity_lump());
         }},
        {"a lump overlapping the header",
         [](File& f) {
             f.add(lump::entities, entity_lump());
             // The lump covers 100 to 139, and 100 to 123 are directory entries. Its content
             // therefore includes header bytes as they stood when the file was read, and these
             // must survive even though the new directory differs.
             f.dir(lump::lighting, 100, 40);
         }},
        {"a lump overlapping the one before it",
         [](File& f) {
             f.add(lump::planes, fixture::records(2, 20));
             // Planes cover 124 to 163 and lighting covers 154 to 173, so ten bytes belong to
             // both. The padding below brings the file to 174 bytes, just enough for the lighting
             // lump to be in range.
             f.dir(lump::lighting, 124 + 30, 20);
             f.pad(10);
         }},
        {"padding before the BSPX block",
         [](File& f) {
             f.add(lump::lighting, fixture::records(1, 5));
             // Lighting ends at 129, so three 0xCC bytes fill up to 132. The writer pads with
             // zeros there, which is why the image differs although the lumps are equal.
             f.align4(0xCC);
             f.bspx({{"LMSHIFT", Bytes{4}}});
         }},
        {"BSPX data out of order and elsewhere",
         [](File& f) {
             auto at = f.add(lump::lighting, fixture::records(1, 16));
             // Both entries point back into the lighting lump, B at 132 and A at 124, so the data
             // is neither after the directory nor in entry order. The rewrite gives them their own
             // bytes and must keep B before A.
             f.bspx_header({{"B", at + 8, 4}, {"A", at, 8}});
             f.pad(6);
         }},
        {"a 24-byte BSPX name and a dropped entry",
         [](File& f) {
             f.add(lump::lighting, fixture::records(1, 8));
             const auto dir_at = static_cast<std::uint32_t>(f.bytes.size());
             const std::uint32_t data_at = dir_at + 8 + 3 * 32;
             // The first name fills its 24-byte field with no room for a zero and is still read
             // whole. The third name is not valid UTF-8, so its entry is dropped on reading and
             // cannot appear in the rewritten file.
             f.bspx_header({{"ABCDEFGHIJKLMNOPQRSTUVWX", data_at, 2},
                            {"ok", data_at + 2, 2},
                            {"\xff\xfe", data_at, 1},
                            });
             // These four bytes are the data the entries point to, from 236 on.
             f.pad(4);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        c.build(f);
        auto level = must_read(f.bytes);
        auto image = bsp::write(level);
        EXPECT_FALSE(image == f.bytes) << "expected a rewritten layout";
        auto back = must_read(image);
        auto want = level;
        // The writer stores at most 23 bytes of a name, so the 24-byte one comes back without its
        // last letter and the expected level is cut to match.
        for (auto& x : want.bspx)
            if (x.name.size() > 23) x.name.resize(23);
        expect_same_level(back, want);
        // Reading the rewritten file and writing it again must change nothing, or a level would
        // drift a little with each save.
        EXPECT_TRUE(bsp::write(back) == image) << "the writer's layout is stable";
    }
}

TEST(BspLayout, BspxEdits) {
    // A tail is lost when BSPX lumps are added; removing them all leaves the padding bytes.
    File f;
    f.add(lump::lighting, fixture::records(1, 5));
    // The first three zeros bring the file from 129 to 132, and the next eight are foreign bytes.
    // The level keeps all eleven as one trailing gap, as there is no BSPX block to separate them.
    f.pad(3, 0);
    f.pad(8, 0x77);
    auto level = must_read(f.bytes);
    EXPECT_EQ(level.gaps[15].size(), 11u);
    level.set_bspx_lump("LMSHIFT", Bytes{4});
    auto with = bsp::write(level);
    // The lighting ends at 129. Three padding bytes, the 8-byte header, one 32-byte entry and one
    // data byte make 173; the eight 0x77 bytes are gone.
    EXPECT_EQ(with.size(), 124u + 5 + 3 + 8 + 32 + 1);

    File g;
    g.add(lump::lighting, fixture::records(1, 5));
    g.bspx({{"LMSHIFT", Bytes{4}}});
    auto level2 = must_read(g.bytes);
    // The padding before a recognised block is kept in the last gap, so it outlives the lumps
    // themselves and the file without them is still 132 bytes long.
    EXPECT_EQ(level2.gaps[15], (Bytes{0, 0, 0}));
    level2.bspx.clear();
    auto without = bsp::write(level2);
    EXPECT_EQ(without.size(), 124u + 5 + 3);
}

TEST(BspLayout, OverlappingBspxEntriesShareOneCopy) {
    File f;
    f.add(lump::lighting, fixture::records(1, 4000));
    std::vector<File::BspxEntry> entries;
    // Every entry names the whole lighting lump at 124. With a copy for each, a file of about 20
    // KB would grow to 2,000,000 bytes in memory, and a longer list would grow it further.
    for (int i = 0; i < 500; ++i) entries.push_back({"L" + std::to_string(i), 124, 4000});
    f.bspx_header(entries);
    auto level = must_read(f.bytes);
    ASSERT_EQ(level.bspx.size(), 500u);
    for (auto& x : level.bspx) {
        EXPECT_EQ(x.data.size(), 4000u);
        EXPECT_EQ(x.data.data(), level.bspx[0].data.data());  // one copy for all
    }
    EXPECT_TRUE(level.bspx[3].data.to_vector() == level.lighting);
    // Setting a lump by an existing name replaces that entry, so the count stays at 500. The new
    // data must not be written into the shared buffer, or the neighbour L4 and the others would
    // change with it.
    level.set_bspx_lump("L3", Bytes{1, 2});
    EXPECT_EQ(level.bspx[3].data.to_vector(), (Bytes{1, 2}));
    EXPECT_EQ(level.bspx[4].data.size(), 4000u);
    EXPECT_EQ(level.bspx.size(), 500u);
}

// ---- failures ----

TEST(BspRead, ErrorTexts) {
    struct Case {
        const char* name;
        std::function<Bytes()> build;
        std::string want;
    };
    // A truncation message gives the offset of the 4-byte field that could not be read. A 3-byte
    // file fails on the version at 0, while a 4-byte file gets past it and fails on the first
    // directory field at 4.
    const std::vector<Case> cases{
        {"3-byte file", [] { return Bytes{29, 0, 0}; }, "file is truncated: lump header wants 4 bytes at 0, file is 3"},
        {"zip file", [] { return Bytes{0x50, 0x4B, 3, 4, 0, 0, 0, 0}; },
         "not a Quake BSP: expected version 29 or the magic BSP2, got [80, 75, 3, 4]"},
        {"version 30", [] { return Bytes{30, 0, 0, 0}; },
         "not a Quake BSP: expected version 29 or the magic BSP2, got [30, 0, 0, 0]"},
        {"4-byte file", [] { return Bytes{29, 0, 0, 0}; }, "file is truncated: lump header wants 4 bytes at 4, file is 4"},
        {"123-byte file",
         [] {
             // The last header field is the length of lump 14 at 8 + 8 * 14 = 120. It needs bytes
             // 120 to 123, one more than this file has.
             File f;
             f.bytes.resize(123);
             return f.bytes;
         },
         "file is truncated: lump header wants 4 bytes at 120, file is 123"},
        {"lump past the end",
         [] {
             File f;
             f.add(lump::planes, fixture::records(2, 20));
             // The lump would end at 166 in a file of 164 bytes. Its 36 bytes are three whole
             // vertices, so only the range check can reject it.
             f.dir(lump::vertices, 130, 36);
             return f.bytes;
         },
         "file is truncated: lump vertices wants 36 bytes at 130, file is 164"},
        {"offset plus length past 2^32",
         [] {
             File f;
             // Added in 32 bits, offset and length wrap round to 0x10 and would seem to lie within
             // the file. The sum has to be formed in a wider type or compared without adding.
             f.dir(lump::entities, 0xFFFFFFF0u, 0x20);
             return f.bytes;
         },
         "file is truncated: lump entities wants 32 bytes at 4294967280, file is 124"},
        {"30-byte faces",
         [] {
             File f;
             f.add(lump::faces, fixture::records(1, 30));
             return f.bytes;
         },
         "lump faces is 30 bytes, which is not a whole number of 20-byte entries"},
        {"bsp2 faces of 20 bytes",
         [] {
             File f(true);
             // Twenty bytes is one whole face in version 29, so this shows that the entry size
             // follows the file's version.
             f.add(lump::faces, fixture::records(1, 20));
             return f.bytes;
         },
         "lump faces is 20 bytes, which is not a whole number of 28-byte entries"},
        {"2-byte textures lump",
         [] {
             File f;
             // The lump itself lies within the file, but its leading count needs 4 bytes. Offset
             // and size in this message are relative to the lump, not to the file.
             f.add(lump::textures, Bytes{1, 0});
             return f.bytes;
         },
         "file is truncated: lump textures wants 4 bytes at 0, file is 2"},
        {"parse order, not directory order",
         [] {
             File f;
             f.add(lump::textures, Bytes{1, 0});  // index 2, decoded after faces
             f.add(lump::faces, fixture::records(1, 21));
             return f.bytes;
         },
         "lump faces is 21 bytes, which is not a whole number of 20-byte entries"},
        {"edges before surfedges",
         [] {
             File f;
             // Both lumps have a bad size and surfedges come first in the file, yet the error
             // names edges. Moving the decoding steps around would change which fault is reported.
             f.add(lump::surfedges, fixture::records(1, 5));
             f.add(lump::edges, fixture::records(1, 6));
             return f.bytes;
         },
         "lump edges is 6 bytes, which is not a whole number of 4-byte entries"},
        {"empty lump past the end",
         [] {
             File f;
             f.pad(4000 - 124);
             // Length 0 does not excuse an offset beyond the file. An offset equal to the file
             // size is accepted, as one of the rewrite cases above shows.
             f.dir(lump::lighting, 5000, 0);
             return f.bytes;
         },
         "file is truncated: lump lighting wants 0 bytes at 5000, file is 4000"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.build()), c.want) << c.name;
}

TEST(BspRead, ErrorRecordsCarryTheirFields) {
    File f;
    f.add(lump::textures, Bytes{1, 0, 0});
    auto r = bsp::read(f.bytes);
    ASSERT_FALSE(r);
    // The error carries a typed record beside its text, so a caller can use the fields without
    // parsing the message. The pointer is checked first because the values below are read through
    // it.
    const auto* t = r.error().get<bsp::BspError::Truncated>();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->lump, "textures");
    EXPECT_EQ(t->offset, 0u);
    EXPECT_EQ(t->wanted, 4u);
    EXPECT_EQ(t->size, 3u);
}

// ---- re-encoding ----

TEST(BspEncode, Version29Narrowing) {
    auto level = bsp::Bsp::create(false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bsp::BspLeaf leaf;
    leaf.contents = -1;
    // Bounds become 16-bit integers, with minimums rounded down and maximums rounded up so that a
    // box can grow but never shrink inside the range: 10.5 gives 10 as a minimum and 11 as a
    // maximum. Beyond the range they clamp, so -40000 becomes -32768, and NaN becomes 0.
    leaf.mins = {10.5f, -40000.0f, nan};
    leaf.maxs = {10.5f, 40000.0f, -0.5f};
    leaf.first_marksurface = 70000;
    level.leafs = {leaf};
    bsp::BspNode node;
    // Children are signed 16-bit values, so 40000 clamps to 32767. Without the clamp it would wrap
    // to a negative number, and -1 here shows that negative children are valid values with a
    // meaning of their own to keep.
    node.children = {-1, 40000};
    // The same negative value shows that rounding is outward and not toward zero: -10.5 gives -11
    // as a minimum and -10 as a maximum.
    node.mins = {-10.5f, 0, 0};
    node.maxs = {-10.5f, 0, 0};
    level.nodes = {node};
    level.clipnodes = {bsp::ClipNode{0, {-2, -50000}}};
    // Vertex indices are unsigned, so 65535 still fits. 65536 clamps to the same value; plain
    // truncation would turn it into 0, a different vertex.
    level.edges = {bsp::Edge{65535, 65536}};
    level.encode_lumps();
    auto back = must_read(bsp::write(level));
    ASSERT_EQ(back.leafs.size(), 1u);
    EXPECT_EQ(back.leafs[0].mins, (bsp::Vec3{10, -32768, 0}));
    EXPECT_EQ(back.leafs[0].maxs, (bsp::Vec3{11, 32767, 0}));
    EXPECT_EQ(back.leafs[0].first_marksurface, 65535u);
    EXPECT_EQ(back.nodes[0].children, (std::array<std::int32_t, 2>{-1, 32767}));
    EXPECT_EQ(back.nodes[0].mins[0], -11.0f);
    EXPECT_EQ(back.nodes[0].maxs[0], -10.0f);
    EXPECT_EQ(back.clipnodes[0].children, (std::array<std::int32_t, 2>{-2, -32768}));
    EXPECT_EQ(back.edges[0], (bsp::Edge{65535, 65535}));
    // Child -1 is stored as two bytes of 255.
    const auto& raw = level.raw_lumps[lump::nodes];
    // In the version 29 node record the first child starts at byte 4.
    EXPECT_EQ(raw[4], 255);
    EXPECT_EQ(raw[5], 255);
}

TEST(BspEncode, EntityText) {
    struct Case {
        const char* name;
        Bytes stored;
        Bytes want;  // the lump after read and encode_lumps
    };
    auto t = fixture::text;
    auto with_zero = [](Bytes b) {
        b.push_back(0);
        return b;
    };
    // Text ends at the first zero, and what follows is dropped on encoding. Exactly one zero is
    // written after text that is not empty, while empty text gives an empty lump. Bytes that are
    // not valid UTF-8 come back unchanged as long as the text is not edited. The third case passes
    // its length, 9, because the literal contains zeros that would otherwise end it early.
    const std::vector<Case> cases{
        {"valid text and one zero", with_zero(t("{ }")), with_zero(t("{ }"))},
        {"no zero byte", t("{ }"), with_zero(t("{ }"))},
        {"bytes after the first zero", t(std::string_view("{ }\0\0junk", 9)), with_zero(t("{ }"))},
        {"only a zero", Bytes{0}, Bytes{}},
        {"bytes that are not UTF-8", with_zero(Bytes{'"', 0xE9, 't', 0xE9, '"', 0xFF}),
         with_zero(Bytes{'"', 0xE9, 't', 0xE9, '"', 0xFF})},
        {"not UTF-8 and no zero", Bytes{'a', 0xC0, 0x80}, with_zero(Bytes{'a', 0xC0, 0x80})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.add(lump::entities, c.stored);
        auto level = must_read(f.bytes);
        level.encode_lumps();
        EXPECT_EQ(level.raw_lumps[lump::entities], c.want);
        // A second read and encode keeps the bytes.
        auto again = must_read(bsp::write(level));
        // The second pass matters for the invalid bytes: if the first had stored the replacement
        // characters instead, the damage would be permanent from then on.
        again.encode_lumps();
        EXPECT_EQ(again.raw_lumps[lump::entities], c.want);
    }

    // Non-UTF-8 bytes decode to U+FFFD; editing the text writes the new text.
    File f;
    f.add(lump::entities, Bytes{'a', 0xE9, 'b', 0});
    auto level = must_read(f.bytes);
    EXPECT_EQ(level.entities, "a\xEF\xBF\xBD" "b");
    level.entities = "a\xEF\xBF\xBD" "c";
    level.encode_lumps();
    // Once the text is edited, the original bytes no longer apply to it. The replacement character
    // is written as its own three bytes and the old 0xE9 cannot be recovered.
    EXPECT_EQ(level.raw_lumps[lump::entities], (Bytes{'a', 0xEF, 0xBF, 0xBD, 'c', 0}));
    level.entities.clear();
    level.encode_lumps();
    EXPECT_TRUE(level.raw_lumps[lump::entities].empty());
}

TEST(BspText, LossyUtf8) {
    struct Case {
        Bytes in;
        std::string want;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A sequence that starts well but stops early gives one replacement for the part that was
    // valid so far, as with E2 82. Where the second byte cannot follow the first, the first is
    // replaced alone and decoding resumes at the next byte: ED A0 80 gives three, and F4 90 80 80,
    // which lies past U+10FFFF, gives four.
    const std::vector<Case> cases{
        {fixture::text("plain"), "plain"},
        {Bytes{0xC3, 0xA9}, "\xC3\xA9"},
        {Bytes{0xE9}, r},
        {Bytes{0xE2, 0x82}, r},               // truncated sequence: one replacement
        {Bytes{0xE2, 0x82, 'x'}, r + "x"},
        {Bytes{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {Bytes{0xED, 0xA0, 0x80}, r + r + r},  // surrogate: each byte replaced
        {Bytes{0xC0, 0x80}, r + r},
        {Bytes{0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(bsp::utf8_lossy(c.in), c.want);
}

// ---- textures lump ----

namespace {
// Builds a 40-byte texture header: 16 name bytes, width, height and four mip offsets, of which
// only the first can be set. A 16-byte name fills its field and has no closing zero.
Bytes texture_entry(std::string_view name, std::uint32_t w, std::uint32_t h, std::uint32_t mip0) {
    Bytes e(16, 0);
    std::memcpy(e.data(), name.data(), std::min<std::size_t>(16, name.size()));
    fixture::append_u32(e, w);
    fixture::append_u32(e, h);
    fixture::append_u32(e, mip0);
    for (int i = 0; i < 3; ++i) fixture::append_u32(e, 0);
    return e;
}
// Goes through a complete file, as these tests reach the texture decoder only by way of
// `bsp::read`.
bsp::TextureList decode(const Bytes& lump_bytes) {
    File f;
    f.add(lump::textures, lump_bytes);
    return must_read(f.bytes).textures;
}
}  // namespace

TEST(BspTextures, Decoding) {
    // Slots: a texture with pixels, offset -1, a header past the end, an upper-case 16-byte name
    // with pixels one byte short.
    Bytes lump;
    fixture::append_u32(lump, 4);
    for (int i = 0; i < 4; ++i) fixture::append_u32(lump, 0);
    // The count and four offsets take 20 bytes, so the first header is at 20 and its pixels run
    // from 60 to 315. The second header is at 316.
    const std::uint32_t first = static_cast<std::uint32_t>(lump.size());
    auto e0 = texture_entry("WALL1_2", 16, 16, 40);
    lump.insert(lump.end(), e0.begin(), e0.end());
    lump.resize(lump.size() + 256, 3);
    const std::uint32_t second = static_cast<std::uint32_t>(lump.size());
    auto e1 = texture_entry("ABCDEFGHIJKLMNOP", 16, 16, 40);
    lump.insert(lump.end(), e1.begin(), e1.end());
    lump.resize(lump.size() + 255, 3);
    fixture::put_u32(lump, 4, first);
    fixture::put_u32(lump, 8, 0xFFFFFFFFu);
    // This offset is 572 in a lump of 611 bytes. Only 39 bytes are left where a header needs 40,
    // so the slot counts as missing instead of failing the whole read.
    fixture::put_u32(lump, 12, static_cast<std::uint32_t>(lump.size() - 39));
    fixture::put_u32(lump, 16, second);
    auto list = decode(lump);
    ASSERT_EQ(list.size(), 4u);
    ASSERT_TRUE(list[0]);
    EXPECT_EQ(list[0]->name, "wall1_2");
    EXPECT_EQ(list[0]->width, 16u);
    // The offset in the file is relative to the texture's header, but the parsed one counts from
    // the start of the lump: 20 + 40 = 60.
    EXPECT_EQ(list[0]->pixel_offset, first + 40);
    EXPECT_FALSE(list[1]);
    EXPECT_FALSE(list[2]);
    ASSERT_TRUE(list[3]);
    EXPECT_EQ(list[3]->name, "abcdefghijklmnop");
    // The pixels would need bytes 356 to 611 and the lump ends after 610. The texture keeps its
    // name and size and only loses its pixel offset.
    EXPECT_FALSE(list[3]->pixel_offset);

    // Names: non-ASCII letters keep their case, invalid bytes become U+FFFD; mip 0 offset 0.
    Bytes named;
    fixture::append_u32(named, 2);
    // Two offsets after the count end at 12, where the first header starts; the second follows 40
    // bytes later at 52.
    fixture::append_u32(named, 12);
    fixture::append_u32(named, 52);
    auto a = texture_entry("\xC3\x89T\xFF", 16, 16, 0);
    auto b = texture_entry("", 0, 0, 0);
    named.insert(named.end(), a.begin(), a.end());
    named.insert(named.end(), b.begin(), b.end());
    auto list2 = decode(named);
    ASSERT_TRUE(list2[0]);
    EXPECT_EQ(list2[0]->name, "\xC3\x89t\xEF\xBF\xBD");
    EXPECT_FALSE(list2[0]->pixel_offset);
    ASSERT_TRUE(list2[1]);
    EXPECT_EQ(list2[1]->name, "");
    EXPECT_EQ(list2[1]->pixel_offset, std::nullopt);
}

TEST(BspTextures, CountBeyondTheLump) {
    Bytes lump;
    // The count claims over four billion slots while the lump is only 50 bytes long. Reserving
    // memory by the count would be ruinous, so the list has to store only what the bytes can back.
    fixture::append_u32(lump, 0xFFFFFFFFu);
    fixture::append_u32(lump, 8);
    auto e = texture_entry("a", 0, 0, 0);
    lump.insert(lump.end(), e.begin(), e.end());
    lump.push_back(0);
    lump.push_back(0);  // a partial third offset field
    auto list = decode(lump);
    // `size()` still reports the claimed count, so code that uses it as a loop bound would run for
    // four billion steps. `stored()` gives the slots that are really held.
    EXPECT_EQ(list.size(), 0xFFFFFFFFull);
    // Slots 0 to 10 lie in the lump's offset table (48 bytes after the count, at most).
    EXPECT_LE(list.stored().size(), 12u);
    ASSERT_TRUE(list[0]);
    EXPECT_EQ(list[0]->name, "a");
    // An index past the stored slots but below the claimed count is valid and reads as a missing
    // texture.
    EXPECT_FALSE(list[list.stored().size()]);
    EXPECT_FALSE(list[4000000000ull]);
    std::size_t walked = 0;
    for (const auto& slot : list) {
        (void)slot;
        // Iteration ends with the stored slots, which keeps a range-for over a list like this one
        // short.
        ++walked;
    }
    EXPECT_EQ(walked, list.stored().size());

    // The file rewrites unchanged.
    File f;
    f.add(lump::textures, lump);
    // The plain rewrite takes the raw lump, so the impossible count is preserved and not corrected
    // to the number of stored slots.
    EXPECT_TRUE(bsp::write(must_read(f.bytes)) == f.bytes);
}

TEST(BspTextures, SetTextures) {
    auto level = bsp::Bsp::create(false);
    // The four mip levels of a 16x16 texture: each has half the width and height of the one
    // before, so 256, 64, 16 and 4 bytes.
    const Bytes mip0(256, 1), mip1(64, 2), mip2(16, 3), mip3(4, 4);
    std::vector<bsp::TextureInput> inputs{
        {"Twenty_Characters_Ab", {mip0, mip1, mip2, mip3}, 16, 16},
        {"", {}, 0, 0},
        {"+0BUTTON", {}, 24, 8},  // no mips: exempt from the size rule
        {"short", {Bytes(512, 5)}, 32, 16},
    };
    ASSERT_TRUE(level.set_textures(inputs));
    const auto& raw = level.raw_lumps[lump::textures];
    // The lump starts with the count and one offset for each of the four inputs, 20 bytes in all,
    // so the first header is at 20.
    const std::uint32_t h = 4 + 4 * 4;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(raw[at]) | std::uint32_t(raw[at + 1]) << 8 | std::uint32_t(raw[at + 2]) << 16 |
               std::uint32_t(raw[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 4u);
    EXPECT_EQ(u32(4), h);
    // The input without a name keeps its place as offset -1. Dropping it would shift the indices
    // of the textures after it.
    EXPECT_EQ(u32(8), 0xFFFFFFFFu);
    // The first texture takes 40 + 340 bytes from 20 on, so the third input's header is at 400.
    // The missing second one adds nothing.
    const std::uint32_t third = h + 40 + 256 + 64 + 16 + 4;
    EXPECT_EQ(u32(12), third);
    EXPECT_EQ(u32(16), third + 40);
    // The stored name keeps its case but is cut to 15 bytes, so that the 16th is zero and the text
    // can be read as a C string here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&raw[h])), "Twenty_Characte");
    EXPECT_EQ(raw[h + 15], 0);
    // Mip offsets count from the texture's own header: 40, 296, 360 and 376.
    EXPECT_EQ(u32(h + 24), 40u);
    EXPECT_EQ(u32(h + 28), 40u + 256);
    EXPECT_EQ(u32(h + 32), 40u + 256 + 64);
    EXPECT_EQ(u32(h + 36), 40u + 256 + 64 + 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u32(third + 24 + 4 * i), 0u);
    // A single mip level: later offsets add nothing for the missing levels.
    EXPECT_EQ(u32(third + 40 + 24), 40u);
    EXPECT_EQ(u32(third + 40 + 28), 40u + 512);
    EXPECT_EQ(u32(third + 40 + 36), 40u + 512);
    EXPECT_EQ(raw.size(), third + 40 + 40 + 512);

    ASSERT_EQ(level.textures.size(), 4u);
    // The parsed list gives names in lower case and, until the level is written and read again, in
    // full length. A lookup that relies on the last characters of a long name would therefore stop
    // matching after a reload.
    EXPECT_EQ(level.textures[0]->name, "twenty_characters_ab");
    EXPECT_EQ(level.textures[0]->pixel_offset, h + 40);
    EXPECT_FALSE(level.textures[1]);
    EXPECT_EQ(level.textures[2]->name, "+0button");
    EXPECT_FALSE(level.textures[2]->pixel_offset);
    EXPECT_EQ(level.textures[3]->pixel_offset, third + 40 + 40);

    // Written and read again: the name is cut to 15 bytes.
    auto back = must_read(bsp::write(level));
    EXPECT_EQ(back.textures[0]->name, "twenty_characte");
    EXPECT_EQ(back.textures[3], level.textures[3]);
    EXPECT_EQ(back.textures[2], level.textures[2]);
}

TEST(BspTextures, SetTexturesCases) {
    struct Case {
        const char* name;
        std::vector<bsp::TextureInput> inputs;
        std::string error;  // empty: accepted
    };
    // 384 bytes is the right amount for 24x16, so those cases are rejected for the width alone and
    // not for the number of pixels.
    const Bytes pixels(24 * 16, 0);
    // The size rule applies only to inputs that bring mips, so 3x3 without any is accepted. It
    // also applies when the name is empty, although such an input would end up as a missing slot.
    const std::vector<Case> cases{
        {"no inputs", {}, ""},
        {"width 24 with mips", {{"odd", {pixels}, 24, 16}},
         "texture odd is 24x16, and both axes must be a multiple of 16 to mip three times"},
        {"width 24 without mips", {{"odd", {}, 24, 16}}, ""},
        {"empty name with bad mips", {{"", {pixels}, 24, 16}},
         "texture  is 24x16, and both axes must be a multiple of 16 to mip three times"},
        {"the first bad input is reported",
         {{"ok", {}, 3, 3}, {"first", {pixels}, 16, 8}, {"second", {pixels}, 8, 16}},
         "texture first is 16x8, and both axes must be a multiple of 16 to mip three times"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto level = bsp::Bsp::create(false);
        // Marker bytes that no successful call would leave. If they are still there after an
        // error, the inputs were checked before the lump was touched.
        level.raw_lumps[lump::textures] = {9, 9};
        auto r = level.set_textures(c.inputs);
        if (c.error.empty()) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            EXPECT_EQ(level.raw_lumps[lump::textures], (Bytes{9, 9})) << "nothing changed";
        }
    }
    auto level = bsp::Bsp::create(false);
    ASSERT_TRUE(level.set_textures({}));
    // No inputs still write a count of 0, so the lump is 4 bytes long and not empty.
    EXPECT_EQ(level.raw_lumps[lump::textures], (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(level.textures.size(), 0u);

    // An empty name with valid mips is a missing slot; its pixels are dropped.
    std::vector<bsp::TextureInput> one{{"", {Bytes(256, 1)}, 16, 16}};
    ASSERT_TRUE(level.set_textures(one));
    // A count of 1 followed by offset -1, with none of the 256 pixel bytes stored.
    EXPECT_EQ(level.raw_lumps[lump::textures], (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(level.textures[0]);
}

TEST(BspTextures, EncodeLumpsLeavesTexturesAlone) {
    auto level = bsp::Bsp::create(false);
    std::vector<bsp::TextureInput> in{{"a", {}, 16, 16}};
    ASSERT_TRUE(level.set_textures(in));
    // Takes a copy of the bytes, so the comparison does not depend on what encoding does to the
    // level.
    auto before = level.raw_lumps[lump::textures];
    // Other lumps are rebuilt from the parsed lists at this point. Textures change only through
    // `set_textures` or the raw lump, so an edit to the parsed texture list alone would not reach
    // the file.
    level.encode_lumps();
    EXPECT_EQ(level.raw_lumps[lump::textures], before);
}

TEST(BspLayout, LongBspxNamesCutAtACharacterBoundary) {
    // 22 ASCII bytes and a two-byte letter: 24 bytes, cut to 22 rather than inside the letter,
    // which would make the reader drop this lump and the next one.
    auto level = bsp::Bsp::create(false);
    const std::string name = std::string(22, 'N') + "\xC3\xA9";
    level.set_bspx_lump(name, Bytes{1});
    level.set_bspx_lump("NEXT", Bytes{2});
    // With ASCII only, each byte is a character boundary, so the 26 letters are cut at the full
    // limit of 23, one byte more than the first name keeps.
    level.set_bspx_lump("ABCDEFGHIJKLMNOPQRSTUVWXYZ", Bytes{3});
    auto back = must_read(bsp::write(level));
    ASSERT_EQ(back.bspx.size(), 3u);
    EXPECT_EQ(back.bspx[0].name, std::string(22, 'N'));
    EXPECT_EQ(back.bspx[1].name, "NEXT");
    EXPECT_EQ(back.bspx[2].name, "ABCDEFGHIJKLMNOPQRSTUVW");
    // The data of the last lump shows that shortening the names before it did not upset the
    // entries that follow.
    EXPECT_EQ(back.bspx[2].data.to_vector(), Bytes{3});
}
