/*
 * Checks how the texture files for a map are chosen, read into one set and cached. choose_sources
 * picks paths from the map's wad key, its own name or its folder, and reports the pick as an
 * event; load_sources reads a list of paths; resolve goes from a map to a loaded set and keeps the
 * result; level_textures decodes what a compiled level carries. The TextureSets tests work on
 * small archives built by the fixture or on structures filled in memory, while the
 * TextureSetsCorpus tests run the same calls on real maps.
 */
#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "corpus.hpp"
#include "mornet/event.hpp"
#include "mornet/map.hpp"
#include "mornet/texture_set.hpp"
#include "textures_fixture.hpp"

using namespace mornet;
using textures::WadChoice;
namespace fs = std::filesystem;

namespace {

// Given as the last argument of each choose_sources and resolve call, so no install folder adds
// files to the expected lists.
const std::vector<fs::path> no_installs;

// A scratch tree deep enough that the four folders searched above a level stay inside it.
struct Tree {
    testsupport::TempDir tmp;
    // Built from tmp, so tmp has to stay declared above it: members are initialised in declaration
    // order.
    fs::path root = tmp.path() / "q" / "r" / "s";
    fs::path maps = root / "maps";
};

// Collects event messages for as long as it lives. Create it right before the call under test, or
// messages from earlier calls end up in the comparison.
struct Captured {
    std::shared_ptr<event::Recorder> rec = std::make_shared<event::Recorder>();
    // Initialised from rec, so it must come after it. Members are destroyed in reverse, which ends
    // the subscription before this struct lets go of the recorder.
    event::ScopedSubscriber scope{rec};
    std::vector<std::string> messages() const { return rec->messages(); }
};

}  // namespace

TEST(TextureSets, KeyEntryFoundByFileNameInAFolder) {
    Tree t;
    const fs::path level = t.maps / "m.map";
    // Taken relative to maps, the first entry would be maps/wads/missing.wad, which is not
    // written; the file sits one folder up, under root. The entry also uses a backslash, so it has
    // to be split on both separators to yield the file name missing.wad.
    fixture::write(level, fixture::map_text("wads\\missing.wad;C:/Quake/base.wad", {"brick"}));
    fixture::write(t.root / "wads" / "missing.wad", fixture::texture_wad({{"brick"}}));
    // Not named by the key, so it must stay out of the sources even though it lies in a searched
    // folder.
    fixture::write(t.root / "other.wad", fixture::texture_wad({{"stone"}}));
    Captured c;
    auto got = textures::choose_sources(level, {}, no_installs);
    EXPECT_EQ(got.choice, WadChoice::FromKey);
    EXPECT_EQ(got.sources, (std::vector<fs::path>{t.root / "wads" / "missing.wad"}));
    EXPECT_EQ(c.messages(), (std::vector<std::string>{"textures: missing.wad from the map's wad key"}));
}

TEST(TextureSets, MatchedNameAndFolderFallback) {
    Tree t;
    const fs::path level = t.maps / "castle_v2.map";
    // An empty key makes map_text leave the wad line out, which is why the message below counts 0
    // named wads.
    fixture::write(level, fixture::map_text("", {"brick"}));
    // Covers the map just as well as castle.wad and sorts before it, so only the name match can
    // explain why castle.wad is picked.
    fixture::write(t.maps / "aaa.wad", fixture::texture_wad({{"brick"}}));
    fixture::write(t.maps / "castle.wad", fixture::texture_wad({{"brick"}}));
    fixture::write(t.maps / "pal.lmp", fixture::palette_bytes());
    {
        Captured c;
        auto got = textures::choose_sources(level, {}, no_installs);
        EXPECT_EQ(got.choice, WadChoice::MatchedName);
        // castle_v2 matches castle.wad once the part from the underscore on is dropped. The loose
        // palette in the same folder comes along, after the WAD.
        EXPECT_EQ(got.sources, (std::vector<fs::path>{t.maps / "castle.wad", t.maps / "pal.lmp"}));
        EXPECT_EQ(c.messages(), (std::vector<std::string>{"textures: castle.wad, matched to the map's own name, "
                                                          "because the 0 wads it names are not here"}));
    }
    // "castlev2" is no match: every WAD beside the first found is taken.
    const fs::path other = t.maps / "castlev2.map";
    // Names a wad that does not exist, so this reaches the fallback with a key present, unlike the
    // map above that has none.
    fixture::write(other, fixture::map_text("gone.wad", {"brick"}));
    // Lies one folder further up. The fallback stops at the first folder that holds WADs, so this
    // must not appear.
    fixture::write(t.root / "far.wad", fixture::texture_wad({{"brick"}}));
    Captured c;
    auto got = textures::choose_sources(other, {}, no_installs);
    EXPECT_EQ(got.choice, WadChoice::FolderFallback);
    EXPECT_EQ(got.sources, (std::vector<fs::path>{t.maps / "aaa.wad", t.maps / "castle.wad", t.maps / "pal.lmp"}));
    EXPECT_EQ(c.messages(),
              (std::vector<std::string>{"textures: the map names no wad that is present, so falling back to all 2 "
                                        "beside it (aaa.wad, castle.wad). textures may come from the wrong art, so "
                                        "pass --textures to be explicit"}));
    // Nothing at all: no WADs, no event.
    Tree empty;
    fixture::write(empty.maps / "m.map", fixture::map_text("", {"x"}));
    Captured quiet;
    EXPECT_EQ(textures::choose_sources(empty.maps / "m.map", {}, no_installs).choice, WadChoice::NoWads);
    EXPECT_TRUE(quiet.messages().empty());
}

