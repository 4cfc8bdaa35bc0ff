// Every level of the shared corpus reads, writes back byte for byte, and stays identical after
// re-encoding its parsed lists; every `.lit` reads; lightmap spans end at the lighting lump's end.

#include <gtest/gtest.h>

#include "corpus.hpp"
#include "mornet/bsp.hpp"
#include "mornet/lit.hpp"

using namespace mornet;

TEST(BspCorpus, EveryLevelRoundTrips) {
    REQUIRE_CORPUS(corpus);
    auto files = testsupport::files_with_extension(corpus, ".bsp");
    ASSERT_FALSE(files.empty());
    int bsp2 = 0, with_bspx = 0, missing_textures = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto bytes = testsupport::read_file(path);
        auto level = bsp::read(bytes);
        ASSERT_TRUE(level) << level.error().message();
        EXPECT_TRUE(bsp::write(*level) == bytes) << "plain rewrite differs";
        auto copy = *level;
        copy.encode_lumps();
        for (std::uint32_t k = 0; k < bsp::lump::count; ++k)
            EXPECT_TRUE(copy.raw_lumps[k] == level->raw_lumps[k]) << "lump " << bsp::lump_name(k);
        EXPECT_TRUE(bsp::write(copy) == bytes) << "rewrite after encode_lumps differs";
        bsp2 += level->bsp2;
        with_bspx += !level->bspx.empty();
        for (const auto& slot : level->textures) missing_textures += !slot;
    }
    EXPECT_GT(bsp2, 0);
    EXPECT_GT(with_bspx, 0);
    EXPECT_GT(missing_textures, 0);
}

TEST(BspCorpus, LightmapSpansEndAtLightingLump) {
    REQUIRE_CORPUS(corpus);
    int lit = 0;
    for (const auto& path : testsupport::files_with_extension(corpus, ".bsp")) {
        SCOPED_TRACE(path.string());
        auto level = bsp::read(testsupport::read_file(path));
        ASSERT_TRUE(level) << level.error().message();
        if (level->lighting.empty()) continue;
        ++lit;
        EXPECT_EQ(bsp::lightmap_spans_end(level->lightmap_spans()), level->lighting.size());
    }
    EXPECT_GT(lit, 5);
}

TEST(BspCorpus, EveryLitReads) {
    REQUIRE_CORPUS(corpus);
    auto files = testsupport::files_with_extension(corpus, ".lit");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto bytes = testsupport::read_file(path);
        auto l = lit::read(bytes);
        ASSERT_TRUE(l) << l.error().message();
        EXPECT_EQ(l->version, 1u);
        EXPECT_TRUE(l->encode() == bytes);
    }
}
