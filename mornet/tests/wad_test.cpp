/*
 * Builds WAD2 archives byte by byte and checks what the reader makes of them: lumps, textures,
 * palette, name lookup, sky layers and the exact text of each error. The helpers stack up: the put
 * functions write fields, make_miptex makes a texture lump, make_wad wraps lumps into a file, and
 * error_of turns a failed read into text. Offsets in the expected messages follow from that
 * layout, so a change to a helper shifts them. Two later tests go wider, one reading the WADs of
 * the corpus and one cutting an archive at each length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corpus.hpp"
#include "mornet/wad.hpp"

using namespace mornet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, whatever the host's byte order: 0x00000128 becomes 28 01 00 00.
void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Pads with zeros up to `width` and cuts a longer name. A name of exactly 16 bytes therefore ends
// without a NUL, a case the reader must handle.
void put_name(Bytes& b, std::string_view name, std::size_t width = 16) {
    for (std::size_t i = 0; i < width; ++i) b.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

// One directory entry with its lump. The tests rely on type 0x44 being read as a texture and 0x40
// as a palette; 0x42 stays a plain lump.
struct Entry {
    std::string name;
    std::uint8_t type;
    Bytes data;
};

// A WAD2 file: header, the lumps in order, then the directory.
Bytes make_wad(const std::vector<Entry>& entries) {
    // The lumps are gathered first because the header, written before them, needs their total size
    // to say where the directory starts.
    Bytes lumps;
    std::vector<std::uint32_t> offsets;
    for (auto& e : entries) {
        // Offsets count from the start of the file, so the 12 header bytes are added: the first
        // lump is at 12, and after a 768-byte palette the next is at 780.
        offsets.push_back(static_cast<std::uint32_t>(12 + lumps.size()));
        lumps.insert(lumps.end(), e.data.begin(), e.data.end());
    }
    Bytes out = {'W', 'A', 'D', '2'};
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    put_u32(out, static_cast<std::uint32_t>(12 + lumps.size()));
    out.insert(out.end(), lumps.begin(), lumps.end());
    // Each entry takes 32 bytes: offset, size, size again, type, three zero bytes, then the name
    // at byte 16. Several tests find the directory by counting back 32 bytes per entry from the
    // end.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put_u32(out, offsets[i]);
        put_u32(out, static_cast<std::uint32_t>(entries[i].data.size()));
        put_u32(out, static_cast<std::uint32_t>(entries[i].data.size()));
        out.push_back(entries[i].type);
        out.push_back(0);
        out.push_back(0);
        out.push_back(0);
        put_name(out, entries[i].name);
    }
    return out;
}

// A miptex lump with its four levels, pixel values counting up from `first`.
Bytes make_miptex(std::string_view name, std::uint32_t w, std::uint32_t h, std::uint8_t first = 0) {
    Bytes b;
    put_name(b, name);
    put_u32(b, w);
    put_u32(b, h);
    // Pixels start after the 40 header bytes: 16 for the name, 8 for the sides, 16 for four
    // offsets. For 16 x 8 the levels hold 128, 32, 8 and 2 pixels, so the offsets are 40, 168, 200
    // and 208, and `at` ends at 210, the lump's size.
    std::uint32_t at = 40;
    for (int k = 0; k < 4; ++k) {
        put_u32(b, at);
        at += (w >> k) * (h >> k);
    }
    // The count runs on across the levels and wraps after 255, so a pixel's value tells its
    // position: in a 16 x 8 texture level 1 begins with 128.
    for (std::uint32_t i = 0; i < at - 40; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
    return b;
}

// Success gives a text that matches no message, so a case that wrongly reads fails its comparison
// instead of reaching for an error that is not there.
std::string error_of(const Bytes& b) {
    auto r = wad::read(std::span<const std::uint8_t>(b));
    return r ? "(read)" : r.error().text();
}

}  // namespace

TEST(WadRead, TexturesAndLumps) {
    auto wad = wad::read(make_wad({{"PAL", 0x40, Bytes(768, 7)},
                                   {"Brick", 0x44, make_miptex("Brick", 16, 8)},
                                   {"odd", 0x44, make_miptex("", 33, 17)},
                                   {"pal2", 0x40, Bytes(768, 9)},
                                   {"raw", 0x42, Bytes{1, 2, 3}},
                                   {"BRICK", 0x44, make_miptex("BRICK", 8, 8, 100)}}));
    ASSERT_TRUE(wad) << wad.error().text();
    ASSERT_EQ(wad->lumps.size(), 6u);
    ASSERT_EQ(wad->textures.size(), 3u);
    EXPECT_EQ(wad->palette, 0u);  // a second palette lump does not replace the first
    EXPECT_EQ(wad->lumps[4].name, "raw");
    EXPECT_EQ(wad->lumps[4].data.to_vector(), (Bytes{1, 2, 3}));

    auto& brick = wad->textures[0];
    EXPECT_EQ(brick.name, "Brick");
    EXPECT_EQ(brick.width, 16u);
    // `pixels` is level 0 and `mips` holds levels 1 to 3, so mips[0] is 8 x 4 = 32 here. In the
    // result of collect_textures, mips[0] is level 0 instead.
    EXPECT_EQ(brick.pixels.size(), 128u);
    EXPECT_EQ(brick.mips[0].size(), 32u);
    EXPECT_EQ(brick.mips[2].size(), 2u);
    EXPECT_EQ(brick.pixels[1], 1);
    EXPECT_EQ(brick.mips[0][0], 128);

    // An empty miptex name takes the directory name; each dimension is shifted on its own.
    auto& odd = wad->textures[1];
    EXPECT_EQ(odd.name, "odd");
    // 33 * 17 = 561, then 16 * 8, 8 * 4 and 4 * 2. Dividing the area by four would give 140 for
    // level 1 instead of 128.
    EXPECT_EQ(odd.pixels.size(), 561u);
    EXPECT_EQ(odd.mips[0].size(), 128u);
    EXPECT_EQ(odd.mips[1].size(), 32u);
    EXPECT_EQ(odd.mips[2].size(), 8u);

    // Both "Brick" and "BRICK" stay in the list; the index maps to the later one.
    EXPECT_EQ(wad->index.at("brick"), 2u);
    ASSERT_NE(wad->find("bRiCk"), nullptr);
    EXPECT_EQ(wad->find("bRiCk")->name, "BRICK");
    EXPECT_EQ(wad->find("missing"), nullptr);

    // Views share the one copy of the file and outlive the Wad.
    auto pixels = brick.pixels;
    // Lump 1 is "Brick", and its pixels lie right behind the 40-byte header in the same memory,
    // which shows that nothing was copied.
    EXPECT_EQ(pixels.data(), wad->lumps[1].data.data() + 40);
    // Assigning an error destroys the Wad, and with it what `brick` and `odd` refer to. The copied
    // view `pixels` is all that may be used from here on.
    wad = tl::unexpected(wad::WadError{});
    EXPECT_EQ(pixels[2], 2);
}

TEST(WadRead, EmptyAndZeroSized) {
    // The directory position is far outside the file, but with a count of zero no entry is read
    // there, so it does no harm.
    Bytes empty = {'W', 'A', 'D', '2', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    auto wad = wad::read(std::span<const std::uint8_t>(empty));
    ASSERT_TRUE(wad);
    EXPECT_TRUE(wad->lumps.empty());
    EXPECT_FALSE(wad->palette);

    // Width and height may be zero: nothing to check, nothing to copy.
    auto zero = wad::read(make_wad({{"z", 0x44, make_miptex("z", 0, 0)}}));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->textures[0].pixels.size(), 0u);
}

TEST(WadRead, ErrorTexts) {
    auto good = make_wad({{"a", 0x44, make_miptex("a", 8, 8)}, {"b", 0x40, Bytes(768, 1)}});
    const std::uint64_t n = good.size();
    // Two entries of 32 bytes end the file, so the second one, which the cuts below break, starts
    // at dir + 32.
    const std::uint64_t dir = n - 64;
    auto cut = [&](std::uint64_t len) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)); };
    auto with_lump = [&](Bytes lump) { return make_wad({{"tex", 0x44, std::move(lump)}}); };

    // Holds the 16 name bytes and half of the width, so the first number already fails, at byte
    // 16.
    Bytes tiny_miptex(18, 'x');
    Bytes short_levels;  // an empty texture with three level offsets present
    put_name(short_levels, "t");
    // Width, height and three offsets fill bytes 16 to 35; the fourth offset would start at 36,
    // exactly the lump's end.
    for (int i = 0; i < 5; ++i) put_u32(short_levels, 0);
    // An 8 x 8 texture needs 40 + 64 + 16 + 4 + 1 = 125 bytes and is left with 124. The message
    // names it "deep", from the lump itself, not "tex" from the directory.
    Bytes level3_out = make_miptex("deep", 8, 8);
    level3_out.pop_back();  // level 3 runs one byte past the lump

    struct Case {
        Bytes bytes;
        std::string want;
    };
    // Fields are read one at a time, and a message gives the start of the first field that does
    // not fit, not the place of the cut: with 6 bytes of the entry left, the second field at dir +
    // 36 fails, although two of its bytes are there.
    const Case cases[] = {
        {Bytes{'W', 'A', 'D'}, "not a WAD2 archive"},
        {Bytes{'W', 'A', 'D', '3', 0, 0, 0, 0, 0, 0, 0, 0}, "not a WAD2 archive"},
        // The directory runs past the end: the first entry that does not fit, at the exact byte.
        {cut(dir + 32 + 2), fmt::format("archive is truncated: wanted 4 bytes at {}, file is {}", dir + 32, dir + 34)},
        {cut(dir + 32 + 6), fmt::format("archive is truncated: wanted 4 bytes at {}, file is {}", dir + 36, dir + 38)},
        {cut(dir + 32 + 13), fmt::format("archive is truncated: wanted 1 bytes at {}, file is {}", dir + 45, dir + 45)},
        {cut(dir + 32 + 20), fmt::format("archive is truncated: wanted 16 bytes at {}, file is {}", dir + 48, dir + 52)},
        {with_lump(tiny_miptex), "archive is truncated: wanted 4 bytes at 16, file is 18"},
        {with_lump(Bytes(22, 'x')), "archive is truncated: wanted 4 bytes at 20, file is 22"},
        {with_lump(short_levels), "archive is truncated: wanted 4 bytes at 36, file is 36"},
        {with_lump(level3_out), fmt::format("lump deep claims a 8x8 texture, which does not fit its {} bytes",
                                            level3_out.size())},
    };
    for (auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.want) << c.want;

    // A lump that runs past the file names its own position and size.
    Bytes past = good;
    std::uint32_t big = 1u << 20;
    // Overwrites the first size field of the first entry. The second keeps its old value, so the
    // expected message shows that the reader goes by the first. The copy uses host byte order and
    // so needs a little-endian machine.
    std::memcpy(past.data() + dir + 4, &big, 4);
    EXPECT_EQ(error_of(past), fmt::format("archive is truncated: wanted {} bytes at 12, file is {}", big, n));
}

TEST(WadRead, HeaderCountsCostNoMemory) {
    // A header claiming four billion entries fails at the first one that does not fit.
    Bytes huge = {'W', 'A', 'D', '2', 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0};
    EXPECT_EQ(error_of(huge), "archive is truncated: wanted 4 bytes at 12, file is 12");

    // Thousands of entries over one large lump share the file's single copy.
    Bytes lump = make_miptex("big", 256, 256);
    std::vector<Entry> entries{{"big", 0x44, lump}};
    Bytes file = make_wad(entries);
    const std::uint32_t count = 4000;
    // The single entry is taken off the end and put back 4000 times, then the header is patched:
    // the count at byte 4 and the directory position at byte 8. One lump is 87,080 bytes, so a
    // copy per entry would cost about 348 MB.
    Bytes dir(file.end() - 32, file.end());
    file.resize(file.size() - 32);
    std::uint32_t dir_at = static_cast<std::uint32_t>(file.size());
    for (std::uint32_t i = 0; i < count; ++i) file.insert(file.end(), dir.begin(), dir.end());
    std::memcpy(file.data() + 4, &count, 4);
    std::memcpy(file.data() + 8, &dir_at, 4);
    auto wad = wad::read(std::move(file));
    ASSERT_TRUE(wad) << wad.error().text();
    ASSERT_EQ(wad->textures.size(), count);
    // Equal addresses for the first and last entry prove the sharing; equal contents would not.
    EXPECT_EQ(wad->textures.front().pixels.data(), wad->textures.back().pixels.data());
    EXPECT_EQ(wad->lumps.front().data.data(), wad->lumps.back().data.data());
}

TEST(WadRead, TextureNamesReadTheDirectoryAlone) {
    auto bytes = make_wad({{"one", 0x44, make_miptex("one", 8, 8)}, {"pal", 0x40, Bytes(768, 0)},
                           {"two", 0x44, Bytes(3, 0)}});
    auto names = wad::texture_names(bytes);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(wad::read(std::span<const std::uint8_t>(bytes)));  // the broken lump is never looked at
    // Removes the last 10 bytes, which leaves 6 of the last entry's 16 name bytes, so the error
    // points at the start of that name.
    Bytes cut(bytes.begin(), bytes.end() - 10);
    auto err = wad::texture_names(cut);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(),
              fmt::format("archive is truncated: wanted 16 bytes at {}, file is {}", bytes.size() - 16, cut.size()));
    EXPECT_EQ(wad::texture_names(Bytes{'W'}).error().text(), "not a WAD2 archive");
}

TEST(WadNames, DecodedAsLossyUtf8) {
    Bytes named = make_miptex("", 8, 8);
    // The literal is split because a hex escape takes in all hex digits that follow: "\xFFb" would
    // be a single escape. The copy leaves out the closing NUL, and the zeros already in the lump
    // end the name.
    const char raw[] = "a\xFF" "b\xE2\x82" "c\xC3\xA9";
    std::memcpy(named.data(), raw, sizeof raw - 1);
    auto wad = wad::read(make_wad({{"full_sixteen_byt", 0x44, named}}));
    ASSERT_TRUE(wad);
    // The stray FF becomes one replacement character, the cut-off pair E2 82 becomes one and not
    // two, and the valid C3 A9 stays. The texture takes the miptex's name, the lump the
    // directory's.
    EXPECT_EQ(wad->textures[0].name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xC3\xA9");
    EXPECT_EQ(wad->lumps[0].name, "full_sixteen_byt");  // no NUL: all 16 bytes
}

TEST(TextureKind, OfName) {
    struct Case {
        const char* name;
        wad::TextureKind kind;
    };
    using K = wad::TextureKind;
    // Prefixes decide, in any case: "sky", "*lava" and "*slime" need all their letters, any other
    // name starting with "*" is water, and "+0sky" is solid because "sky" is not at its start.
    const Case cases[] = {{"SKY1", K::Sky}, {"skybox", K::Sky}, {"sky", K::Sky}, {"sk", K::Solid},
                          {"*lav", K::Water}, {"*slim", K::Water}, {"*LAVA1", K::Lava}, {"*slime0", K::Slime},
                          {"*SLIME", K::Slime}, {"*teleport", K::Water}, {"*", K::Water}, {"skip", K::Solid},
                          {"", K::Solid}, {"+0sky", K::Solid}};
    for (auto& c : cases) EXPECT_EQ(K::of(c.name), c.kind) << c.name;
}

TEST(WadSky, LayersAndComposite) {
    // A 4 x 2 sky: front columns 0-1, back columns 2-3.
    Bytes lump;
    put_name(lump, "sky4");
    put_u32(lump, 4);
    put_u32(lump, 2);
    // Level 0 has 8 pixels at 40 and level 1 has 2 x 1 at 48. The height then shifts down to zero,
    // so the last two levels are empty and share offset 50.
    for (std::uint32_t o : {40u, 48u, 50u, 50u}) put_u32(lump, o);
    // The rows are 0 5 7 8 and 6 0 9 3, so the front is 0 5 / 6 0 and the back 7 8 / 9 3.
    for (std::uint8_t p : {0, 5, 7, 8, 6, 0, 9, 3}) lump.push_back(p);
    lump.insert(lump.end(), {1, 1}); // levels 1 and 2 (level 3 is empty)
    auto wad = wad::read(make_wad({{"sky4", 0x44, lump}, {"wall", 0x44, make_miptex("wall", 4, 2)},
                                   {"skyflat", 0x44, make_miptex("skyflat", 2, 2)},
                                   {"skynone", 0x44, make_miptex("skynone", 256, 0)}}));
    ASSERT_TRUE(wad) << wad.error().text();
    auto layers = wad->textures[0].sky_layers();
    ASSERT_TRUE(layers);
    EXPECT_EQ(layers->front.pixels.to_vector(), (Bytes{0, 5, 6, 0}));
    EXPECT_EQ(layers->back.pixels.to_vector(), (Bytes{7, 8, 9, 3}));
    EXPECT_EQ(layers->front.width, 2u);
    EXPECT_EQ(layers->back.height, 2u);
    EXPECT_EQ(layers->front.name, "sky4");
    EXPECT_TRUE(layers->front.mips[0].empty());
    auto composite = wad->textures[0].sky_composite();
    ASSERT_TRUE(composite);
    // Index 0 in the front lets the back show through: 0 over 7 gives 7, 5 and 6 stay, and 0 over
    // 3 gives 3.
    EXPECT_EQ(composite->pixels.to_vector(), (Bytes{7, 5, 6, 3}));
    EXPECT_FALSE(wad->textures[1].sky_layers());  // not a sky name
    EXPECT_FALSE(wad->textures[2].sky_layers());  // square
    EXPECT_FALSE(wad->textures[3].sky_composite());  // zero height
}

TEST(WadCorpus, EveryWadReads) {
    auto dir = testsupport::corpus_dir();
    if (!dir) GTEST_SKIP() << "corpus not found";
    auto wads = testsupport::files_with_extension(*dir, ".wad");
    // Guards against a wrong or nearly empty corpus folder, where the loop would check next to
    // nothing and still pass.
    ASSERT_GT(wads.size(), 15u);
    for (auto& path : wads) {
        auto bytes = testsupport::read_file(path);
        // Must come before the read below, which moves `bytes` away.
        auto names = wad::texture_names(bytes);
        ASSERT_TRUE(names) << path << ": " << names.error().text();
        auto wad = wad::read(std::move(bytes));
        ASSERT_TRUE(wad) << path << ": " << wad.error().text();
        EXPECT_FALSE(wad->lumps.empty()) << path;
        EXPECT_EQ(names->size(), wad->textures.size()) << path;
        for (auto& t : wad->textures) {
            EXPECT_EQ(t.pixels.size(), std::uint64_t(t.width) * t.height) << path << " " << t.name;
            // Two textures may share a name and the lookup gives just one of them, so the test
            // asks for a result, not for this very texture.
            EXPECT_EQ(wad->find(t.name) != nullptr, true) << path << " " << t.name;
        }
        if (path.filename() == "gfx.wad") {
            EXPECT_EQ(wad->lumps.size(), 149u);
            EXPECT_EQ(wad->textures.size(), 1u);  // CONCHARS: raw pixels behind a miptex type
        }
        if (path.filename() == "lq_liquidsky.wad") {
            std::size_t skies = 0;
            for (auto& t : wad->textures) {
                if (wad::TextureKind::of(t.name) != wad::TextureKind::Sky) continue;
                auto layers = t.sky_layers();
                ASSERT_TRUE(layers) << t.name << " " << t.width << "x" << t.height;
                // Each layer is a square with the texture's height as its side: a 256 x 128 sky
                // gives two of 128 x 128. The back starts at column `height` of row 0.
                EXPECT_EQ(layers->front.pixels.size(), std::size_t(t.height) * t.height);
                EXPECT_EQ(layers->back.pixels[0], t.pixels[t.height]);
                ++skies;
            }
            EXPECT_GT(skies, 0u);
        }
    }
}

TEST(WadRead, EveryTruncationFailsCleanly) {
    auto bytes = make_wad({{"pal", 0x40, Bytes(768, 1)}, {"a", 0x44, make_miptex("a", 16, 16)},
                           {"sky1", 0x44, make_miptex("sky1", 32, 16)}});
    ASSERT_TRUE(wad::read(std::span<const std::uint8_t>(bytes)));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = wad::read(std::span<const std::uint8_t>(cut));
        EXPECT_FALSE(r) << n;
        auto names = wad::texture_names(cut);
        // Three entries of 32 bytes make up the directory. Below this length it is gone entirely
        // and listing the names must fail as well; for longer cuts the test demands failure from
        // the full read alone.
        if (n < bytes.size() - 32 * 3) {  // the directory is at the end
            EXPECT_FALSE(names) << n;
        }
    }
}
