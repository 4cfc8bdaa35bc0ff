/*
 * Checks the road from a level file to the textures stored in it: reading the world's WAD list,
 * turning entries into paths, adding nearby folders, ordering the files found, and picking one
 * texture per name. Tests build small inputs in a scratch folder or in memory and compare whole
 * ordered lists, because an earlier WAD wins over a later one. The corpus test at the end runs the
 * same steps in sequence on real maps: find the WADs, read them, list the names the brushes use,
 * collect.
 */
#include <gtest/gtest.h>

#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "corpus.hpp"
#include "mornet/map.hpp"
#include "mornet/textures.hpp"
#include "mornet/wad.hpp"
#include "mornet/wad_collect.hpp"
#include "textures_fixture.hpp"

using namespace mornet;
namespace fs = std::filesystem;

namespace {
// Passed as the install folders so that the results depend on what a test creates, not on games
// present on the machine.
const std::vector<fs::path> no_installs;
}

TEST(TextureSources, WadKeyFastPathAndFallback) {
    testsupport::TempDir tmp;
    struct Case { const char* text; std::vector<std::string> want; };
    const std::vector<Case> cases = {
        {"{\n\"classname\" \"worldspawn\"\n\"wad\" \"base.wad;;  extra.wad ;\"\n}\n", {"base.wad", "extra.wad"}},
        // Comments and blank lines before the first brace.
        {"// Game: Quake\n\n  // x\n{\n\"wad\" \"a.wad\"\n\"classname\" \"worldspawn\"\n{\n}\n}\n", {"a.wad"}},
        // The first entity is not the world: the full parse finds the world further on.
        {"{\n\"classname\" \"info_null\"\n}\n{\n\"classname\" \"worldspawn\"\n\"wad\" \"w.wad\"\n}\n", {"w.wad"}},
        // The whole entity on one line: the scan learns nothing, the parse does.
        {"{ \"classname\" \"worldspawn\" \"wad\" \"one.wad\" }\n", {"one.wad"}},
        // A world without a key, and a file that does not parse.
        {"{\n\"classname\" \"worldspawn\"\n}\n", {}},
        {"{\n\"classname\" \"light\"\n", {}},
    };
    // Numbers the files m0.map, m1.map and so on, so each case reads a fresh path. In the first
    // case the list splits at semicolons, empty pieces vanish and blanks around a name are
    // trimmed, which leaves two entries.
    int i = 0;
    for (auto& c : cases) {
        auto p = tmp.path() / ("m" + std::to_string(i++) + ".map");
        fixture::write(p, std::string(c.text));
        EXPECT_EQ(textures::wad_key(p), c.want) << c.text;
    }
    // A level that cannot be opened gives an empty list, the same answer as a world without the
    // key.
    EXPECT_TRUE(textures::wad_key(tmp.path() / "absent.map").empty());
}

TEST(TextureSources, ResolvingTheKey) {
    testsupport::TempDir tmp;
    const fs::path level = tmp.path() / "maps" / "src" / "e1m1.map";
    fixture::write(level, std::string("{\n}\n"));
    fixture::write(tmp.path() / "maps" / "wads" / "base.wad", fixture::texture_wad({}));
    // A directory with a WAD's name exists on disk but must still be reported as missing.
    fs::create_directories(tmp.path() / "maps" / "src" / "dir.wad");
    // Relative entries start at the level's folder, maps/src, and backslashes count as separators:
    // "..\\wads\\base.wad" becomes maps/wads/base.wad.
    const std::vector<std::string> entries = {"..\\wads\\base.wad", "../wads/./base.wad", " gone.wad ",
                                              "C:/Quake/id1/base.wad", "D:\\maps\\base.wad", "dir.wad",
                                              (tmp.path() / "maps" / "wads" / "base.wad").string()};
    auto r = textures::resolve_wad_key(level, entries);
    const fs::path want = tmp.path() / "maps" / "wads" / "base.wad";
    // Three entries lead to the same file and all three stay: the result follows the key entry by
    // entry and drops no duplicates.
    EXPECT_EQ(r.found, (std::vector<fs::path>{want, want, want}));
    // Missing entries keep their own spelling, backslashes included, apart from the trimmed blanks
    // of " gone.wad ".
    EXPECT_EQ(r.missing,
              (std::vector<std::string>{"gone.wad", "C:/Quake/id1/base.wad", "D:\\maps\\base.wad", "dir.wad"}));
    // Purely textual: "a" cancels the first "..", the second has nothing left to cancel and stays
    // behind the root. A leading ".." of a relative path stays too, or the path would point into
    // another folder.
    EXPECT_EQ(textures::normalise("/a/../../b/./c"), fs::path("/../b/c"));
    EXPECT_EQ(textures::normalise("../x/../y"), fs::path("../y"));
}

