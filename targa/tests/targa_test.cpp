#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "targa/targa.hpp"
#include "corpus.hpp"

using targa::TgaError;

namespace {

std::vector<std::uint8_t> header(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t depth,
                                 std::uint8_t descriptor = 0x20) {
    std::vector<std::uint8_t> b(18, 0);
    b[2] = type;
    b[12] = w & 0xff;
    b[13] = w >> 8;
    b[14] = h & 0xff;
    b[15] = h >> 8;
    b[16] = depth;
    b[17] = descriptor;
    return b;
}

TgaError error_of(const std::vector<std::uint8_t>& b) {
    auto r = targa::decode(b);
    EXPECT_FALSE(r.has_value());
    return r ? TgaError{} : r.error();
}

}  // namespace

TEST(Targa, ShortHeaderFailsAtFirstMissingByte) {
    struct Case { std::size_t size; std::uint64_t at; };
    for (auto c : std::vector<Case>{{0, 0}, {1, 1}, {3, 5}, {4, 5}, {5, 5}, {6, 6}, {8, 12}, {12, 12}, {17, 17}}) {
        std::vector<std::uint8_t> b(c.size, 0);
        auto e = error_of(b);
        EXPECT_EQ(e, TgaError::truncated(1, c.at, c.size)) << c.size;
    }
    EXPECT_EQ(TgaError::truncated(1, 17, 17).message(), "file is truncated: wanted 1 bytes at 17, file is 17");
}

TEST(Targa, RefusesOtherKinds) {
    for (std::uint8_t t : {1, 3, 9, 11, 0}) {
        auto e = error_of(header(t, 1, 1, 24));
        EXPECT_EQ(e, TgaError::unsupported_type(t));
    }
    EXPECT_EQ(error_of(header(1, 1, 1, 24)).message(),
              "unsupported image type 1: only uncompressed (2) and run-length encoded (10) true-colour are read");
    EXPECT_EQ(error_of(header(2, 1, 1, 16)).message(), "unsupported depth 16 bits, expected 24 or 32");
    auto z = error_of(header(2, 0, 5, 24));
    EXPECT_EQ(z, TgaError::zero_dimension(0, 5));
    EXPECT_EQ(z.message(), "image has a zero dimension: 0x5");
    // The type is checked before the depth, the depth before the size.
    EXPECT_EQ(error_of(header(3, 0, 0, 16)).kind, TgaError::Kind::UnsupportedType);
    EXPECT_EQ(error_of(header(2, 0, 0, 16)).kind, TgaError::Kind::UnsupportedDepth);
}

TEST(Targa, UncompressedPixelsAndColourMapSkip) {
    auto b = header(2, 1, 1, 24);
    b.insert(b.end(), {10, 20, 30});
    auto img = targa::decode(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{30, 20, 10, 255}));

    // An image ID of 2 bytes and a colour map of 3 entries of 15 bits (2 bytes each) are skipped.
    auto m = header(2, 1, 1, 32);
    m[0] = 2;
    m[1] = 1;
    m[5] = 3;
    m[7] = 15;
    m.insert(m.end(), {9, 9, 7, 7, 7, 7, 7, 7, 1, 2, 3, 4});
    img = targa::decode(m);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{3, 2, 1, 4}));

    // The colour map itself missing: N x B wanted at the data offset.
    m.resize(20);
    EXPECT_EQ(error_of(m), TgaError::truncated(4, 26, 20));

    // One byte short: N x B wanted at 0, N x B - 1 there.
    auto s = header(2, 2, 2, 24);
    s.resize(s.size() + 11, 0);
    EXPECT_EQ(error_of(s), TgaError::truncated(12, 0, 11));
}

