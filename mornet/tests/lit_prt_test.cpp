// `.lit` reading and writing, the lighting buffer, and the portal file text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mornet/lit.hpp"
#include "mornet/prt.hpp"

using namespace mornet;
using Bytes = std::vector<std::uint8_t>;

TEST(Lit, ReadErrors) {
    struct Case {
        Bytes file;
        std::string want;
    };
    // The rows pin the order of the checks. A file too short for the magic misses the whole 8-byte
    // header; a complete magic is compared first, so QLIX fails on it although its version is cut
    // short; then come the 4 version bytes.
    const std::vector<Case> cases{
        {Bytes{'Q', 'L', 'I'}, "file is truncated: lump lit header wants 8 bytes at 0, file is 3"},
        {Bytes{'Q', 'L', 'I', 'T', 1, 0}, "file is truncated: lump lit header wants 4 bytes at 4, file is 6"},
        {Bytes{'Q', 'L', 'I', 'X', 1}, "not a .lit file: expected the magic QLIT, got [81, 76, 73, 88]"},
        {Bytes{'Q', 'L', 'I', 'T', 2, 0, 0, 0, 9}, "unsupported .lit version 2, expected 1"},
        {Bytes{}, "file is truncated: lump lit header wants 8 bytes at 0, file is 0"},
    };
    for (const auto& c : cases) {
        auto r = lit::read(c.file);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().message(), c.want);
    }
}

TEST(Lit, ReadAndEncode) {
    const Bytes header{'Q', 'L', 'I', 'T', 1, 0, 0, 0};
    auto empty = lit::read(header);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(empty->version, 1u);

    Bytes file = header;
    for (int i = 0; i < 9; ++i) file.push_back(static_cast<std::uint8_t>(i * 20));
    auto l = lit::read(file);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->data, Bytes(file.begin() + 8, file.end()));
    EXPECT_EQ(l->encode(), file);
    EXPECT_EQ(lit::encode_rgb(l->data), file);
    // Neither writer checks the length.
    EXPECT_EQ(lit::encode_rgb(Bytes{1, 2}).size(), 10u);
    // encode writes the version held in the struct, so 5 comes back out, while encode_rgb takes
    // just the bytes and writes version 1.
    lit::Lit odd{{7}, 5};
    EXPECT_EQ(odd.encode(), (Bytes{'Q', 'L', 'I', 'T', 5, 0, 0, 0, 7}));
}