TEST(TextureSources, SearchFoldersClimbFourLevels) {
    testsupport::TempDir tmp;
    const fs::path x = tmp.path() / "X";
    fs::create_directories(x / "id1");
    fs::create_directories(x / "a" / "b" / "c" / "d");
    fs::create_directories(x / "a" / "b" / "wads");
    fixture::write(x / "art.wad", fixture::texture_wad({}));

    // The caller's paths come first and are sorted by what they are: a file goes to `files`, a
    // folder to `folders`, and a path that does not exist is dropped. Then the climb visits c, b,
    // a and X, each followed by its "wads" or "id1" subfolder if there is one. X/id1 therefore
    // appears twice, once from the caller and once from the climb.
    auto near = textures::search_folders(x / "a" / "b" / "c" / "e1m1.map", std::vector<fs::path>{x / "art.wad", x / "id1", x / "nothing"}, no_installs);
    EXPECT_EQ(near.files, (std::vector<fs::path>{x / "art.wad"}));
    EXPECT_EQ(near.folders, (std::vector<fs::path>{x / "id1", x / "a" / "b" / "c", x / "a" / "b",
                                                   x / "a" / "b" / "wads", x / "a", x, x / "id1"}));
    // One folder deeper, the four levels are d, c, b and a, so X is out of reach and its id1 must
    // not appear. The install folders close the list, even though the test never creates them.
    auto far = textures::search_folders(x / "a" / "b" / "c" / "d" / "e1m1.map", {}, std::vector<fs::path>{"/inst/id1", "/inst"});
    EXPECT_EQ(std::count(far.folders.begin(), far.folders.end(), x / "id1"), 0);
    EXPECT_EQ(far.folders.back(), fs::path("/inst"));
}

TEST(TextureSources, CompilerListOrder) {
    testsupport::TempDir tmp;
    // Deep enough that the four folders searched stay inside the scratch folder.
    const fs::path dir = tmp.path() / "x" / "y" / "z" / "maps";
    const fs::path level = dir / "m.map";
    // The key names one WAD that exists and one that does not; the second simply leaves no entry
    // in the list.
    fixture::write(level, fixture::map_text("wads/key.wad;other.wad", {"a"}));
    fixture::write(dir / "wads" / "key.wad", fixture::texture_wad({}));
    fixture::write(dir / "b.WAD", fixture::texture_wad({}));
    fixture::write(dir / "a.pak", fixture::pak({}));
    // A .lmp and a .txt beside the WADs must be passed over.
    fixture::write(dir / "c.lmp", fixture::palette_bytes());
    fixture::write(dir / "notes.txt", std::string("x"));
    fs::create_directories(dir / "folder.wad");
#ifndef _WIN32
    // A pipe named like a WAD is never listed (reading it would never end).
    ASSERT_EQ(mkfifo((dir / "pipe.wad").c_str(), 0600), 0);
#endif
    // Order is the point here: the caller's file, then the key's WAD, then the level's folder by
    // name. b.WAD and key.wad turn up again in the folder search but are listed once, at their
    // first place. The extension matches in any case, paks are listed with WADs, and a directory
    // named folder.wad is listed too, unlike in resolve_wad_key.
    auto got = textures::find_wads(level, std::vector<fs::path>{dir / "b.WAD"}, no_installs);
    EXPECT_EQ(got, (std::vector<fs::path>{dir / "b.WAD", dir / "wads" / "key.wad", dir / "a.pak",
                                          dir / "folder.wad"}));
}

