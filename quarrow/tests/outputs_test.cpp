// Portal file data from clusters, and the compile's outputs: write order, report order, the
// portal file on a leak, and safe replacement of the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <mornet/bsp.hpp>
#include <mornet/event.hpp>
#include <mornet/files.hpp>

#include "quarrow/lib.hpp"
#include "quarrow/outputs.hpp"

using namespace quarrow;
using namespace quarrow::lib;
namespace fs = std::filesystem;

#ifdef _WIN32
#include <process.h>
// Gives the Windows call the POSIX name, so TempDir can use one spelling.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// Builds a triangle in the plane at x. Each portal gets a different x, which lets a test tell
// which one a result came from.
tandrel::Portal portal(std::uint32_t a, std::uint32_t b, float x) {
    tandrel::Portal p;
    p.winding = tandrel::Winding{{x, 0, 0}, {x, 1, 0}, {x, 1, 1}};
    p.leaves = {a, b};
    return p;
}

// Five visibility leaves: 0 and 1 form clusters 0 and 1, leaf 2 has no cluster, 3 is cluster 2,
// 4 shares cluster 2.
ClusterMap clusters() {
    ClusterMap m;
    m.visleaf_cluster = {0, 1, NO_CLUSTER, 2, 2};
    m.vis_tree.leaves.resize(5);
    // These pairs index visibility leaves, one portal for each situation. Only x = 1, joining
    // clusters 0 and 1, and x = 4, joining clusters 2 and 1, have a different cluster on each
    // side.
    m.vis_tree.portals = {portal(0, 1, 1), portal(1, 2, 2), portal(3, 4, 3), portal(3, 1, 4), portal(7, 0, 5)};
    // Members are world leaves, a different numbering from the visibility leaves used by the
    // portals above.
    m.cluster_members = {{0, 1}, {2}, {4, 5, 9}};
    return m;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // Seed, test name and process id together keep the folders of tests running side by side
        // apart.
        path = fs::temp_directory_path() / fs::path("quarrow-outputs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("-") + std::to_string(getpid()));
        // A run that was cut short may have left a folder of the same name, and stale files would
        // upset the tests that count entries.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // One test takes write permission away from the folder and can return before restoring it;
        // without this step the removal would fail. The error_code forms keep the destructor from
        // throwing.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

mornet::bsp::Bsp small_level() {
    mornet::bsp::Bsp level = mornet::bsp::Bsp::create(false);
    level.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    level.models.resize(3);
    // Hull slots 1 and 2 decide whether a model has its own hull. Model 1 has nodes 4 and 5 there,
    // while -1 in both slots of model 2 means none, so one of the two brush models counts.
    level.models[1].head_nodes = {0, 4, 5, 0};
    level.models[2].head_nodes = {0, -1, -1, 0};
    level.encode_lumps();
    return level;
}

// Two clusters of one leaf each, joined by a single portal. The counts are set by hand and must
// agree with the lists; the reported statistics are checked against them.
mornet::prt::PortalFileData one_cluster_per_leaf() {
    mornet::prt::PortalFileData d;
    d.portals.push_back({{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}, 0, 1});
    d.cluster_leaves = {{0}, {1}};
    d.leaf_count = 2;
    d.cluster_count = 2;
    return d;
}

std::string read_all(const fs::path& p) {
    // Binary mode prevents line end conversion on Windows, so the content can be compared byte for
    // byte. A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PortalFileData, PortalsBetweenTwoClustersAndLeafNumbersMinusOne) {
    const auto m = clusters();
    // World leaves 0..9; leaf 5 has no number, leaf 9 lies past the numbering.
    const std::vector<std::uint32_t> numbers{1, 2, 3, 0, 4, 0, 5, 6, 7};
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    const auto d = portal_file_data(m, numbers, 10);

    // Portal 1->2 touches a leaf without cluster, 3->4 lies inside one cluster, 7->0 names a leaf
    // outside the visibility tree.
    ASSERT_EQ(d.portals.size(), 2u);
    EXPECT_EQ(d.portals[0].first_cluster, 0u);
    EXPECT_EQ(d.portals[0].second_cluster, 1u);
    // The sides keep the order of the portal's leaves: leaves 3 and 1 give clusters 2 and 1, not
    // sorted.
    EXPECT_EQ(d.portals[1].first_cluster, 2u);
    EXPECT_EQ(d.portals[1].second_cluster, 1u);
    ASSERT_EQ(d.portals[1].points.size(), 3u);
    // The x of 4 proves that this winding belongs to the portal between leaves 3 and 1, so points
    // and clusters were not mixed up when others were dropped.
    EXPECT_EQ(d.portals[1].points[1], (std::array<float, 3>{4, 1, 0}));
    // World leaf 4 has number 4 and is written as 3. Its fellow members in cluster 2 drop out,
    // leaf 5 because its number is 0 and leaf 9 because the numbering ends at leaf 8.
    EXPECT_EQ(d.cluster_leaves, (std::vector<std::vector<std::uint32_t>>{{0, 1}, {2}, {3}}));
    // Numbers 1 to 7 are in use, so the file counts seven leaves, while the event below reports
    // the ten world leaves passed in.
    EXPECT_EQ(d.leaf_count, 7u);
    EXPECT_EQ(d.cluster_count, 3u);

    const auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(mornet::event::message_of(events[0]), "vis tree");
    EXPECT_EQ(mornet::event::field_text(events[0], "clusters"), "3");
    EXPECT_EQ(mornet::event::field_text(events[0], "leaves"), "10");
}

TEST(PortalFileData, NoLeavesGiveAnEmptyFile) {
    // Empty input is valid and must give zero counts without reading past the empty lists.
    const auto d = portal_file_data(ClusterMap{}, {}, 0);
    EXPECT_EQ(d.leaf_count, 0u);
    EXPECT_EQ(d.cluster_count, 0u);
    EXPECT_TRUE(d.portals.empty());
}

TEST(Outputs, HullModelCountSkipsTheWorld) {
    auto level = small_level();
    // The world now has hull nodes as well, yet the count stays 1, since model 0 is left out.
    level.models[0].head_nodes = {0, 3, 3, 0};
    EXPECT_EQ(hull_model_count(level), 1u);
    EXPECT_EQ(hull_model_count(mornet::bsp::Bsp::create(false)), 0u);
}

TEST(Outputs, ASealedMapWritesAllThreeAndReportsThemInOrder) {
    TempDir dir;
    const fs::path map = dir.path / "room.map";
    const auto level = small_level();
    auto recorder = std::make_shared<mornet::event::Recorder>();
    mornet::event::ScopedSubscriber scope(recorder);
    // The nullopt says that there is no leak, so the portal file is written without needing
    // keepprt.
    ASSERT_TRUE(write_outputs(map, level, TexinfoFlags::object(), std::nullopt, one_cluster_per_leaf(), Options{}));

    const auto bytes = mornet::bsp::write(level);
    EXPECT_EQ(read_all(dir.path / "room.bsp"), std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(fs::exists(dir.path / "room.texinfo.json"));
    EXPECT_EQ(read_all(dir.path / "room.prt").substr(0, 5), "PRT1\n");
    // Write order: level first, portal file last (modification times never go backwards).
    EXPECT_LE(fs::last_write_time(dir.path / "room.bsp"), fs::last_write_time(dir.path / "room.texinfo.json"));
    // Equal times pass too, as files written in quick succession can share one timestamp.
    EXPECT_LE(fs::last_write_time(dir.path / "room.texinfo.json"), fs::last_write_time(dir.path / "room.prt"));

    const auto messages = recorder->messages();
    ASSERT_EQ(messages.size(), 4u);
    // Reports come in a different order from the writes: the texinfo file is named before the
    // level, although the level is written first.
    EXPECT_EQ(messages[0], "wrote " + display_path(dir.path / "room.texinfo.json"));
    EXPECT_EQ(messages[1], "models with their own collision hull");
    EXPECT_EQ(messages[2], "wrote " + display_path(dir.path / "room.bsp"));
    EXPECT_EQ(messages[3], "wrote " + display_path(dir.path / "room.prt"));
    const auto events = recorder->events();
    EXPECT_EQ(mornet::event::field_text(events[1], "with_hull"), "1");
    // The level has three models, but the world is not counted.
    EXPECT_EQ(mornet::event::field_text(events[1], "models"), "2");
    EXPECT_EQ(mornet::event::field_text(events[3], "portals"), "1");
    EXPECT_EQ(mornet::event::field_text(events[3], "leaves"), "2");
    for (const auto& e : events) { EXPECT_EQ(mornet::event::field_text(e, "kind"), "stat"); }
}

TEST(Outputs, ALeakRemovesAnOlderPortalFileUnlessKeepprt) {
    TempDir dir;
    const fs::path map = dir.path / "room.map";
    const fs::path prt = dir.path / "room.prt";
    const std::optional<tandrel::Leak> leak = tandrel::Leak{{1, 2, 3}, 4};
    struct Case {
        bool older, keepprt;
        std::string last;  // the last message
        bool prt_after;
    };
    // Without keepprt an older portal file is deleted, as it would no longer match the leaking
    // map, and the message tells whether there was one to delete. With keepprt the new portals are
    // written in either case.
    const std::vector<Case> cases{
        {true, false, "removed " + display_path(prt) + " because the map leaks, and -keepprt keeps it", false},
        {false, false, "no " + display_path(prt) + " written (the map leaks)", false},
        {true, true, "wrote " + display_path(prt), true},
        {false, true, "wrote " + display_path(prt), true},
    };
    for (const auto& c : cases) {
        // The rows share one folder, so the file left by the row before must go first.
        fs::remove(prt);
        if (c.older) { ASSERT_TRUE(mornet::files::write_atomically(prt, std::string_view("PRT1\nold\n"))); }
        Options options;
        options.keepprt = c.keepprt;
        // A fresh recorder for each row keeps the last message from being confused with that of an
        // earlier one.
        auto recorder = std::make_shared<mornet::event::Recorder>();
        mornet::event::ScopedSubscriber scope(recorder);
        ASSERT_TRUE(write_outputs(map, small_level(), TexinfoFlags::object(), leak, one_cluster_per_leaf(), options));
        EXPECT_EQ(recorder->messages().back(), c.last);
        EXPECT_EQ(fs::exists(prt), c.prt_after);
        // The file existing is not enough, since the old one would satisfy that; its content must
        // have been replaced.
        if (c.prt_after) { EXPECT_NE(read_all(prt), "PRT1\nold\n"); }
    }
}

TEST(Outputs, ALevelThatCannotBeWrittenStopsTheOutputs) {
    TempDir dir;
    const fs::path map = dir.path / "room.map";
    // A folder where the level should go: nothing can replace it, whatever the user's rights.
    fs::create_directories(dir.path / "room.bsp" / "inside");
    auto r = write_outputs(map, small_level(), TexinfoFlags::object(), std::nullopt, one_cluster_per_leaf(), Options{});
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix. The reason after the colon comes from the system
    // and varies, so it is not compared.
    EXPECT_EQ(r.error().rfind("cannot write " + display_path(dir.path / "room.bsp") + ": ", 0), 0u) << r.error();
    EXPECT_TRUE(fs::is_directory(dir.path / "room.bsp" / "inside"));
    // The level goes first, so its failure must leave the other two files unwritten.
    EXPECT_FALSE(fs::exists(dir.path / "room.texinfo.json"));
    EXPECT_FALSE(fs::exists(dir.path / "room.prt"));
    // The blocking folder is the one entry allowed; a leftover temporary file beside it would
    // raise the count to 2.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

#ifndef _WIN32
TEST(Outputs, AFailedLevelWriteKeepsTheOldLevelAndStops) {
    TempDir dir;
    const fs::path map = dir.path / "room.map";
    ASSERT_TRUE(mornet::files::write_atomically(dir.path / "room.bsp", std::string_view("good level")));
    // Without write permission on the folder no file can be created in it or renamed into place,
    // although room.bsp itself could still be opened for writing.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    // An administrator account ignores these permissions, and the write would then succeed. The
    // skip returns with the folder still locked, which TempDir undoes.
    if (std::ofstream(dir.path / "probe")) GTEST_SKIP() << "running with rights that ignore folder permissions";
    auto r = write_outputs(map, small_level(), TexinfoFlags::object(), std::nullopt, one_cluster_per_leaf(), Options{});
    // Restored before the assertions, since a failing one would return at once.
    fs::permissions(dir.path, fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("cannot write " + display_path(dir.path / "room.bsp") + ": ", 0), 0u) << r.error();
    EXPECT_EQ(read_all(dir.path / "room.bsp"), "good level");
    EXPECT_FALSE(fs::exists(dir.path / "room.texinfo.json"));
    EXPECT_FALSE(fs::exists(dir.path / "room.prt"));
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_TRUE(e.path().filename() == "room.bsp") << "left behind: " << e.path();
}

TEST(Outputs, ASymlinkedLevelIsWrittenThrough) {
    TempDir dir;
    const fs::path map = dir.path / "room.map";
    fs::create_directories(dir.path / "real");
    ASSERT_TRUE(mornet::files::write_atomically(dir.path / "real" / "level.bsp", std::string_view("old")));
    // Gives the file a distinctive mode, so the last check can tell whether the new content kept
    // it.
    fs::permissions(dir.path / "real" / "level.bsp", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dir.path / "real" / "level.bsp", dir.path / "room.bsp");
    ASSERT_TRUE(write_outputs(map, small_level(), TexinfoFlags::object(), std::nullopt, one_cluster_per_leaf(), Options{}));
    // Renaming a new file over room.bsp would replace the link itself, so the write has to resolve
    // the link and act on its target.
    EXPECT_TRUE(fs::is_symlink(dir.path / "room.bsp"));
    // The length of 4 is needed because the text contains zero bytes, and without it the string
    // would end after the first byte.
    EXPECT_EQ(read_all(dir.path / "real" / "level.bsp").substr(0, 4), std::string("\x1d\0\0\0", 4));
    EXPECT_EQ(fs::status(dir.path / "real" / "level.bsp").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif
