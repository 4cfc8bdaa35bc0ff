// Every level of the shared corpus reads, writes back byte for byte, and stays identical after
// re-encoding its parsed lists; every `.lit` reads; lightmap spans end at the lighting lump's end.

#include <gtest/gtest.h>

#include "corpus.hpp"
#include "mornet/bsp.hpp"
#include "mornet/lit.hpp"

#include <regex>

using namespace mornet;

TEST(BspCorpus, EveryLevelRoundTrips) {
    REQUIRE_CORPUS(corpus);
    auto files = testsupport::files_with_extension(corpus, ".bsp");
    // Without this check an empty file list would let the loop pass with nothing tested.
    ASSERT_FALSE(files.empty());
    int bsp2 = 0, with_bspx = 0, missing_textures = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto bytes = testsupport::read_file(path);
        auto level = bsp::read(bytes);
        ASSERT_TRUE(level) << level.error().message();
        EXPECT_TRUE(bsp::write(*level) == bytes) << "plain rewrite differs";
        // Only the copy is encoded, so `level` keeps the lumps as they were read and can serve as
        // the reference below.
        auto copy = *level;
        copy.encode_lumps();
        for (std::uint32_t k = 0; k < bsp::lump::count; ++k)
            EXPECT_TRUE(copy.raw_lumps[k] == level->raw_lumps[k]) << "lump " << bsp::lump_name(k);
        EXPECT_TRUE(bsp::write(copy) == bytes) << "rewrite after encode_lumps differs";
        bsp2 += level->bsp2;
        with_bspx += !level->bspx.empty();
        for (const auto& slot : level->textures) missing_textures += !slot;
    }
    // The loop proves little about BSP2 files, BSPX blocks or missing texture slots unless the
    // corpus holds at least one of each, so these counts guard its coverage.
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

TEST(BspCorpus, PlayerStartsStandInTheOpenAboveLitFloors) {
    REQUIRE_CORPUS(corpus);
    int starts = 0, lit_floors = 0;
    // Takes three numbers separated by single spaces; an origin in another form leaves the level
    // out of the count.
    const std::regex origin("\"origin\"\\s+\"([-0-9.]+) ([-0-9.]+) ([-0-9.]+)\"");
    for (const auto& path : testsupport::files_with_extension(corpus, ".bsp")) {
        auto level = bsp::read(testsupport::read_file(path));
        ASSERT_TRUE(level) << level.error().message();
        const auto& text = level->entities;
        const auto at = text.find("\"info_player_start\"");
        if (at == std::string::npos || level->lighting.empty() || level->models.empty()) continue;
        // The class name can stand anywhere in its entity, so the search widens from it to the
        // nearest brace on each side. Only the first player start in a level is examined.
        const auto open = text.rfind('{', at), close = text.find('}', at);
        const std::string entity = text.substr(open, close - open);
        std::smatch m;
        if (!std::regex_search(entity, m, origin)) continue;
        const bsp::Vec3 p{std::stof(m[1]), std::stof(m[2]), std::stof(m[3])};
        SCOPED_TRACE(path.string());
        ++starts;
        EXPECT_FALSE(level->point_in_solid(level->models[0].head_nodes[0], p));
        // A missing result does not fail here. It just leaves `lit_floors` one lower, and the last
        // check allows two such starts, counting those over black floors too.
        if (auto light = level->light_at(p, 4096, 0)) lit_floors += (*light)[0] > 0;
    }
    // Levels without a usable start, lighting or models are skipped above, so this minimum keeps
    // the test from passing on a handful of levels.
    EXPECT_GE(starts, 10);
    EXPECT_GE(lit_floors, starts - 2);
}