// The key asks for base.wad and two folders each hold one, with names that differ only in case.
// With better set, the second covers two of the map's textures against one and wins. Otherwise
// each covers one, and the tie keeps the file from the folder listed first.
TEST(TextureSets, DuplicateFileNamesKeepTheBetterCover) {
    for (bool better : {true, false}) {
        // A new tree for each round, so the files of the first round cannot affect the second.
        Tree t;
        const fs::path level = t.maps / "m.map";
        // "Brick" is matched without regard to case. If it were not, the first file would cover
        // nothing in the second round and would lose to the one with stone.
        fixture::write(level, fixture::map_text("nothere/base.wad", {"Brick", "stone"}));
        const fs::path a = t.root / "a" / "base.wad";
        const fs::path b = t.root / "b" / "BASE.WAD";
        fixture::write(a, fixture::texture_wad({{"brick"}}));
        if (better) fixture::write(b, fixture::texture_wad({{"BRICK"}, {"stone"}}));
        else fixture::write(b, fixture::texture_wad({{"stone"}}));
        Captured c;
        // The order of these two folders decides the tie, so swapping them would change the
        // expected file.
        auto got = textures::choose_sources(level, std::vector<fs::path>{t.root / "a", t.root / "b"}, no_installs);
        EXPECT_EQ(got.choice, WadChoice::FromKey);
        ASSERT_EQ(got.sources.size(), 1u);
        EXPECT_EQ(got.sources[0], better ? b : a);
        auto msgs = c.messages();
        if (better) {
            // Must stop the test on a wrong count, because the next lines index the vector.
            ASSERT_EQ(msgs.size(), 2u);
            EXPECT_EQ(msgs[0], "textures: " + b.string() + " covers more of this map than " + a.string() +
                                   ", so it is the base.wad used");
            // The name is printed as the file on disk spells it, not as the key does.
            EXPECT_EQ(msgs[1], "textures: BASE.WAD from the map's wad key");
        } else {
            EXPECT_EQ(msgs, (std::vector<std::string>{"textures: base.wad from the map's wad key"}));
        }
    }
}

