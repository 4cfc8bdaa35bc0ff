/*
 * Checks how palette bytes become linear colours, how indexed pixels split into reflected and
 * emitted light, and how those are averaged. Most expected values come from ramp() and its linear
 * table, so the expansion tests build on the sRGB decoding tested first. Real palettes and
 * colormaps are read when the corpus is found.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "corpus.hpp"
#include "mornet/palette.hpp"

using namespace mornet;
using palette::Linear;

namespace {

// Comparing bit patterns demands the exact float; a rounding difference in the last place fails.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Index i is grey i, except 224, whose raised red makes a swapped channel visible.
palette::Palette ramp() {
    palette::Palette p;
    for (std::size_t i = 0; i < 768; ++i) p.rgb[i] = static_cast<std::uint8_t>(i / 3);
    p.rgb[224 * 3] = 255;  // index 224: (255, 224, 224)
    return p;
}

}  // namespace

TEST(Palette, SrgbDecode) {
    EXPECT_EQ(bits(palette::srgb_to_linear(0)), bits(0.0f));
    // 10 / 255 is about 0.0392, under sRGB's 0.04045 threshold, so the linear branch applies; 11 /
    // 255, about 0.0431, is over it.
    const float x10 = 10.0f / 255.0f;
    EXPECT_EQ(bits(palette::srgb_to_linear(10)), bits(x10 / 12.92f));
    EXPECT_EQ(bits(palette::srgb_to_linear(255)), bits(1.0f));
    // Component 11 takes the power branch, with a = 1.055f - 1.0f rather than 0.055f.
    const float x11 = 11.0f / 255.0f;
    const float a = 0.05499994754791259765625f;
    EXPECT_EQ(bits(palette::srgb_to_linear(11)), bits(std::pow((x11 + a) / 1.055f, 2.4f)));
    // The branches nearly meet here, so a loose comparison wouldn't tell them apart.
    EXPECT_NE(bits(palette::srgb_to_linear(11)), bits(x11 / 12.92f));
    auto table = ramp().linear_table();
    EXPECT_EQ(bits(table[10][1]), bits(palette::srgb_to_linear(10)));
    EXPECT_EQ(bits(table[224][0]), bits(1.0f));
}

TEST(Palette, ParseNeedsExactly768Bytes) {
    for (std::size_t n : {767u, 769u, 0u}) {
        auto r = palette::Palette::parse(std::vector<std::uint8_t>(n, 1));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().length, n);
    }
    std::vector<std::uint8_t> bytes(768);
    for (std::size_t i = 0; i < 768; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto p = palette::Palette::parse(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->colour(1), (std::array<std::uint8_t, 3>{21, 28, 35}));
}

TEST(Palette, ExpandFullbrightAndTransparency) {
    const auto p = ramp();
    const auto table = p.linear_table();
    // 223 and 224 stand on either side of the first fullbright index. Those below go to albedo,
    // those above to emissive, with zero in the other.
    const std::vector<std::uint8_t> pixels = {10, 223, 224, 255};
    const Linear zero{};
    for (bool transparent : {false, true}) {
        auto e = p.expand(pixels, transparent);
        ASSERT_EQ(e.albedo.size(), 4u);
        EXPECT_EQ(e.albedo[0], table[10]);
        EXPECT_EQ(e.emissive[0], zero);
        EXPECT_EQ(e.albedo[1], table[223]);
        EXPECT_EQ(e.albedo[2], zero);
        EXPECT_EQ(e.emissive[2], table[224]);
        EXPECT_EQ(e.albedo[3], zero);
        // Index 255 is an ordinary fullbright unless the flag makes it transparent.
        EXPECT_EQ(e.emissive[3], transparent ? zero : table[255]);
    }
}

TEST(Palette, Averages) {
    const auto p = ramp();
    const auto table = p.linear_table();
    // With no opaque pixel the averages are zero instead of a division by zero, while the pixels
    // are still expanded.
    auto only_transparent = p.expand_with_averages(std::vector<std::uint8_t>(5, 255), true);
    EXPECT_EQ(only_transparent.average_albedo, Linear{});
    EXPECT_EQ(only_transparent.average_emissive, Linear{});
    EXPECT_EQ(only_transparent.average_colour, Linear{});
    EXPECT_EQ(only_transparent.pixels.albedo.size(), 5u);

    // The transparent pixel isn't counted, so the divisor is 2, and albedo and emissive share it
    // though each has one contributing pixel. average_colour uses bytes without linear decoding:
    // red is (1 + 10 / 255) / 2, about 0.52.
    auto two = p.expand_with_averages(std::vector<std::uint8_t>{224, 10, 255}, true);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(two.average_albedo[c], static_cast<float>(double(table[10][c]) / 2.0));
        EXPECT_EQ(two.average_emissive[c], static_cast<float>(double(table[224][c]) / 2.0));
        const double bytes = p.rgb[224 * 3 + c] / 255.0 + p.rgb[10 * 3 + c] / 255.0;
        EXPECT_EQ(two.average_colour[c], static_cast<float>(bytes / 2.0));
    }
    auto none = p.expand_with_averages({}, false);
    EXPECT_EQ(none.average_colour, Linear{});
}

TEST(PaletteCorpus, PalettesAndColormaps) {
    auto dir = testsupport::corpus_dir();
    if (!dir) GTEST_SKIP() << "corpus not found";
    for (auto rel : {"lq-2023-12-08/gfx/palette.lmp", "engine-base/id1/gfx/palette.lmp"})
        EXPECT_TRUE(palette::Palette::parse(testsupport::read_file(*dir / rel))) << rel;

    auto with = testsupport::read_file(*dir / "lq-2023-12-08/gfx/colormap.lmp");
    // The table takes 16384 bytes and one more may follow, kept apart in trailing; a file one byte
    // short of the table is refused.
    ASSERT_EQ(with.size(), 16385u);
    auto a = palette::Colormap::parse(with);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->trailing, with[16384]);
    EXPECT_EQ(a->table[16383], with[16383]);

    auto without = testsupport::read_file(*dir / "engine-base/id1/gfx/colormap.lmp");
    ASSERT_EQ(without.size(), 16384u);
    auto b = palette::Colormap::parse(without);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->trailing);
    EXPECT_FALSE(palette::Colormap::parse(std::vector<std::uint8_t>(16383)));
}
