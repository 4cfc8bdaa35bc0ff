// The compile driver before the GPU: reading and parsing the map, output paths, the phase line,
// and the entities-only update of an already compiled level.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <mornet/bsp.hpp>
#include <mornet/event.hpp>
#include <mornet/files.hpp>

#include "quarrow/lib.hpp"
#include "quarrow/texture_phase.hpp"

using namespace quarrow::lib;
namespace fs = std::filesystem;

#ifdef _WIN32
#include <process.h>
// The Microsoft runtime spells this call _getpid, so the alias lets TempDir use one name on both
// platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// A scratch directory that lives as long as the object. The name joins the running test's name and
// the process id, so tests run side by side in separate processes do not share files. It must be
// created inside a test body, because current_test_info() is null when no test is running.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               fs::path(std::string("quarrow-compile-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("-") + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left, since several tests rely
        // on an output file being absent.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // With an error code passed in, a failed removal is not thrown as a filesystem error,
        // which would end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// ASSERT_TRUE needs a function returning void and returns only from this helper. A failed write
// marks the test as failed, but the calling test runs on.
void write_text(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(mornet::files::write_atomically(p, std::string_view(text)));
}

// Binary mode keeps line endings untouched on Windows, so the result can be compared byte for byte
// with what was written.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One brush as six planes of three points each, in the order x0, x1, y0, y1, z0, z1. The second
// and third points swap places between the two faces of an axis, which turns their normals in
// opposite directions. The box is closed only if each lower bound is below its upper one.
std::string cube(int x0, int y0, int z0, int x1, int y1, int z1) {
    return "{\n"
           "( " + std::to_string(x0) + " 0 0 ) ( " + std::to_string(x0) + " 1 0 ) ( " + std::to_string(x0) + " 0 1 ) t 0 0 0 1 1\n"
           "( " + std::to_string(x1) + " 0 0 ) ( " + std::to_string(x1) + " 0 1 ) ( " + std::to_string(x1) + " 1 0 ) t 0 0 0 1 1\n"
           "( 0 " + std::to_string(y0) + " 0 ) ( 0 " + std::to_string(y0) + " 1 ) ( 1 " + std::to_string(y0) + " 0 ) t 0 0 0 1 1\n"
           "( 0 " + std::to_string(y1) + " 0 ) ( 1 " + std::to_string(y1) + " 0 ) ( 0 " + std::to_string(y1) + " 1 ) t 0 0 0 1 1\n"
           "( 0 0 " + std::to_string(z0) + " ) ( 1 0 " + std::to_string(z0) + " ) ( 0 1 " + std::to_string(z0) + " ) t 0 0 0 1 1\n"
           "( 0 0 " + std::to_string(z1) + " ) ( 0 1 " + std::to_string(z1) + " ) ( 1 0 " + std::to_string(z1) + " ) t 0 0 0 1 1\n"
           "}\n";
}

// The world with one brush, a player start, and `doors` brush entities.
std::string map_text(int doors, const std::string& message = "first") {
    // The floor slab has its top at z = 0, so the player start at z = 24 stands above it.
    std::string t = "{\n\"classname\" \"worldspawn\"\n\"message\" \"" + message + "\"\n" + cube(-64, -64, -16, 64, 64, 0) + "}\n";
    t += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\"\n}\n";
    // All doors use the same 8-unit cube, since the tests depend only on how many there are. The
    // map holds 2 + doors entities, for example 4 with two doors.
    for (int i = 0; i < doors; ++i) t += "{\n\"classname\" \"func_door\"\n" + cube(0, 0, 0, 8, 8, 8) + "}\n";
    return t;
}

// A level with the world and `models` brush models, some bytes in every lump.
mornet::bsp::Bsp compiled_level(int models) {
    mornet::bsp::Bsp level = mornet::bsp::Bsp::create(false);
    level.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    // Slot 0 is the world, so brush models are numbered from 1 and a level with two of them has
    // three entries.
    level.models.resize(1 + models);
    level.planes.push_back({{0, 0, 1}, 0, 2});
    level.vertices.push_back({1, 2, 3});
    level.visibility = {1, 2, 3};
    level.lighting = {9, 9, 9, 9};
    // Encoding comes after the last field is set, because the tests later compare the raw lumps of
    // this value with those read back from disk.
    level.encode_lumps();
    return level;
}

std::shared_ptr<mornet::event::Recorder> record() { return std::make_shared<mornet::event::Recorder>(); }