// All blocks share one tree. That works because load_sources reads just the paths it is given, so
// a bad file left by one block does not disturb the next.
TEST(TextureSets, LoadFailuresAndPalettes) {
    Tree t;
    // A stray lump of the wrong size.
    fixture::write(t.maps / "pop.lmp", std::vector<std::uint8_t>(256, 1));
    auto stray = textures::load_sources(std::vector<fs::path>{t.maps / "pop.lmp"});
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error(), (t.maps / "pop.lmp").string() +
                                 ": 256 bytes is not a WAD, a PAK, a 768-byte palette or a colormap, so nothing here "
                                 "can read it");
    // Unreadable and malformed sources.
    auto gone = textures::load_sources(std::vector<fs::path>{t.maps / "gone.wad"});
    ASSERT_FALSE(gone);
    // Only the start is compared, since the rest is the operating system's own text and differs
    // between platforms.
    EXPECT_TRUE(gone.error().starts_with("could not read " + (t.maps / "gone.wad").string() + ": ")) << gone.error();
    // A folder with a WAD's name: the path exists, but reading it as a file has to fail with the
    // same kind of message.
    fs::create_directories(t.maps / "dir.wad");
    auto dir = textures::load_sources(std::vector<fs::path>{t.maps / "dir.wad"});
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().starts_with("could not read ")) << dir.error();
    // A bare 12-byte header that claims one entry and a directory at offset 200. The first 4-byte
    // read there runs past the end, and the message reports exactly those three numbers.
    fixture::write(t.maps / "bad.wad", std::vector<std::uint8_t>{'W', 'A', 'D', '2', 1, 0, 0, 0, 200, 0, 0, 0});
    auto bad = textures::load_sources(std::vector<fs::path>{t.maps / "bad.wad"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (t.maps / "bad.wad").string() + ": archive is truncated: wanted 4 bytes at 200, file is 12");
    // WADs but no palette.
    fixture::write(t.maps / "one.wad", fixture::texture_wad({{"a"}}));
    // The same path given twice counts as two WADs: load_sources does not drop repeats from its
    // list.
    auto nopal = textures::load_sources(std::vector<fs::path>{t.maps / "one.wad", t.maps / "one.wad"});
    ASSERT_FALSE(nopal);
    EXPECT_EQ(nopal.error(), "found 2 WADs but no palette to read them with. Quake keeps the palette in pak0.pak, so "
                             "pass --textures <quake>/id1");
    // Nothing at all: the empty set.
    auto none = textures::load_sources({});
    ASSERT_TRUE(none);
    // Serial 0 belongs to the empty set; the sets loaded further down must have a serial above 0.
    EXPECT_EQ(none->serial, 0u);
    EXPECT_FALSE(none->palette);

    // Two PAKs with a palette each: the first wins; the colormap and a WAD inside come along.
    std::vector<std::uint8_t> colormap(16385, 7);
    // Entry names mix upper and lower case to show that lookups inside a PAK ignore it. The
    // broken.wad entry is only 4 bytes long, yet the load must succeed: a bad WAD inside a PAK is
    // passed over, while a bad loose WAD above is an error.
    fixture::write(t.maps / "pak0.pak",
                   fixture::pak({{"GFX/Palette.lmp", fixture::palette_bytes(0)},
                                 {"gfx/colormap.lmp", colormap},
                                 {"textures/inner.WAD", fixture::texture_wad({{"Inner", 16, 16, 9}})},
                                 {"broken.wad", {'W', 'A', 'D', '2'}}}));
    // The tint of 0xff turns the blue of index i into 255 - i, so the two palettes differ and the
    // comparison below can tell which one was used.
    fixture::write(t.maps / "pak1.pak", fixture::pak({{"gfx/palette.lmp", fixture::palette_bytes(0xff)}}));
    auto set = textures::load_sources(std::vector<fs::path>{t.maps / "pak0.pak", t.maps / "pak1.pak", t.maps / "one.wad"});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->palette->rgb, palette::Palette::parse(fixture::palette_bytes(0))->rgb);
    ASSERT_TRUE(set->colormap);
    // The lump is 16385 bytes, one more than 64 * 256 = 16384, and the extra last byte, 7, is what
    // has to come back here.
    EXPECT_EQ(set->colormap->trailing, std::optional<std::uint8_t>(7));
    EXPECT_TRUE(set->get("INNER"));
    EXPECT_TRUE(set->get("a"));
    EXPECT_GT(set->serial, 0u);
}

TEST(TextureSets, EveryWadEntryOfAPakIsReadFromItsOwnBytes) {
    Tree t;
    // Two entries whose names differ only in case: a lookup by name would find the first twice.
    fixture::write(t.maps / "pak0.pak",
                   fixture::pak({{"gfx/palette.lmp", fixture::palette_bytes()},
                                 {"tex.wad", fixture::texture_wad({{"first"}})},
                                 {"TEX.WAD", fixture::texture_wad({{"second"}})}}));
    // The PAK carries its own palette, so it is enough as the only source.
    auto set = textures::load_sources(std::vector<fs::path>{t.maps / "pak0.pak"});
    ASSERT_TRUE(set) << set.error();
    EXPECT_TRUE(set->get("first"));
    EXPECT_TRUE(set->get("second"));
}

