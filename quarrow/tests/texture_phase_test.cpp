/*
 * Checks the step that fills a level's texture slots from WAD archives. The map's wad key gives a
 * list of names, the list orders the archives found, and textures are looked up in them and
 * embedded, while progress is reported as events. The tests take the ordering helpers and load_wad
 * on their own, then run the whole phase with a recorder subscribed and compare its messages in
 * order. load_wad keeps archives between calls, so its checks depend on the order in which they
 * run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <mornet/event.hpp>
#include <mornet/files.hpp>

#include "quarrow/texture_phase.hpp"

using namespace quarrow::lib;
namespace fs = std::filesystem;

namespace {

mornet::map::MapEntity ent(std::initializer_list<std::pair<const std::string, std::string>> props) {
    mornet::map::MapEntity e;
    e.properties = props;
    return e;
}

// TANDREL_SOURCE_DIR has to be defined by the build as a string literal.
const fs::path sample_wad = fs::path(TANDREL_SOURCE_DIR) / "samples" / "room" / "tandrel_sample.wad";

struct Folder {
    fs::path path;
    explicit Folder(const char* name) : path(fs::temp_directory_path() / name) {
        // Leftovers of an interrupted run are cleared first, as a stray archive would change what
        // the search finds. The destructor cleans up even when an ASSERT leaves the test early.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

std::string field(const mornet::event::Event& e, const char* name) { return mornet::event::field_text(e, name); }

}  // namespace

TEST(TexturePhase, WadListAndOrder) {
    // Both ";" and "," separate entries. Each is cut to its lower-case file name, and blank pieces
    // or paths ending in a slash are dropped. Only the first entity's key counts, so z.wad is
    // ignored here and in the next check.
    auto list = wad_list({ent({{"wad", "C:\\Quake\\ID1\\Textures.WAD;base.wad,, ; /x/y/"}}), ent({{"wad", "z.wad"}})});
    EXPECT_EQ(list, (std::vector<std::string>{"textures.wad", "base.wad"}));
    EXPECT_TRUE(wad_list({ent({{"classname", "worldspawn"}}), ent({{"wad", "z.wad"}})}).empty());
    EXPECT_TRUE(wad_list({}).empty());

    // Listed names come first, in list order and regardless of case. The two base.wad files keep
    // the order in which they were found, and unlisted archives follow in theirs.
    std::vector<fs::path> found = {"a/other.wad", "b/BASE.wad", "c/textures.wad", "d/last.wad", "e/base.wad"};
    EXPECT_EQ(order_wads(found, list),
              (std::vector<fs::path>{"c/textures.wad", "b/BASE.wad", "e/base.wad", "a/other.wad", "d/last.wad"}));

    EXPECT_TRUE(under_folder("/q/x/a.wad", "/q/x"));
    EXPECT_TRUE(under_folder("/q/x/a.wad", "/q/x/"));
    // "/q/xy" begins with the text "/q/x" but is another folder, so a plain prefix test would not
    // do.
    EXPECT_FALSE(under_folder("/q/xy/a.wad", "/q/x"));
}

TEST(TexturePhase, EmbedsExcludesAndCaches) {
    Folder dir("quarrow_texture_phase_test");
    const fs::path art = dir.path / "art", excluded = dir.path / "x";
    fs::create_directories(art);
    fs::create_directories(excluded);
    fs::copy_file(sample_wad, art / "tandrel_sample.wad");
    fs::copy_file(sample_wad, excluded / "other.wad");
    std::ofstream(art / "broken.wad") << "not a wad";
    const fs::path map = dir.path / "room.map";
    std::ofstream(map) << "{\n}\n";

    auto wad = load_wad(art / "tandrel_sample.wad");
    ASSERT_TRUE(wad);
    ASSERT_FALSE(wad->textures.empty());
    // The name is taken from the archive itself, so the test does not depend on what the sample
    // contains.
    const std::string present = wad->textures.front().name;
    EXPECT_EQ(load_wad(art / "tandrel_sample.wad"), wad);  // cached
    EXPECT_EQ(load_wad(art / "broken.wad"), nullptr);
    EXPECT_EQ(load_wad(art / "absent.wad"), nullptr);

    // One name that can be found and one that cannot: with embedding on, this gives one embedded
    // and one missing texture.
    const std::vector<std::string> names = {present, "no_such_texture"};
    const std::vector<mornet::map::MapEntity> entities = {ent({{"wad", "tandrel_sample.wad"}})};
    struct Case {
        const char* name;
        bool notex;
        std::vector<std::string> messages;
        std::string missing;
    };
    // With notex nothing is looked up, so both names are reported missing, even the one the
    // archive holds. The count in the last column is compared only when embedding is on.
    const Case cases[] = {
        {"embeds, skips the broken and the excluded", false,
         {"the map names wads", "textures embedded", "searched and not embedded (-xwadpath)", "missing"}, "1"},
        {"notex", true, {"the map names wads", "placeholder textures, none embedded (-notex)", "missing", "missing"}, ""},
    };
    for (const auto& c : cases) {
        Options options;
        options.wadpath = {art};
        options.xwadpath = {excluded};
        options.notex = c.notex;
        auto recorder = std::make_shared<mornet::event::Recorder>();
        // The subscription ends with each pass of the loop, so a case sees its own messages only.
        mornet::event::ScopedSubscriber scope(recorder);
        mornet::bsp::Bsp level;
        auto r = texture_phase(level, entities, names, map, options);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(recorder->messages(), c.messages) << c.name;
        ASSERT_EQ(level.textures.size(), 2u) << c.name;
        // Embedded or not, every slot carries pixels under its name: engines draw an entry
        // without them as a blank or read it from the bytes that follow.
        for (const auto& t : level.textures) {
            ASSERT_TRUE(t) << c.name;
            EXPECT_TRUE(t->pixel_offset && t->width > 0 && t->height > 0) << c.name << " " << t->name;
        }
        if (!c.notex) {
            // The indices follow the message list of the first case: 1 is the embedding summary, 2
            // the archives searched but not embedded, 3 the missing texture.
            const auto events = recorder->events();
            EXPECT_EQ(field(events[1], "textures"), "1");
            EXPECT_EQ(field(events[1], "archives"), "1");
            EXPECT_EQ(field(events[1], "missing"), c.missing);
            EXPECT_EQ(field(events[2], "archives"), "2");
            EXPECT_EQ(field(events[3], "texture"), "no_such_texture");
        }
    }

    // A changed modification time reads the archive again.
    fs::last_write_time(art / "tandrel_sample.wad", fs::last_write_time(art / "tandrel_sample.wad") + std::chrono::hours(1));
    // The pointers are compared, not the contents: the file's bytes are unchanged, so only a new
    // object proves a second read. The last check shows that the new object has taken the old
    // one's place in the cache.
    auto again = load_wad(art / "tandrel_sample.wad");
    ASSERT_TRUE(again);
    EXPECT_NE(again, wad);
    EXPECT_EQ(load_wad(art / "tandrel_sample.wad"), again);
}

TEST(TexturePhase, AtMostTwentyMissingNames) {
    std::vector<std::string> names;
    // 25 names exceed the limit of 20 by five. With notex each of them counts as missing, and no
    // archive is needed.
    for (int i = 0; i < 25; ++i) names.push_back("t" + std::to_string(i));
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    mornet::bsp::Bsp level;
    Options options;
    options.notex = true;
    ASSERT_TRUE(texture_phase(level, {}, names, fs::temp_directory_path() / "none.map", options).has_value());
    const auto m = recorder->messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), "missing"), 20);
    // The limit applies to the single reports only; the summary still gives the full count of 25.
    EXPECT_EQ(field(recorder->events()[0], "textures"), "25");
}