// Keeps only events whose kind is "progress", in the order they arrived, so messages such as
// "wrote ..." do not count as phase lines.
std::vector<std::string> progress_lines(const mornet::event::Recorder& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events())
        if (mornet::event::field_text(e, "kind") == "progress") out.push_back(mornet::event::message_of(e));
    return out;
}

}  // namespace

TEST(Compile, OutputPathsReplaceAnyExtension) {
    EXPECT_EQ(output_path("maps/e1m1.map", "bsp"), fs::path("maps/e1m1.bsp"));
    EXPECT_EQ(output_path("maps/e1m1", "map"), fs::path("maps/e1m1.map"));
    EXPECT_EQ(output_path("maps/e1m1.bsp", "texinfo.json"), fs::path("maps/e1m1.texinfo.json"));
    // Only the file name's extension changes. The dot in the directory a.b stays.
    EXPECT_EQ(output_path("a.b/e1m1.x", "prt"), fs::path("a.b/e1m1.prt"));
}

TEST(Compile, ThePhaseLineRestartsTheClock) {
    auto r = record();
    mornet::event::ScopedSubscriber scope(r);
    // Starting the clock 1.5 seconds in the past gives the line a known duration without sleeping.
    PhaseClock clock = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    const auto before = std::chrono::steady_clock::now();
    phase("parse", clock);
    EXPECT_GE(clock, before);
    ASSERT_EQ(progress_lines(*r).size(), 1u);
    const std::string line = progress_lines(*r)[0];
    // These 27 characters are the label, the name and padding, and end before any digit. The exact
    // time is not compared, because the elapsed time is slightly more than 1.5 seconds; only the
    // line's length is.
    EXPECT_EQ(line.substr(0, 27), "  phase parse              ");
    EXPECT_EQ(line.back(), 's');
    EXPECT_EQ(line.size(), std::string("  phase parse                 1.500s").size()) << line;
    EXPECT_EQ(r->events()[0].target, "quarrow");
}