TEST(TextureSets, FirstWadWinsAndDecodingRules) {
    Tree t;
    // Index 255 everywhere except pixel 0, so exactly one pixel of the "{" texture is kept.
    std::vector<std::uint8_t> fence(16 * 16, 255);
    fence[0] = 10;
    // A double-width sky. The right half is 200 throughout; the left half is 5 except for column
    // 0, which is index 0 and lets the right half show through.
    std::vector<std::uint8_t> sky(256 * 128, 0);
    for (std::size_t y = 0; y < 128; ++y)
        for (std::size_t x = 0; x < 256; ++x) sky[y * 256 + x] = x < 128 ? (x == 0 ? 0 : 5) : 200;
    fixture::write(t.maps / "a.wad", fixture::texture_wad({{"Same", 16, 16, 1}, {"{grate", 16, 16, 0, fence},
                                                           {"sky4", 256, 128, 0, sky}, {"*water", 16, 16, 3}}));
    fixture::write(t.maps / "b.wad", fixture::texture_wad({{"same", 16, 16, 2}}));
    fixture::write(t.maps / "p.lmp", fixture::palette_bytes());
    // The order matters: a.wad comes before b.wad, so "Same" with fill 1 must win over "same" with
    // fill 2. The palette may stand ahead of the WADs it is used for.
    auto set = textures::load_sources(std::vector<fs::path>{t.maps / "p.lmp", t.maps / "a.wad", t.maps / "b.wad"});
    ASSERT_TRUE(set) << set.error();
    const auto lin1 = palette::srgb_to_linear(1);

    auto same = set->get("SAME");
    ASSERT_TRUE(same);
    EXPECT_EQ((*same->albedo)[0][0], lin1);
    // An opaque texture has an empty alpha vector, so code that reads alpha must check for that
    // before indexing.
    EXPECT_TRUE(same->alpha->empty());
    EXPECT_FALSE(same->is_sky || same->is_warp);
    EXPECT_TRUE(set->get("*water")->is_warp);

    auto grate = set->get("{grate");
    ASSERT_TRUE(grate);
    // A "{" texture has one alpha value per pixel, 16 * 16 = 256.
    ASSERT_EQ(grate->alpha->size(), 256u);
    EXPECT_EQ((*grate->alpha)[0], 1.0f);
    EXPECT_EQ((*grate->alpha)[1], 0.0f);
    // Cut-out pixels are black in both albedo and emissive, whatever colour the palette has at
    // index 255.
    EXPECT_EQ((*grate->albedo)[1], (palette::Linear{0, 0, 0}));
    EXPECT_EQ(grate->emissive[1], (palette::Linear{0, 0, 0}));
    // Dividing by all 256 pixels instead of the one kept would give a value 256 times too small.
    EXPECT_FLOAT_EQ(grate->average_albedo[0], palette::srgb_to_linear(10));  // only the kept pixel

    auto s = set->get("sky4");
    ASSERT_TRUE(s && s->sky);
    EXPECT_TRUE(s->is_sky);
    // The lump is 256 wide, but the texture reports the size of one half.
    EXPECT_EQ(s->width, 128u);
    EXPECT_EQ(s->height, 128u);
    EXPECT_EQ(s->sky->size, 128u);
    EXPECT_EQ(s->sky->front.size(), 128u * 128u);
    // Pixel 0 of the front layer is index 0, so its alpha is 0; pixel 1 is index 5 and opaque.
    EXPECT_EQ(s->sky->front[0][3], 0.0f);
    EXPECT_EQ(s->sky->front[1][3], 1.0f);
    EXPECT_EQ(s->sky->back.size(), 128u * 128u);
    // The composite shows the back where the front is index 0.
    EXPECT_EQ((*s->albedo)[0][0], palette::srgb_to_linear(200));
    EXPECT_EQ((*s->albedo)[1][0], palette::srgb_to_linear(5));
}