TEST(TextureSources, CollectTextures) {
    auto first = wad::read(fixture::texture_wad({{"City4_2", 64, 48, 1}, {"odd", 40, 24, 2}, {"CITY4_2", 16, 16, 3}}));
    auto second = wad::read(fixture::texture_wad({{"city4_2", 32, 32, 4}, {"later", 16, 16, 5}}));
    ASSERT_TRUE(first && second);
    // These pointers borrow from `first` and `second`, which must outlive the call; the order of
    // the list is the search order.
    std::vector<const wad::Wad*> wads = {&*first, &*second};
    const std::vector<std::string> names = {"city4_2", "odd", "later", "nowhere", "LATER"};
    auto got = wad::collect_textures(names, wads);
    // The result runs parallel to `names`: one texture per request, found or not, so an index into
    // one is valid in the other.
    ASSERT_EQ(got.textures.size(), 5u);
    // "odd" is in the first WAD yet counts as missing: it is 40 x 24, neither side a multiple of
    // 16, while the accepted textures have sides of 16, 32, 48 or 64.
    EXPECT_EQ(got.missing, (std::vector<std::string>{"odd", "nowhere"}));
    // The first WAD, and within it the first of two equal names, as the level spells it.
    EXPECT_EQ(got.textures[0].name, "city4_2");
    EXPECT_EQ(got.textures[0].width, 64u);
    EXPECT_EQ(got.textures[0].height, 48u);
    ASSERT_EQ(got.textures[0].mips.size(), 4u);
    EXPECT_EQ(got.textures[0].mips[0], std::vector<std::uint8_t>(64 * 48, 1));
    // Each level halves both sides, so level 3 is 64 >> 3 by 48 >> 3.
    EXPECT_EQ(got.textures[0].mips[3].size(), 8u * 6u);
    EXPECT_EQ(got.textures[4].name, "LATER");
    EXPECT_EQ(got.textures[4].mips[0][0], 5);
    // No WADs: everything is a placeholder and missing.
    auto none = wad::collect_textures(names, std::span<const wad::Wad* const>{});
    // Both "later" and "LATER" are reported, in request order; names that differ in case are not
    // merged.
    EXPECT_EQ(none.missing, names);
}

