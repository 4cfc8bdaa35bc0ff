// The compiler program on the sample room, run as a user runs it: the fourteen phases, the three
// outputs and their agreement, repeatable output, leaks, -leaktest, -keepprt, -onlyents without a
// GPU, and -noclip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <mornet/bsp.hpp>
#include <mornet/files.hpp>

#include "quarrow/lib.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include "shell_run.hpp"

namespace fs = std::filesystem;
using shell_run::Outcome;
using shell_run::read_file;
using shell_run::shell_quote;

namespace {

// The phase names in the order the program prints them. The sealed room test compares the whole
// list, so a phase that is added, renamed or moved must be changed here too.
const char* const PHASES[] = {"parse",          "entities + brushes", "csg faces",   "brush lists",
                              "GPU setup",      "trees",              "portals + fill", "solid prune",
                              "clusters",       "portal file",        "submodels",   "assemble",
                              "textures",       "lumps + texinfo flags"};

// Runs the built program in a fresh directory for each test. A test calls room() to place a map,
// run() to compile it, and then level(), prt() and phase_names() to read back what the run left
// behind.
class SampleRoom : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, with dir_
        // empty.
        GTEST_SKIP() << "the program tests drive a POSIX shell";
#else
        binary_ = fs::path(TANDREL_BINARY_DIR) / "bin" / "quarrow";
        // Checked before dir_ is set, so a missing program leaves nothing to remove.
        ASSERT_TRUE(fs::exists(binary_)) << binary_ << " is not built";
        samples_ = fs::path(TANDREL_SOURCE_DIR) / "samples";
        dir_ = fs::temp_directory_path() /
               ("quarrow_e2e_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The texture archive sits beside the map in the directory where the program runs.
        fs::copy_file(samples_ / "room" / "tandrel_sample.wad", dir_ / "tandrel_sample.wad");
#endif
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The sample map under `name`.map: the shipped room, or one written by the generator with
    // its options.
    void room(const std::string& name, const std::vector<std::string>& generator_options = {}) {
        // The shipped room is copied as it is, so tests without generator options need no Python.
        if (generator_options.empty()) {
            fs::copy_file(samples_ / "room" / "room.map", dir_ / (name + ".map"), fs::copy_options::overwrite_existing);
            return;
        }
        if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 writes the sample variants";
        std::string cmd = "python3 " + shell_quote((samples_ / "make_sample_map.py").string()) + " " +
                          shell_quote((dir_ / (name + ".map")).string());
        // Options go into the command unquoted, so they must be plain words such as --leak.
        for (const auto& o : generator_options) cmd += " " + o;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // Builds one shell line: change to the test directory, set the extra variables through env for
    // this command alone, then start the program. Every argument is quoted, so paths with blanks
    // survive. -nocolor is always given, because the tests match the output as plain text.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        Outcome r;
#ifndef _WIN32
        std::string cmd = "cd " + shell_quote(dir_.string()) + " && env";
        for (const auto& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(binary_.string()) + " -nocolor";
        for (const auto& a : args) cmd += " " + shell_quote(a);
        r = shell_run::shell(cmd, dir_);
#endif
        return r;
    }

    // Uses EXPECT, since gtest's fatal assertions cannot be used in a function that returns a
    // value. A missing or unreadable level marks the test as failed and yields an empty one, so
    // callers check models before they index it.
    mornet::bsp::Bsp level(const std::string& name) {
        auto bytes = mornet::files::read(dir_ / (name + ".bsp"));
        EXPECT_TRUE(bytes) << name;
        if (!bytes) return {};
        auto l = mornet::bsp::read(*bytes);
        EXPECT_TRUE(l) << name;
        return l ? std::move(*l) : mornet::bsp::Bsp{};
    }

    // The portal file's header: magic, leaf count, and (PRT2) cluster count.
    struct PrtHead {
        std::string magic;
        std::uint64_t leaves = 0, clusters = 0, portals = 0;
    };
    // The fields are read in file order. PRT2 has its cluster count between the leaf and portal
    // counts, while for PRT1 clusters stays 0.
    PrtHead prt(const std::string& name) {
        std::istringstream in(read_file(dir_ / (name + ".prt")));
        PrtHead h;
        in >> h.magic >> h.leaves;
        if (h.magic == "PRT2") in >> h.clusters;
        in >> h.portals;
        return h;
    }

    // Recovers the names from the phase lines. The cut searches from the end for the last
    // character that cannot belong to the seconds, which is the blank before the number. In "brush
    // lists" the final s therefore survives, because the search stops before it gets there. The
    // padding is then trimmed.
    std::vector<std::string> phase_names(const std::string& out) {
        std::vector<std::string> names;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // The prefix is 8 characters long, which is where the name starts in the cut below.
            if (line.rfind("  phase ", 0) != 0) continue;
            // The name, then blanks and the seconds.
            std::string name = line.substr(8, line.find_last_not_of("0123456789.s") - 7);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            names.push_back(name);
        }
        return names;
    }

    fs::path binary_, samples_, dir_;
};

TEST_F(SampleRoom, ASealedRoomCompilesToThreeAgreeingFiles) {
    room("room");
    Outcome r = run({"room.map"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(phase_names(r.out), std::vector<std::string>(std::begin(PHASES), std::end(PHASES))) << r.out;
    EXPECT_NE(r.out.find("textures embedded textures=3 archives=1 missing=0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

    const auto l = level("room");
    // Stops here if there is no model, because models[0] is read below.
    ASSERT_FALSE(l.models.empty());
    EXPECT_FALSE(l.faces.empty());
    EXPECT_FALSE(l.clipnodes.empty());
    EXPECT_EQ(l.textures.size(), 3u);
    EXPECT_TRUE(fs::exists(dir_ / "room.texinfo.json"));
    const auto head = prt("room");
    EXPECT_EQ(head.magic, "PRT1");
    // The portal file and the world model must agree on the number of leaves.
    EXPECT_EQ(head.leaves, static_cast<std::uint64_t>(l.models[0].visleafs));
    EXPECT_GT(head.portals, 0u);

    // A second run writes the same bytes.
    const std::string bsp = read_file(dir_ / "room.bsp"), json = read_file(dir_ / "room.texinfo.json"),
                      portals = read_file(dir_ / "room.prt");
    ASSERT_EQ(run({"room.map"}).status, 0);
    // Compared inside EXPECT_TRUE so that a difference does not print two binary files.
    EXPECT_TRUE(read_file(dir_ / "room.bsp") == bsp);
    EXPECT_EQ(read_file(dir_ / "room.texinfo.json"), json);
    EXPECT_EQ(read_file(dir_ / "room.prt"), portals);
}

TEST_F(SampleRoom, SkyAndDetailWritePrt2WithTheLevelsLeafCount) {
    for (const std::string option : {"--sky", "--detail"}) {
        // Drops the two dashes, so "--sky" gives the map name "roomsky".
        const std::string name = "room" + option.substr(2);
        room(name, {option});
        Outcome r = run({name + ".map"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto l = level(name);
        ASSERT_FALSE(l.models.empty());
        const auto head = prt(name);
        EXPECT_EQ(head.magic, "PRT2") << name;
        EXPECT_EQ(head.leaves, static_cast<std::uint64_t>(l.models[0].visleafs)) << name;
        EXPECT_GT(head.clusters, 0u);
        EXPECT_LT(head.clusters, head.leaves) << name;
    }
}

TEST_F(SampleRoom, ALeakWarnsAndKeepsNoPortalFile) {
    room("leak", {"--leak"});
    // Plants an old portal file, so that the first run has something to remove.
    mornet::files::write_atomically(dir_ / "leak.prt", std::string_view("PRT1\n0\n0\n"));
    Outcome r = run({"leak.map"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("warning: the map leaks at="), std::string::npos) << r.err;
    // A leak alone does not stop the compile: all fourteen phases still run.
    EXPECT_EQ(phase_names(r.out).size(), 14u);
    EXPECT_NE(r.out.find("removed leak.prt because the map leaks, and -keepprt keeps it"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "leak.prt"));
    EXPECT_TRUE(fs::exists(dir_ / "leak.bsp"));

    // The first run has already removed the portal file, so this run reports that none was written
    // instead of a removal.
    r = run({"leak.map"});
    EXPECT_NE(r.out.find("no leak.prt written (the map leaks)"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "leak.prt"));

    r = run({"-keepprt", "leak.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "leak.prt"));

    // Removes the level of the earlier runs, so that its absence below shows that -leaktest wrote
    // none.
    fs::remove(dir_ / "leak.bsp");
    r = run({"-leaktest", "leak.map"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quarrow: the map leaks, and -leaktest was given\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "leak.bsp"));
    const auto phases = phase_names(r.out);
    ASSERT_FALSE(phases.empty());
    // The leak is known once the fill is done, and the run ends there, after the seventh phase.
    EXPECT_EQ(phases.back(), "portals + fill");
}

TEST_F(SampleRoom, OnlyentsNeedsNoGpuAndAFullCompileSaysWhyItStops) {
    room("room");
    // The full compile supplies the level and the portal file that the update works on.
    ASSERT_EQ(run({"room.map"}).status, 0);
    const auto before = level("room");

    // A changed message in the map, rewritten into the level with no Vulkan driver at all.
    std::string text = read_file(dir_ / "room.map");
    const std::string from = "\"message\" \"Sample room\"", to = "\"message\" \"Sample room, renamed\"";
    // Without a match, replace() would be given npos as its position and throw.
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), to);
    ASSERT_TRUE(mornet::files::write_atomically(dir_ / "room.map", std::string_view(text)));
    const std::string prt = read_file(dir_ / "room.prt");
    // The variable points the Vulkan loader at a driver file that does not exist, so a run that
    // needed the GPU would fail.
    Outcome r = run({"-onlyents", "room.map"}, {"VK_ICD_FILENAMES=/nonexistent"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(phase_names(r.out), std::vector<std::string>{"parse"});
    const auto after = level("room");
    EXPECT_NE(after.entities.find("Sample room, renamed"), std::string::npos);
    for (std::uint32_t i = 0; i < mornet::bsp::lump::count; ++i)
        if (i != mornet::bsp::lump::entities) { EXPECT_EQ(after.raw_lumps[i], before.raw_lumps[i]) << "lump " << i; }
    EXPECT_EQ(read_file(dir_ / "room.prt"), prt);

    // Taken after the update, so the failed full compile below is checked against the renamed
    // level.
    const std::string bsp = read_file(dir_ / "room.bsp");
    r = run({"room.map"}, {"VK_ICD_FILENAMES=/nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(". the partition runs on the GPU and has no host fallback\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("quarrow: ", 0), 0u) << r.err;
    EXPECT_EQ(read_file(dir_ / "room.bsp"), bsp);
}

TEST_F(SampleRoom, NoclipGivesNoClipNodes) {
    room("room");
    Outcome r = run({"-noclip", "room.map"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto l = level("room");
    EXPECT_TRUE(l.clipnodes.empty());
    // Faces remain, so the option drops the clip nodes and not the drawn geometry.
    EXPECT_FALSE(l.faces.empty());
}

}  // namespace

// The library entry in-process, as the viewer calls it.
namespace {

TEST_F(SampleRoom, WithoutWriteNoFileIsTouchedAndTheLeakIsReturned) {
    room("leak", {"--leak"});
    // Brush entities: two brushes of one door make one model, listed by entity order.
    std::string text = read_file(dir_ / "leak.map");
    // Both brushes span -8 to 8 in x and y. One fills z from 170 to 180, the other from 190 to
    // 200. They belong to one entity, so the level should hold two models: the world and this one.
    text += "{\n\"classname\" \"func_wall\"\n" + std::string(
        "{\n( -8 0 0 ) ( -8 1 0 ) ( -8 0 1 ) sample_panel 0 0 0 1 1\n( 8 0 0 ) ( 8 0 1 ) ( 8 1 0 ) sample_panel 0 0 0 1 1\n"
        "( 0 -8 0 ) ( 0 -8 1 ) ( 1 -8 0 ) sample_panel 0 0 0 1 1\n( 0 8 0 ) ( 1 8 0 ) ( 0 8 1 ) sample_panel 0 0 0 1 1\n"
        "( 0 0 170 ) ( 1 0 170 ) ( 0 1 170 ) sample_panel 0 0 0 1 1\n( 0 0 180 ) ( 0 1 180 ) ( 1 0 180 ) sample_panel 0 0 0 1 1\n}\n"
        "{\n( -8 0 0 ) ( -8 1 0 ) ( -8 0 1 ) sample_panel 0 0 0 1 1\n( 8 0 0 ) ( 8 0 1 ) ( 8 1 0 ) sample_panel 0 0 0 1 1\n"
        "( 0 -8 0 ) ( 0 -8 1 ) ( 1 -8 0 ) sample_panel 0 0 0 1 1\n( 0 8 0 ) ( 1 8 0 ) ( 0 8 1 ) sample_panel 0 0 0 1 1\n"
        "( 0 0 190 ) ( 1 0 190 ) ( 0 1 190 ) sample_panel 0 0 0 1 1\n( 0 0 200 ) ( 0 1 200 ) ( 1 0 200 ) sample_panel 0 0 0 1 1\n}\n") +
            "}\n";
    ASSERT_TRUE(mornet::files::write_atomically(dir_ / "leak.map", std::string_view(text)));
    std::vector<fs::path> before;
    // The listing is taken after the map is rewritten and before the compile, so it holds just the
    // input files.
    for (const auto& e : fs::directory_iterator(dir_)) before.push_back(e.path());

    quarrow::lib::Options options;
    options.write = false;
    // Turning hulls off leaves the level without clip nodes, as checked below.
    options.hulls = false;
    // The path has no extension, and the compile reads leak.map.
    auto compiled = quarrow::lib::compile(dir_ / "leak", options);
    ASSERT_TRUE(compiled) << compiled.error();
    ASSERT_TRUE(compiled->leak);
    // A loose bound: a leaf index in this small room is far below it, while an all-ones value
    // would fail.
    EXPECT_LT(compiled->leak->leaf, 1000000u);
    ASSERT_EQ(compiled->level.models.size(), 2u);
    EXPECT_GT(compiled->level.models[1].face_count, 0);
    EXPECT_NE(compiled->level.entities.find("\"model\" \"*1\""), std::string::npos);
    EXPECT_TRUE(compiled->level.clipnodes.empty());

    std::vector<fs::path> after;
    for (const auto& e : fs::directory_iterator(dir_)) after.push_back(e.path());
    // Directory iteration has no fixed order, so both listings are sorted before they are
    // compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

}  // namespace