TEST(TextureSets, OverlappingLumpsFailInsteadOfGrowing) {
    Tree t;
    // One 64 x 64 miptex named by many directory entries: each decodes in full.
    auto lump = fixture::miptex({"big", 64, 64, 1});
    std::vector<fixture::Lump> lumps(1, {"big", 0x44, lump});
    auto bytes = fixture::wad(lumps);
    // The fixture puts its first lump straight after the 12-byte header.
    const std::uint32_t filepos = 12;
    // wad() writes its directory last, so entries appended here continue it without a gap, and
    // only the count in the header has to change.
    for (int i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> e(32, 0);
        fixture::put32(e, 0, filepos);
        fixture::put32(e, 4, static_cast<std::uint32_t>(lump.size()));
        e[12] = 0x44;
        // Each entry gets its own name, so they cannot be dismissed as repeats of one texture.
        std::string name = "big" + std::to_string(i);
        std::memcpy(e.data() + 16, name.data(), name.size());
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    // The one entry from wad() plus the 40 added. With the old count the new entries would not
    // belong to the directory.
    fixture::put32(bytes, 4, 41);
    fixture::write(t.maps / "overlap.wad", bytes);
    fixture::write(t.maps / "p.lmp", fixture::palette_bytes());
    auto got = textures::load_sources(std::vector<fs::path>{t.maps / "p.lmp", t.maps / "overlap.wad"});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("overlap"), std::string::npos) << got.error();
}

TEST(TextureSets, ResolveCachesBySourcesAndStamps) {
    Tree t;
    const fs::path level = t.maps / "m.map";
    fixture::write(level, fixture::map_text("m.wad", {"a"}));
    fixture::write(t.maps / "m.wad", fixture::texture_wad({{"a"}}));
    fixture::write(t.maps / "p.lmp", fixture::palette_bytes());
    auto one = textures::resolve(level, {}, no_installs);
    auto two = textures::resolve(level, {}, no_installs);
    ASSERT_TRUE(one && two) << (one ? "" : one.error());
    // Compares the pointers, not the contents: the second call must hand out the very same set.
    EXPECT_EQ(one->get(), two->get());
    EXPECT_EQ((*one)->serial, (*two)->serial);

    // Another modification time gives a fresh load; the old set stays valid.
    auto time = fs::last_write_time(t.maps / "m.wad");
    // Sets the time explicitly, because a quick rewrite could land on the same stamp. The bytes do
    // not change, so the new serial can only come from the stamp.
    fs::last_write_time(t.maps / "m.wad", time + std::chrono::seconds(5));
    auto three = textures::resolve(level, {}, no_installs);
    ASSERT_TRUE(three);
    EXPECT_NE((*three)->serial, (*one)->serial);
    // The caller's shared_ptr keeps the earlier set alive after the newer load.
    EXPECT_TRUE((*one)->get("a"));

    // A failing load caches nothing and reports its text.
    fixture::write(t.maps / "pop.lmp", std::vector<std::uint8_t>(10, 0));
    auto bad = textures::resolve(level, {}, no_installs);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("10 bytes is not a WAD"), std::string::npos);
}

TEST(TextureSets, LevelTexturesDecodeInOrder) {
    bsp::Bsp level;
    std::vector<bsp::TextureInput> inputs;
    for (int i = 0; i < 40; ++i) {
        bsp::TextureInput in;
        // The last of the 40 repeats the name of the first in capitals, with pixel value 39
        // instead of 0.
        in.name = i == 39 ? "TEX0" : "tex" + std::to_string(i);
        in.width = 16;
        in.height = 16;
        // Four levels of 256, 64, 16 and 4 bytes, all holding the texture's own index, so a
        // decoded colour shows which slot it came from.
        for (int k = 0; k < 4; ++k)
            in.mips.push_back(std::vector<std::uint8_t>((16 >> k) * (16 >> k), static_cast<std::uint8_t>(i)));
        inputs.push_back(in);
    }
    // Has a size but no mip data, so it takes up a slot in the level and must not appear in the
    // set.
    inputs.push_back({"missing", {}, 16, 16});
    ASSERT_TRUE(level.set_textures(inputs));
    auto pal = *palette::Palette::parse(fixture::palette_bytes());
    auto set = textures::level_textures(level, pal, std::nullopt);
    ASSERT_TRUE(set) << set.error();
    // 41 inputs, less the repeated TEX0 and the one without pixels.
    EXPECT_EQ(set->textures.size(), 39u);
    EXPECT_FALSE(set->get("missing"));
    EXPECT_EQ((*set->get("TEX0")->albedo)[0][0], 0.0f);  // the first of the name
    // Shows that a name in the middle is still paired with its own pixels.
    EXPECT_EQ((*set->get("tex20")->albedo)[0][0], palette::srgb_to_linear(20));
    EXPECT_GT(set->serial, 0u);

    // Entries that all point at one block of pixels claim more than the lump holds.
    bsp::Bsp crafted;
    // Fills the raw lump and the parsed list by hand, because set_textures lays out real data and
    // would not produce entries that share pixels.
    crafted.raw_lumps[bsp::lump::textures] = std::vector<std::uint8_t>(4096, 1);
    std::vector<bsp::TextureList::Slot> slots;
    // Level 0 alone is 32 * 32 = 1024 bytes, so eight entries claim at least 8192 bytes from a
    // lump of 4096.
    for (int i = 0; i < 8; ++i) slots.push_back(bsp::MipTexEntry{"t" + std::to_string(i), 32, 32, 0});
    crafted.textures = bsp::TextureList(slots);
    auto over = textures::level_textures(crafted, pal, std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().find("overlap"), std::string::npos);
}