// A texture that cannot be embedded keeps its name and gets a checker board with all four mip
// levels: an entry without pixels is drawn blank by some engines, so a level compiled without its
// WADs showed no world at all there.
TEST(TextureSources, PlaceholdersHavePixels) {
    auto first = wad::read(fixture::texture_wad({{"odd", 40, 24, 2}}));
    ASSERT_TRUE(first);
    std::vector<const wad::Wad*> wads = {&*first};
    const std::vector<std::string> names = {"odd", "nowhere", "SKY_dev", "*lava1", "sk"};
    auto got = wad::collect_textures(names, wads);
    EXPECT_EQ(got.missing, names);
    ASSERT_EQ(got.textures.size(), names.size());
    struct Want { std::uint32_t width, height; };
    // A sky name in any case gets 256 x 128, the two-to-one shape that sky layers are cut from;
    // the rest get 16 x 16. "sk" is too short to be a sky.
    const Want want[] = {{16, 16}, {16, 16}, {256, 128}, {16, 16}, {16, 16}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& t = got.textures[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(t.name, names[i]);
        EXPECT_EQ(t.width, want[i].width);
        EXPECT_EQ(t.height, want[i].height);
        ASSERT_EQ(t.mips.size(), 4u);
        for (std::uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(t.mips[k].size(), std::size_t(t.width >> k) * (t.height >> k));
        // Two colours, alternating every 8 texels of level 0.
        const auto& level0 = t.mips[0];
        // Eight texels to the right is the next square, so the colour changes; eight right and
        // eight down is the diagonal square, so it returns. At width 16 that is index 8 * 16 + 8 =
        // 136. Level 3 has one texel per square, and its first keeps the first square's colour.
        EXPECT_NE(level0[0], level0[8]);
        EXPECT_EQ(level0[0], level0[8 * t.width + 8]);
        EXPECT_EQ(level0[0], t.mips[3][0]);
    }
    // The level's textures lump holds every placeholder's pixels under its name.
    bsp::Bsp level = bsp::Bsp::create(false);
    ASSERT_TRUE(level.set_textures(got.textures));
    ASSERT_EQ(level.textures.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(level.textures[i]);
        EXPECT_TRUE(level.textures[i]->pixel_offset) << names[i];
        EXPECT_NE(level.textures[i]->width, 0u);
    }
    // Storing in the level lowers the case of the name, while collect_textures kept "SKY_dev" as
    // requested.
    EXPECT_EQ(level.textures[2]->name, "sky_dev");
}

namespace {

// The texture names a map's brushes use, in order of first use.
std::vector<std::string> map_textures(const fs::path& p) {
    auto bytes = testsupport::read_file(p);
    auto parsed = map::parse_map(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // ASSERT cannot be used in a function that returns a value, so a failed parse is recorded here
    // and the early return below keeps `parsed` from being dereferenced.
    EXPECT_TRUE(parsed) << p;
    std::vector<std::string> out;
    // The set spots repeats while `out` keeps the order of first use. Names are compared exactly,
    // so two spellings of one texture stay two entries.
    std::set<std::string> seen;
    if (!parsed) return out;
    for (auto& e : parsed->entities)
        for (auto& b : e.brushes)
            for (auto& f : b.faces)
                if (seen.insert(f.texture).second) out.push_back(f.texture);
    return out;
}

struct CorpusMap {
    const char* snapshot;
    const char* path;
};
// Maps whose textures must all be found in the WADs listed for them; adding a map that lacks even
// one makes the corpus test fail.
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

TEST(TextureSourcesCorpus, CompilerListHasEveryTexture) {
    REQUIRE_CORPUS(corpus);
    for (auto& m : complete_maps) {
        const fs::path level = corpus / m.snapshot / m.path;
        // Both folders are given for each map, so the 2020 maps also draw on the gfx folder of the
        // 2023 snapshot.
        const std::vector<fs::path> art = {corpus / m.snapshot / "texture-wads", corpus / "lq-2023-12-08" / "gfx"};
        auto paths = textures::find_wads(level, art, no_installs);
        std::vector<wad::Wad> wads;
        // find_wads also lists paks and directories, so whatever does not read as a WAD is
        // skipped. A damaged WAD would show up below as missing textures.
        for (auto& p : paths)
            if (auto w = wad::read(testsupport::read_file(p))) wads.push_back(std::move(*w));
        // Pointers are taken after `wads` is complete, because a growing vector moves its elements
        // and would leave earlier pointers dangling.
        std::vector<const wad::Wad*> ptrs;
        for (auto& w : wads) ptrs.push_back(&w);
        auto names = map_textures(level);
        // With no names nothing could be missing, and the check below would pass without testing
        // anything.
        ASSERT_FALSE(names.empty()) << level;
        auto got = wad::collect_textures(names, ptrs);
        EXPECT_TRUE(got.missing.empty()) << level << ": " << got.missing.size() << " missing, first "
                                         << (got.missing.empty() ? "" : got.missing[0]);
    }
}