TEST(Targa, RunLengthPackets) {
    // 2 x 6 pixels: a run of 128 clipped to the 12 wanted, trailing bytes ignored.
    auto b = header(10, 2, 6, 24);
    b.insert(b.end(), {0xff, 1, 2, 3, 0xee, 0xee});
    auto img = targa::decode(b);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->pixels.size(), 48u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(img->pixels[i * 4], 3);

    // A raw packet of 2 then a run of 1, 32 bits.
    auto r = header(10, 3, 1, 32);
    r.insert(r.end(), {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 9, 10, 11, 12});
    img = targa::decode(r);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}));

    // Missing header of the last packet: 1 byte at the end of the pixel data.
    auto m = header(10, 3, 1, 24);
    m.insert(m.end(), {0x81, 1, 2, 3});
    EXPECT_EQ(error_of(m), TgaError::truncated(1, 4, 4));
    // A run's pixel missing: B wanted after the header byte.
    auto p = header(10, 3, 1, 24);
    p.insert(p.end(), {0x82, 1});
    EXPECT_EQ(error_of(p), TgaError::truncated(3, 1, 2));
    // A raw packet short: count (already cut to what is missing) x B.
    auto q = header(10, 2, 1, 24);
    q.insert(q.end(), {0x05, 1, 2, 3});
    EXPECT_EQ(error_of(q), TgaError::truncated(6, 1, 4));
}

TEST(Targa, HugeClaimWithLittleDataFailsWithoutHugeReservation) {
    // 65535 x 65535 pixels from a handful of bytes: the decoder must fail on the missing packets.
    auto b = header(10, 65535, 65535, 32);
    b.insert(b.end(), {0xff, 1, 2, 3, 4});
    auto e = error_of(b);
    EXPECT_EQ(e.kind, TgaError::Kind::Truncated);
    EXPECT_EQ(e.position, 5u);
}

TEST(Targa, OrientationFlipsBottomUpRows) {
    std::vector<std::uint8_t> px = {1, 1, 1, 2, 2, 2, 3, 3, 3};  // three rows of one pixel
    auto top = header(2, 1, 3, 24, 0x20);
    top.insert(top.end(), px.begin(), px.end());
    auto bottom = header(2, 1, 3, 24, 0x00);
    bottom.insert(bottom.end(), px.begin(), px.end());
    auto a = targa::decode(top), b = targa::decode(bottom);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixels[0], 1);
    EXPECT_EQ(b->pixels[0], 3);
    EXPECT_EQ(b->pixels[4], 2);
    EXPECT_EQ(b->pixels[8], 1);
}

TEST(TargaCorpus, SkyBoxesDecode) {
    REQUIRE_CORPUS(corpus);
    auto files = testsupport::files_with_extension(corpus / "lq-2020-03" / "gfx" / "env", ".tga");
    ASSERT_EQ(files.size(), 12u);
    for (auto& f : files) {
        auto bytes = testsupport::read_file(f);
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes[2], 10) << f;
        EXPECT_EQ(bytes[17] & 0x20, 0) << f;
        auto img = targa::decode(bytes);
        ASSERT_TRUE(img) << f << ": " << img.error().message();
        EXPECT_EQ(img->width, 256u);
        EXPECT_EQ(img->height, 256u);
        EXPECT_EQ(img->pixels.size(), 256u * 256u * 4u);
        // The image is flipped: the first decoded row is the last one stored. Check by decoding
        // the same bytes with the top-first bit set.
        auto flipped_bytes = bytes;
        flipped_bytes[17] |= 0x20;
        auto stored = targa::decode(flipped_bytes);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(std::equal(img->pixels.begin(), img->pixels.begin() + 1024,
                               stored->pixels.end() - 1024));
    }
}

TEST(TargaCorpus, EveryPrefixIsATruncation) {
    REQUIRE_CORPUS(corpus);
    auto bytes = testsupport::read_file(corpus / "lq-2020-03" / "gfx" / "env" / "darkup.tga");
    for (std::size_t n = 0; n + 1 < bytes.size(); n += (n < 64 ? 1 : 101)) {
        auto r = targa::decode(std::span(bytes).first(n));
        if (r) continue;  // trailing bytes after the last packet may be cut without harm
        EXPECT_EQ(r.error().kind, TgaError::Kind::Truncated) << n;
    }
}