namespace {

// snapshot is a folder directly under the corpus, and path is relative to that folder.
struct CorpusMap {
    const char* snapshot;
    const char* path;
};
// Maps for which every face texture must be found. Add a map only if its WADs are in the folders
// the test below passes in.
const CorpusMap complete_maps[] = {
    {"lq-2023-12-08", "lq1/maps/src/misc/start.map"},  {"lq-2023-12-08", "lq1/maps/src/misc/slope.map"},
    {"lq-2023-12-08", "lq1/maps/src/dm/lqdm2.map"},    {"lq-2023-12-08", "lq1/maps/src/misc/old-start.map"},
    {"lq-2023-12-08", "lq1/maps/src/dm/lqdm8.map"},    {"lq-2023-12-08", "lq1/maps/src/misc/based.map"},
    {"lq-2023-12-08", "lq1/maps/src/dm/lqdm6.map"},    {"lq-2023-12-08", "lq1/maps/src/e0/e0m2.map"},
    {"lq-2023-12-08", "lq1/maps/src/e1/e1m3.map"},     {"lq-2023-12-08", "lq1/maps/src/e2/e2m2.map"},
    {"lq-2023-12-08", "lq1/maps/src/e2/e2m4.map"},     {"lq-2023-12-08", "lq1/maps/src/e4/e4m4.map"},
    {"lq-2023-12-08", "lq1/maps/src/prefabs/skip/lq_maya_prefabs.map"},
    {"lq-2020-03", "maps/src/test.map"},               {"lq-2020-03", "maps/src/starttest.map"},
    {"lq-2020-03", "maps/src/axe.map"},
};

}  // namespace

