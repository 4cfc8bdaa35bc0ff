/*
 * Checks the PAK reader on archives built in memory and on two real ones from a corpus. make_pak()
 * lays out header, file data and directory, and the tests then patch or cut those bytes to reach
 * one edge at a time. Lookups return views into the byte vector, so it has to outlive the parsed
 * archive. Damage to the directory itself fails the read, whereas an entry with a bad range fails
 * when it is looked up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corpus.hpp"
#include "mornet/palette.hpp"
#include "mornet/pak.hpp"

using namespace mornet;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Entry {
    std::string name;
    Bytes data;
};

// A PAK file: header, the files in order, then the directory.
Bytes make_pak(const std::vector<Entry>& entries) {
    // Directory offset and length stay zero until the files are laid down; the first file
    // therefore starts at byte 12.
    Bytes out = {'P', 'A', 'C', 'K', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> offsets;
    for (auto& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    std::uint32_t dir = static_cast<std::uint32_t>(out.size()), len = static_cast<std::uint32_t>(64 * entries.size());
    std::memcpy(out.data() + 4, &dir, 4);
    std::memcpy(out.data() + 8, &len, 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A record takes 64 bytes: the name zero padded to 56, then offset and size. A 56-byte
        // name fills its field and leaves no terminator.
        for (std::size_t k = 0; k < 56; ++k)
            out.push_back(k < entries[i].name.size() ? static_cast<std::uint8_t>(entries[i].name[k]) : 0);
        put_u32(out, offsets[i]);
        put_u32(out, static_cast<std::uint32_t>(entries[i].data.size()));
    }
    return out;
}

std::string as_text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(PakRead, EntriesAndLookup) {
    const std::string long_name(56, 'n');
    auto bytes = make_pak({{"gfx/palette.lmp", {'p'}}, {"GFX\\Palette.LMP", {'q'}}, {long_name, {'l', 'n'}},
                           {"maps/e1m1.bsp", {'b', 's', 'p'}}});
    auto pak = pak::read(bytes);
    ASSERT_TRUE(pak) << pak.error().text();
    ASSERT_EQ(pak->entries.size(), 4u);
    EXPECT_EQ(pak->entries[1].name, "GFX\\Palette.LMP");
    EXPECT_EQ(pak->entries[1].key, "gfx/palette.lmp");
    EXPECT_EQ(pak->entries[2].name, long_name);  // 56 bytes, no NUL: taken whole

    // Names that differ only in case or slash direction find the first entry.
    EXPECT_EQ(as_text(*pak->read_file("GFX\\Palette.lmp")), "p");
    EXPECT_EQ(as_text(*pak->read_file("gfx/palette.lmp")), "p");
    // Lookup folds case and slash direction, but a leading slash or a dot segment makes a
    // different name.
    EXPECT_FALSE(pak->read_file("/gfx/palette.lmp"));
    EXPECT_FALSE(pak->read_file("gfx/./palette.lmp"));
    EXPECT_EQ(as_text(*pak->read_file("MAPS/E1M1.BSP")), "bsp");
    EXPECT_EQ(pak->read_file("maps/e1m1.bsp")->data(), bytes.data() + pak->entries[3].offset);  // a view
    EXPECT_EQ(pak::normalise_name("A\\B/C.D"), "a/b/c.d");
}

TEST(PakRead, DirectoryLengths) {
    Bytes header = {'P', 'A', 'C', 'K', 12, 0, 0, 0, 0, 0, 0, 0};
    // The length is divided by 64 rounding down, so 63 bytes hold no entry and the file still
    // reads.
    for (std::uint32_t len : {0u, 63u}) {
        Bytes b = header;
        std::memcpy(b.data() + 8, &len, 4);
        auto pak = pak::read(b);
        ASSERT_TRUE(pak) << len;
        EXPECT_TRUE(pak->entries.empty());
    }
    // 130 bytes of directory: two entries, the last two bytes ignored.
    auto two = make_pak({{"a", {1}}, {"b", {2}}});
    std::uint32_t len = 130;
    std::memcpy(two.data() + 8, &len, 4);
    // Supplies the two bytes that the claimed length now covers; 130 / 64 gives 2.
    two.insert(two.end(), {0, 0});
    auto pak = pak::read(two);
    ASSERT_TRUE(pak);
    EXPECT_EQ(pak->entries.size(), 2u);

    // A header claiming a huge directory fails at the first entry past the end.
    Bytes huge = header;
    // The largest multiple of 64 in 32 bits, about 67 million records. The directory starts at 12,
    // the file's end, so the first name already fails.
    std::uint32_t all = 0xFFFFFFC0u;
    std::memcpy(huge.data() + 8, &all, 4);
    EXPECT_EQ(pak::read(huge).error().text(), "PAK file is truncated: wanted 56 bytes at 12, file is 12");
}

TEST(PakRead, ErrorTexts) {
    auto good = make_pak({{"a", {1, 2}}});
    // The directory starts at 14, after the header and two data bytes.
    const std::uint64_t f = good.size() - 64;
    auto cut = [&](std::uint64_t len) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)); };
    struct Case {
        Bytes bytes;
        std::string want;
    };
    // Name, offset and size are read in turn, so each cut fails at its own field: 54 bytes leave
    // 40 of the name's 56, and 72 leave two of the offset's 4. A four-byte file is refused as not
    // a PAK although its magic is right.
    const Case cases[] = {
        {Bytes{'P', 'A', 'C', 'K'}, "not a PAK file: expected the magic PACK"},
        {Bytes{'P', 'A', 'K', 'C', 0, 0, 0, 0, 0, 0, 0, 0}, "not a PAK file: expected the magic PACK"},
        {cut(f + 40), fmt::format("PAK file is truncated: wanted 56 bytes at {}, file is {}", f, f + 40)},
        {cut(f + 58), fmt::format("PAK file is truncated: wanted 4 bytes at {}, file is {}", f + 56, f + 58)},
        {cut(f + 62), fmt::format("PAK file is truncated: wanted 4 bytes at {}, file is {}", f + 60, f + 62)},
    };
    for (auto& c : cases) {
        auto r = pak::read(c.bytes);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().text(), c.want);
    }
}

TEST(PakRead, EntryPastTheEndIsListedButUnreadable) {
    auto bytes = make_pak({{"a", {1, 2, 3}}});
    // The file has 79 bytes and the data starts at 12, so size 68 ends at 80. One less ends
    // exactly at 79, which is allowed even though the range then runs over the directory.
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size() - 12 + 1);  // one byte past the end
    std::memcpy(bytes.data() + bytes.size() - 4, &size, 4);
    auto pak = pak::read(bytes);
    ASSERT_TRUE(pak);
    ASSERT_EQ(pak->entries.size(), 1u);
    EXPECT_FALSE(pak->read_file("a"));
    size -= 1;
    std::memcpy(bytes.data() + bytes.size() - 4, &size, 4);
    EXPECT_TRUE(pak::read(bytes)->read_file("a"));
}

TEST(PakCorpus, QminPaks) {
    auto dir = testsupport::corpus_dir();
    if (!dir) GTEST_SKIP() << "corpus not found";
    auto pak0_bytes = testsupport::read_file(*dir / "qmin/id1/pak0.pak");
    auto pak0 = pak::read(pak0_bytes);
    ASSERT_TRUE(pak0) << pak0.error().text();
    ASSERT_EQ(pak0->entries.size(), 1u);
    EXPECT_TRUE(pak0->read_file("HelloThere.txt"));

    auto pak1_bytes = testsupport::read_file(*dir / "qmin/id1/pak1.pak");
    auto pak1 = pak::read(pak1_bytes);
    ASSERT_TRUE(pak1) << pak1.error().text();
    ASSERT_EQ(pak1->entries.size(), 4u);
    for (auto name : {"progs.dat", "GFX/COLORMAP.LMP", "gfx\\palette.lmp", "gfx/pop.lmp"})
        EXPECT_TRUE(pak1->read_file(name)) << name;
    auto palette = palette::Palette::parse(*pak1->read_file("gfx/palette.lmp"));
    EXPECT_TRUE(palette) << (palette ? "" : palette.error().text());
    // The local variable palette doesn't hide the namespace, because a name before :: is looked up
    // among namespaces, types and templates alone.
    auto colormap = palette::Colormap::parse(*pak1->read_file("gfx/colormap.lmp"));
    EXPECT_TRUE(colormap);
}