TEST(LitBuffer, Put) {
    struct Case {
        float r, g, b;
        std::array<std::uint8_t, 3> rgb;
        std::uint8_t mono;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // When the largest channel is over 255, the three are scaled by 255 / largest to keep their
    // ratio: 510, 255, 0 becomes 255, 127.5, 0 and the fraction is dropped. The expected
    // brightness fits weights of 0.2126, 0.7152 and 0.0722 on the scaled channels, with a negative
    // one still counted: -17, 85, 255 gives about 75.6, stored as 75.
    const std::vector<Case> cases{
        {510, 255, 0, {255, 127, 0}, 145},
        {-20, 100, 300, {0, 85, 255}, 75},
        {100, 100, 100, {100, 100, 100}, 100},
        {nan, nan, nan, {0, 0, 0}, 0},
        {nan, 300, 0, {0, 255, 0}, 0},  // a NaN channel makes the brightness NaN, stored as 0
        {0, 0, 0, {0, 0, 0}, 0},
        {255, 255, 255, {255, 255, 255}, 255},
        {-5, -5, -5, {0, 0, 0}, 0},
        {inf, 0, 0, {0, 0, 0}, 0},  // the factor is 0, and inf x 0 is NaN
    };
    for (const auto& c : cases) {
        auto buf = lit::LitBuffer::create(2, 1);
        buf.put(1, c.r, c.g, c.b);
        EXPECT_EQ((std::array<std::uint8_t, 3>{buf.rgb[3], buf.rgb[4], buf.rgb[5]}), c.rgb) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(buf.mono[1], c.mono) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(buf.rgb[0] + buf.rgb[1] + buf.rgb[2] + buf.mono[0], 0);
    }
}

TEST(LitBuffer, SizesAndOutOfRange) {
    // The first count sizes rgb at 3 bytes per luxel; mono gets the larger of the two counts, 100
    // for (100, 40) and 7 for (3, 7).
    auto buf = lit::LitBuffer::create(100, 40);
    EXPECT_EQ(buf.rgb, Bytes(300, 0));
    EXPECT_EQ(buf.mono, Bytes(100, 0));
    EXPECT_EQ(lit::LitBuffer::create(3, 7).mono.size(), 7u);
    buf.put(100, 9, 9, 9);
    // The largest index also tests the bounds arithmetic: 3 x index + 3 would wrap to 0 in 64 bits
    // and look in range.
    buf.put(~0ull, 9, 9, 9);
    EXPECT_EQ(buf.rgb, Bytes(300, 0));
    EXPECT_EQ(buf.mono, Bytes(100, 0));
    // Buffers of different lengths: each is written where it can hold the luxel.
    lit::LitBuffer uneven{Bytes(3, 0), Bytes(2, 0)};
    uneven.put(1, 50, 50, 50);
    EXPECT_EQ(uneven.rgb, Bytes(3, 0));
    EXPECT_EQ(uneven.mono, (Bytes{0, 50}));
}

namespace {
std::string prt_text(const prt::PortalFileData& d) {
    auto b = prt::write_prt(d);
    return {b.begin(), b.end()};
}
prt::PrtPortal square() { return {{{0, 0, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64}}, 0, 1}; }
}  // namespace

TEST(Prt, Layouts) {
    prt::PortalFileData one{{square()}, {{0}, {1}}, 2, 2};
    EXPECT_EQ(prt_text(one), "PRT1\n2\n1\n4 0 1 (0 0 0) (0 64 0) (0 64 64) (0 0 64) \n");

    // PRT1 is used when cluster i holds just leaf i. Cluster 0 holds two leaves here, so PRT2 puts
    // the leaf count before the cluster count and ends with one leaf list per cluster, closed by
    // -1.
    prt::PortalFileData two{{square()}, {{0, 1}, {2}}, 3, 2};
    EXPECT_EQ(prt_text(two), "PRT2\n3\n2\n1\n4 0 1 (0 0 0) (0 64 0) (0 64 64) (0 0 64) \n0 1 -1\n2 -1\n");

    // Equal counts are not enough for PRT1: the leaves are swapped, so the lists have to be
    // written.
    prt::PortalFileData swapped{{}, {{1}, {0}}, 2, 2};
    EXPECT_EQ(prt_text(swapped), "PRT2\n2\n2\n0\n1 -1\n0 -1\n");

    prt::PortalFileData none{{}, {{0}}, 1, 1};
    EXPECT_EQ(prt_text(none), "PRT1\n1\n0\n");

    // A portal without points still gets its line, with count 0, and a cluster without leaves
    // still gets its -1, so line position keeps matching cluster number.
    prt::PortalFileData empty_cluster{{prt::PrtPortal{{}, 1, 0}}, {{0}, {}}, 3, 2};
    EXPECT_EQ(prt_text(empty_cluster), "PRT2\n3\n2\n1\n0 1 0 \n0 -1\n-1\n");
}

TEST(Prt, NumberForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Numbers are written without an exponent, in the fewest digits that still name the same
    // float: 0.1f gives 0.1, and 1e20f is padded with zeros. Negative zero keeps its sign.
    prt::PortalFileData d{{prt::PrtPortal{{{16.5f, -0.25f, 1e20f}, {128.0f, -64.5f, 0.1f}, {1e-7f, -0.0f, nan},
                                           {inf, -inf, 3.4028235e38f}},
                                          7,
                                          8}},
                          {{0}},
                          1,
                          1};
    EXPECT_EQ(prt_text(d), "PRT1\n1\n1\n4 7 8 (16.5 -0.25 100000000000000000000) (128 -64.5 0.1) "
                           "(0.0000001 -0 NaN) (inf -inf 340282350000000000000000000000000000000) \n");
}