TEST(TextureSetsCorpus, EveryCompleteMapFindsItsTextures) {
    REQUIRE_CORPUS(corpus);
    for (auto& m : complete_maps) {
        const fs::path level = corpus / m.snapshot / m.path;
        // The WADs come from the map's own snapshot, but the gfx folder of the 2023 one, which
        // holds palette.lmp, serves all the maps.
        const std::vector<fs::path> art = {corpus / m.snapshot / "texture-wads", corpus / "lq-2023-12-08" / "gfx"};
        // Asked separately because resolve returns just the set and not how its sources were
        // picked.
        auto choice = textures::choose_sources(level, art, no_installs);
        EXPECT_EQ(choice.choice, WadChoice::FromKey) << level;
        auto set = textures::resolve(level, art, no_installs);
        ASSERT_TRUE(set) << level << ": " << set.error();
        ASSERT_TRUE((*set)->palette);
        auto bytes = testsupport::read_file(level);
        // The view borrows from bytes, so bytes must not be a temporary that ends before the parse
        // does.
        auto parsed = map::parse_map(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(parsed);
        for (auto& e : parsed->entities)
            for (auto& b : e.brushes)
                for (auto& f : b.faces) ASSERT_TRUE((*set)->get(f.texture)) << level << ": " << f.texture;
    }
}

TEST(TextureSetsCorpus, KeysWithRepeatsAbsentAndDriveEntries) {
    REQUIRE_CORPUS(corpus);
    const fs::path wads = corpus / "lq-2023-12-08" / "texture-wads";
    // e2m4 names each of its WADs twice: each file is read once.
    auto e2m4 = textures::choose_sources(corpus / "lq-2023-12-08/lq1/maps/src/e2/e2m4.map", std::vector<fs::path>{wads}, no_installs);
    EXPECT_EQ(e2m4.choice, WadChoice::FromKey);
    EXPECT_EQ(std::count_if(e2m4.sources.begin(), e2m4.sources.end(),
                            [](const fs::path& p) { return p.filename() == "lq_dev.wad"; }),
              1);
    // e4m4 names lq_metal_nol.wad, which is nowhere: the others still come from the key.
    auto key = textures::resolve_wad_key(corpus / "lq-2023-12-08/lq1/maps/src/e4/e4m4.map",
                                         textures::wad_key(corpus / "lq-2023-12-08/lq1/maps/src/e4/e4m4.map"));
    // Missing entries are reported as the key spells them, relative parts included.
    EXPECT_EQ(key.missing, (std::vector<std::string>{"../../../../texture-wads/lq_metal_nol.wad"}));
    EXPECT_EQ(key.found.size(), 6u);
    // Drive-letter entries are never found on disk, but their file names match WADs in the folders.
    const fs::path e1m1 = corpus / "lq-2023-12-08/lq1/maps/src/e1/e1m1.map";
    auto e1 = textures::resolve_wad_key(e1m1, textures::wad_key(e1m1));
    // Counts only the entries that start with C:/, so other missing entries would not upset the
    // check.
    EXPECT_EQ(std::count_if(e1.missing.begin(), e1.missing.end(), [](auto& s) { return s.starts_with("C:/"); }), 6);
    Captured c;
    auto choice = textures::choose_sources(e1m1, std::vector<fs::path>{wads}, no_installs);
    EXPECT_EQ(choice.choice, WadChoice::FromKey);
    auto msgs = c.messages();
    ASSERT_FALSE(msgs.empty());
    // The key's own paths first, then the WADs found by the file names of the drive entries.
    EXPECT_EQ(msgs.back(), "textures: lq_tech.wad, lq_terra.wad, lq_legacy.wad, lq_liquidsky.wad, lq_dev.wad, "
                           "lq_dev.wad, lq_liquidsky.wad, lq_tech.wad from the map's wad key");
}

TEST(TextureSetsCorpus, DriveLetterKeysMatchByFileName) {
    REQUIRE_CORPUS(corpus);
    const fs::path level = corpus / "lq-bsp2" / "Clay_draft2.map";
    const fs::path wads = corpus / "lq-2023-12-08" / "texture-wads";
    auto key = textures::resolve_wad_key(level, textures::wad_key(level));
    // None of the key's paths exists as written, so the FromKey result below rests on file names
    // alone.
    EXPECT_TRUE(key.found.empty());
    ASSERT_GE(key.missing.size(), 4u);
    EXPECT_TRUE(key.missing[0].starts_with("D:/QuakeDev/"));
    auto choice = textures::choose_sources(level, std::vector<fs::path>{wads}, no_installs);
    EXPECT_EQ(choice.choice, WadChoice::FromKey);
    std::vector<std::string> names;
    for (auto& p : choice.sources) names.push_back(p.filename().string());
    // The key has at least four missing entries, but only these two have a namesake in the folder.
    // The others are left out without making the choice fail.
    EXPECT_EQ(names, (std::vector<std::string>{"lq_medieval.wad", "lq_metal.wad"}));
}

TEST(TextureSetsCorpus, CompiledLevelsOwnTextures) {
    REQUIRE_CORPUS(corpus);
    // level_textures takes the palette as an argument, so it is read here from a loose lump.
    auto pal = palette::Palette::parse(testsupport::read_file(corpus / "lq-2023-12-08" / "gfx" / "palette.lmp"));
    ASSERT_TRUE(pal);
    for (auto name : {"lq-bsp2/lq1m1.bsp", "lq-2023-12-08/lq1/maps/start.bsp", "lq-2020-03/maps/start.bsp"}) {
        auto level = bsp::read(testsupport::read_file(corpus / name));
        ASSERT_TRUE(level) << name;
        auto set = textures::level_textures(*level, *pal, std::nullopt);
        ASSERT_TRUE(set) << name << ": " << set.error();
        // An upper bound and not an exact count: slots that repeat a name end up as a single
        // texture in the set.
        std::size_t with_pixels = 0;
        for (auto& slot : level->textures)
            if (slot && slot->pixel_offset) ++with_pixels;
        EXPECT_GT(set->textures.size(), 0u);
        EXPECT_LE(set->textures.size(), with_pixels);
        for (auto& [key, tex] : set->textures) {
            // The cast comes first so that the product is computed in size_t.
            EXPECT_EQ(tex.albedo->size(), std::size_t(tex.width) * tex.height) << key;
            if (tex.sky) {
                EXPECT_EQ(tex.width, tex.sky->size);
            }
        }
        // A compiled level has no wad key.
        EXPECT_TRUE(textures::wad_key(corpus / name).empty());
    }
}

TEST(TextureSets, ListingsSkipPipesAndKeepFolders) {
    Tree t;
    const fs::path level = t.maps / "m.map";
    fixture::write(level, fixture::map_text("m.wad", {"a"}));
    fixture::write(t.maps / "m.wad", fixture::texture_wad({{"a"}}));
    fixture::write(t.maps / "p.lmp", fixture::palette_bytes());
#ifndef _WIN32
    // Opening a pipe for reading blocks until something writes to it, so if either of these were
    // taken as a source the test would hang and not just fail. Their extensions are ones that a
    // listing by name would accept.
    ASSERT_EQ(mkfifo((t.maps / "x.lmp").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((t.maps / "y.pak").c_str(), 0600), 0);
#endif
    auto set = textures::resolve(level, {}, no_installs);
    ASSERT_TRUE(set) << set.error();
    EXPECT_TRUE((*set)->get("a"));
    // A folder named like a lump is listed, and cannot be read.
    fs::create_directories(t.maps / "z.lmp");
    // The new folder changes the list of sources, so the set cached by the call above must not
    // answer this one.
    auto bad = textures::resolve(level, {}, no_installs);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("could not read " + (t.maps / "z.lmp").string() + ": ")) << bad.error();
}

#ifndef _WIN32
TEST(TextureSets, AnUnopenableSourceReportsTheSystemsReason) {
    Tree t;
    // Needed here because bind creates the socket but not the folders above it, and no
    // fixture::write has made them.
    fs::create_directories(t.maps);
    // A socket has metadata but cannot be opened as a file.
    const fs::path sock = t.maps / "s.wad";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so the terminating zero that strcpy adds also fits.
    ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    // Binding is what makes the socket appear in the file system.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    auto got = textures::load_sources(std::vector<fs::path>{sock});
    // Closed before the checks, since a failing ASSERT returns at once and would leave the
    // descriptor open.
    close(fd);
    ASSERT_FALSE(got);
    // Opening a socket by its path gives ENXIO, and this error code yields the same text for it.
    EXPECT_EQ(got.error(), "could not read " + sock.string() + ": " + std::make_error_code(std::errc::no_such_device_or_address).message());
}
#endif

TEST(TextureSets, ConcurrentResolvesShareOneLoad) {
    Tree t;
    const fs::path level = t.maps / "m.map";
    fixture::write(level, fixture::map_text("m.wad", {"a"}));
    fixture::write(t.maps / "m.wad", fixture::texture_wad({{"a", 64, 64, 3}, {"b", 64, 64, 4}}));
    fixture::write(t.maps / "p.lmp", fixture::palette_bytes());
    // One slot per thread, sized before any thread starts. Each thread writes only its own slot,
    // so no lock is needed, and a failed resolve leaves a null pointer for the check after the
    // joins.
    std::vector<std::shared_ptr<const textures::TextureSet>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = textures::resolve(level, {}, no_installs);
            if (r) got[i] = *r;
        });
    // All threads must be joined before the slots are read.
    for (auto& th : threads) th.join();
    for (auto& s : got) {
        ASSERT_TRUE(s);
        // Equal pointers mean every thread got the same set, even those that asked while it was
        // still being loaded.
        EXPECT_EQ(s.get(), got[0].get());
    }
}