TEST(Compile, UnreadableAndBrokenMapsFailWithTheirTexts) {
    TempDir dir;
    Options options;
    // A path with another extension reads the .map beside it.
    auto missing = compile(dir.path / "absent.bsp", options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read " + display_path(dir.path / "absent.map") + ": No such file or directory");

    // The entity is never closed, so the parser meets the end of the file inside it.
    write_text(dir.path / "broken.map", "{\n\"classname\" \"worldspawn\"\n");
    auto broken = compile(dir.path / "broken", options);
    ASSERT_FALSE(broken);
    // Finding the prefix at position 0 is a starts-with test. The line number and the reason after
    // it are left open.
    EXPECT_EQ(broken.error().rfind("cannot parse " + display_path(dir.path / "broken.map") + ": parse failed: line ", 0), 0u)
        << broken.error();
    EXPECT_FALSE(fs::exists(dir.path / "broken.bsp"));
}

TEST(OnlyEnts, RewritesOnlyTheEntityLump) {
    TempDir dir;
    const fs::path map = dir.path / "level.map";
    // The two doors match the two brush models of the level below, which the update requires. The
    // level's own entities carry no message, so finding "second" later shows that the text came
    // from the map.
    write_text(map, map_text(2, "second"));
    const auto before = compiled_level(2);
    const auto before_bytes = mornet::bsp::write(before);
    ASSERT_TRUE(mornet::files::write_atomically(dir.path / "level.bsp", before_bytes));

    Options options;
    options.onlyents = true;
    auto r = record();
    mornet::event::ScopedSubscriber scope(r);
    auto compiled = compile(map, options);
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_TRUE(compiled->texinfo_flags.empty());
    EXPECT_FALSE(compiled->leak);
    EXPECT_NE(compiled->level.entities.find("\"message\" \"second\""), std::string::npos);
    EXPECT_NE(compiled->level.entities.find("\"model\" \"*2\""), std::string::npos);

    // Only the phase line of the parse, then the rewrite and the write.
    EXPECT_EQ(progress_lines(*r).size(), 1u);
    EXPECT_EQ(progress_lines(*r)[0].substr(0, 13), "  phase parse");
    const auto messages = r->messages();
    const std::string level_path = display_path(dir.path / "level.bsp");
    // Guards the index below, which would wrap around with fewer than two messages.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], level_path + ": entity lump rewritten");
    EXPECT_EQ(messages.back(), "wrote " + level_path);
    const auto rewritten = r->events()[r->events().size() - 2];
    // The four entities are worldspawn, the player start and two doors. The model count leaves out
    // the world.
    EXPECT_EQ(mornet::event::field_text(rewritten, "entities"), "4");
    EXPECT_EQ(mornet::event::field_text(rewritten, "models"), "2");
    EXPECT_EQ(mornet::event::field_text(rewritten, "was"), std::to_string(before.entities.size()));
    EXPECT_EQ(mornet::event::field_text(rewritten, "now"), std::to_string(compiled->level.entities.size()));

    // Every other lump keeps its bytes.
    const auto after_bytes = mornet::files::read(dir.path / "level.bsp");
    ASSERT_TRUE(after_bytes);
    auto after = mornet::bsp::read(*after_bytes);
    ASSERT_TRUE(after);
    for (std::uint32_t i = 0; i < mornet::bsp::lump::count; ++i)
        if (i != mornet::bsp::lump::entities) { EXPECT_EQ(after->raw_lumps[i], before.raw_lumps[i]) << "lump " << i; }
    EXPECT_EQ(after->entities, compiled->level.entities);
    EXPECT_FALSE(fs::exists(dir.path / "level.prt"));
    EXPECT_FALSE(fs::exists(dir.path / "level.texinfo.json"));
}

TEST(OnlyEnts, WithoutWriteNothingIsWritten) {
    TempDir dir;
    const fs::path map = dir.path / "level.map";
    write_text(map, map_text(0, "changed"));
    // No doors and no brush models, so the counts agree and the update goes through.
    const auto bytes = mornet::bsp::write(compiled_level(0));
    ASSERT_TRUE(mornet::files::write_atomically(dir.path / "level.bsp", bytes));
    Options options;
    options.onlyents = true;
    options.write = false;
    auto compiled = compile(map, options);
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_NE(compiled->level.entities.find("changed"), std::string::npos);
    EXPECT_EQ(read_all(dir.path / "level.bsp"), std::string(bytes.begin(), bytes.end()));
}

// The three refusals share one directory and build on each other: first no level, then a file that
// is not a level, then a valid level with the wrong number of models.
TEST(OnlyEnts, RefusesMissingLevelsForeignFilesAndOtherModelCounts) {
    TempDir dir;
    const fs::path map = dir.path / "level.map";
    const std::string level_path = display_path(dir.path / "level.bsp");
    Options options;
    options.onlyents = true;

    write_text(map, map_text(1));
    auto missing = compile(map, options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), level_path + ": No such file or directory. -onlyents needs a level that is already compiled");

    write_text(dir.path / "level.bsp", "not a level at all");
    auto foreign = compile(map, options);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().rfind(level_path + " is not a level quarrow can read: ", 0), 0u) << foreign.error();

    const auto bytes = mornet::bsp::write(compiled_level(0));
    ASSERT_TRUE(mornet::files::write_atomically(dir.path / "level.bsp", bytes));
    auto mismatch = compile(map, options);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), level_path +
                                    ": the map has 1 brush entities, the level has 0 models. -onlyents cannot "
                                    "reconcile the two. compile in full");
    EXPECT_EQ(read_all(dir.path / "level.bsp"), std::string(bytes.begin(), bytes.end()));
}

TEST(TexturePhase, AnimationRunsAreEmbeddedWhole) {
    auto wad = std::make_shared<mornet::wad::Wad>();
    for (const char* name : {"+0lava", "+1lava", "+2lava", "+alava", "+0other", "plain"}) {
        mornet::wad::WadTexture t;
        t.name = name;
        // The index is stored before the push, so the current size is the slot the texture is
        // about to take.
        wad->index[name] = wad->textures.size();
        wad->textures.push_back(t);
    }
    const std::vector<std::shared_ptr<const mornet::wad::Wad>> wads{wad};
    // The map names only the second frame (in upper case); the run's other frames take the
    // map's spelling of the name, and frames no archive holds are not asked for.
    const std::vector<std::string> names{"plain", "+1LAVA", "+3stone"};
    // "+1LAVA" matches the lava run without regard to case, so frames 0, 2 and a are appended
    // after the given names. "+3stone" brings in nothing, and "+0other" is not pulled in because
    // no given name belongs to its run.
    EXPECT_EQ(with_animation_frames(names, wads),
              (std::vector<std::string>{"plain", "+1LAVA", "+3stone", "+0LAVA", "+2LAVA", "+aLAVA"}));
    EXPECT_EQ(with_animation_frames({"plain", "+0other"}, wads), (std::vector<std::string>{"plain", "+0other"}));
    // A lone "+" has no frame character and no base name, and comes back unchanged.
    EXPECT_EQ(with_animation_frames({"+"}, wads), std::vector<std::string>{"+"});
}
