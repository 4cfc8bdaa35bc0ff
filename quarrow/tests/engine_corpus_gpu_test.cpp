// Real levels, judged by real engines: every corpus map whose textures are all present compiles
// with the compiler program (exit 0, no missing texture), and its level loads in DarkPlaces and
// in QuakeSpasm (a "map:" status line, no Host_Error, no QUAKE ERROR). A generated pillar hall of
// more than 5000 brushes compiles through the GPU plan (its three trees print their timing lines,
// two compiles write the same bytes) and loads too, as do e2m4 and e4m4 compiled in-process with
// their world and hull lists planned on the GPU through the test hook. Skips with a message when the corpus, the engines or `unshare`
// are not on this machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gpu-context/testing.hpp>

#include "corpus.hpp"
#include "quarrow/hulls.hpp"
#include "quarrow/lib.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "shell_run.hpp"

namespace fs = std::filesystem;
using shell_run::Outcome;
using shell_run::read_file;
using shell_run::shell_quote;
using shell_run::shell;

namespace {

struct CorpusMap {
    const char* name;
    const char* path;  // below lq-2023-12-08/
    bool wadpath;      // its wad keys do not reach texture-wads/ from where it lies
};

const CorpusMap MAPS[] = {
    {"start", "lq1/maps/src/misc/start.map", false},
    {"slope", "lq1/maps/src/misc/slope.map", false},
    {"lqdm2", "lq1/maps/src/dm/lqdm2.map", false},
    {"old-start", "lq1/maps/src/misc/old-start.map", false},
    {"lqdm8", "lq1/maps/src/dm/lqdm8.map", false},
    {"based", "lq1/maps/src/misc/based.map", false},
    {"lqdm6", "lq1/maps/src/dm/lqdm6.map", false},
    {"e0m2", "lq1/maps/src/e0/e0m2.map", false},
    {"e1m3", "lq1/maps/src/e1/e1m3.map", false},
    {"e2m2", "lq1/maps/src/e2/e2m2.map", false},
    {"e2m4", "lq1/maps/src/e2/e2m4.map", false},
    {"e4m4", "lq1/maps/src/e4/e4m4.map", false},
    {"lq_maya_prefabs", "lq1/maps/src/prefabs/skip/lq_maya_prefabs.map", true},
};


const char* const DARKPLACES = "/usr/games/darkplaces-server";
const char* const QUAKESPASM = "/usr/games/quakespasm";

#ifndef _WIN32
// QuakeSpasm writes into the real user's ~/.quakespasm whatever HOME says; a folder that was not
// there before the run is removed after it. The runs of parallel tests take turns (a lock file),
// so one test's clean-up never pulls the folder from under another's engine.
class QuakespasmHome {
public:
    QuakespasmHome() {
        const fs::path lock = fs::temp_directory_path() / "quarrow-quakespasm-home.lock";
        lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        if (const char* home = std::getenv("HOME"); home && *home) {
            path_ = fs::path(home) / ".quakespasm";
            std::error_code ec;
            existed_ = fs::exists(fs::symlink_status(path_, ec));
        }
    }
    ~QuakespasmHome() {
        std::error_code ec;
        if (!path_.empty() && !existed_) fs::remove_all(path_, ec);
        if (lock_ >= 0) {
            ::flock(lock_, LOCK_UN);
            ::close(lock_);
        }
    }
    QuakespasmHome(const QuakespasmHome&) = delete;
    QuakespasmHome& operator=(const QuakespasmHome&) = delete;

private:
    int lock_ = -1;
    fs::path path_;
    bool existed_ = true;
};
#endif

// A scratch folder, the corpus, both engines and an empty network namespace, or a skip.
class EngineJudge : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the engine check drives a POSIX shell and the Debian engine binaries";
#else
        auto corpus = testsupport::corpus_dir();
        if (!corpus) GTEST_SKIP() << "the shared corpus is not on this machine";
        corpus_ = *corpus;
        for (const char* engine : {DARKPLACES, QUAKESPASM})
            if (!fs::exists(engine)) GTEST_SKIP() << engine << " is not installed (the CI installs darkplaces-server and quakespasm)";
        binary_ = fs::path(TANDREL_BINARY_DIR) / "bin" / "quarrow";
        ASSERT_TRUE(fs::exists(binary_)) << binary_ << " is not built";
        std::string label = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : label)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        dir_ = fs::temp_directory_path() / ("quarrow_engine_" + label + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (shell("unshare -n sh -c 'ip link set lo up'", dir_).status != 0)
            GTEST_SKIP() << "unshare -n (an empty network namespace for QuakeSpasm) is not available here";
#endif
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Links the corpus map (below lq-2023-12-08/) into a copy of its folder layout, so that its
    // relative wad keys reach a link to the corpus's texture-wads/ and the outputs land in the
    // scratch folder. Returns the linked map's path.
    fs::path link_corpus_map(const std::string& path) {
        const fs::path source = corpus_ / "lq-2023-12-08" / path;
        EXPECT_TRUE(fs::exists(source)) << source;
        const fs::path tree = dir_ / "src";
        const fs::path map = tree / path;
        fs::create_directories(map.parent_path());
        if (!fs::exists(fs::symlink_status(tree / "texture-wads")))
            fs::create_directory_symlink(corpus_ / "lq-2023-12-08" / "texture-wads", tree / "texture-wads");
        fs::create_symlink(source, map);
        return map;
    }

    // Loads the level `name` in both engines from a game folder of links to the engine-ready id1/
    // files, with the level among the maps.
    void expect_loads_in_both_engines(const fs::path& level, const std::string& name) {
        const fs::path base = dir_ / "base";
        const fs::path engine_id1 = corpus_ / "engine-base" / "id1";
        if (!fs::exists(base)) {
            fs::create_directories(base / "id1" / "maps");
            for (const auto& e : fs::directory_iterator(engine_id1)) {
                if (e.path().filename() == "maps") continue;
                fs::create_symlink(e.path(), base / "id1" / e.path().filename());
            }
            if (fs::is_directory(engine_id1 / "maps"))
                for (const auto& e : fs::directory_iterator(engine_id1 / "maps"))
                    fs::create_symlink(e.path(), base / "id1" / "maps" / e.path().filename());
            fs::create_directories(dir_ / "home");
        }
        fs::copy_file(level, base / "id1" / "maps" / (name + ".bsp"), fs::copy_options::overwrite_existing);

        const std::regex loaded("(^|\n)map:\\s+" + name + "\\s*(\n|$)");
        const Outcome dp = shell("HOME=" + shell_quote((dir_ / "home").string()) + " timeout 60 " + DARKPLACES +
                                     " -basedir " + shell_quote(base.string()) +
                                     " -ip 127.0.0.1 +set net_address_ipv6 ::1 +map " + name + " +status +quit",
                                 dir_);
        const std::string dp_text = dp.out + dp.err;
        EXPECT_TRUE(std::regex_search(dp_text, loaded)) << "DarkPlaces did not load " << name << ":\n" << dp_text;
        EXPECT_EQ(dp_text.find("Host_Error"), std::string::npos) << dp_text;

#ifndef _WIN32
        QuakespasmHome home;
#endif
        const Outcome qs = shell("timeout 60 unshare -n sh -c " +
                                     shell_quote("ip link set lo up && exec " + std::string(QUAKESPASM) +
                                                 " -dedicated 1 -basedir " + shell_quote(base.string()) + " +map " +
                                                 name + " +status +quit"),
                                 dir_);
        const std::string qs_text = qs.out + qs.err;
        EXPECT_TRUE(std::regex_search(qs_text, loaded)) << "QuakeSpasm did not load " << name << ":\n" << qs_text;
        EXPECT_EQ(qs_text.find("QUAKE ERROR"), std::string::npos) << qs_text;
    }

    fs::path corpus_, binary_, dir_;
};

class EngineCheck : public EngineJudge, public ::testing::WithParamInterface<CorpusMap> {};

TEST_P(EngineCheck, CompilesAndLoadsInBothEngines) {
    const CorpusMap& m = GetParam();
    const fs::path map = link_corpus_map(m.path);

    std::string cmd = shell_quote(binary_.string()) + " -nocolor";
    if (m.wadpath) cmd += " -wadpath " + shell_quote((corpus_ / "lq-2023-12-08" / "texture-wads").string());
    cmd += " " + shell_quote(map.string());
    const Outcome compiled = shell(cmd, dir_);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    EXPECT_TRUE(std::regex_search(compiled.out, std::regex("textures embedded textures=[0-9]+ archives=[0-9]+ missing=0\n")))
        << compiled.out;
    const fs::path level = map.parent_path() / (std::string(m.name) + ".bsp");
    ASSERT_TRUE(fs::exists(level));
    EXPECT_TRUE(fs::exists(map.parent_path() / (std::string(m.name) + ".prt")));
    expect_loads_in_both_engines(level, m.name);
}

INSTANTIATE_TEST_SUITE_P(CorpusMaps, EngineCheck, ::testing::ValuesIn(MAPS),
                         [](const ::testing::TestParamInfo<CorpusMap>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The generated hall: 1681 pillars with their floor and ceiling tiles, 5047 world brushes, so
// the world and both hull lists go to the GPU plan.
TEST_F(EngineJudge, APillarHallCompilesThroughTheGpuPlanAndLoads) {
    if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 writes the hall";
    const fs::path samples = fs::path(TANDREL_SOURCE_DIR) / "samples";
    fs::copy_file(samples / "room" / "tandrel_sample.wad", dir_ / "tandrel_sample.wad");
    ASSERT_EQ(shell("python3 " + shell_quote((samples / "make_sample_map.py").string()) + " " +
                        shell_quote((dir_ / "hall.map").string()) + " --pillars 1681",
                    dir_)
                  .status,
              0);
    const std::string cmd = "cd " + shell_quote(dir_.string()) + " && " + shell_quote(binary_.string()) + " -nocolor hall.map";
    const Outcome first = shell(cmd, dir_);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // Two timing lines for each planned tree (the world and both hulls), without -verbose.
    const std::regex partition_line("(^|\n)    partition +[0-9.]+s on the GPU, +[0-9.]+s building the tree, over 5047 brushes\n");
    const std::regex levels_line("(^|\n)      level 0 on the host [0-9.]+s, seeding [0-9.]+s \\| [0-9]+ levels down: reading back "
                                 "[0-9.]+s, rebuilding [0-9.]+s, on the GPU [0-9.]+s\n");
    const auto count = [](const std::string& text, const std::regex& re) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
    };
    EXPECT_EQ(count(first.out, partition_line), 3) << first.out;
    EXPECT_EQ(count(first.out, levels_line), 3) << first.out;
    EXPECT_EQ(first.err.find("leak"), std::string::npos) << first.err;
    EXPECT_EQ((first.out + first.err).find("Validation Error"), std::string::npos) << first.out << first.err;
    EXPECT_TRUE(fs::exists(dir_ / "hall.prt"));
    const std::string bytes = read_file(dir_ / "hall.bsp");
    ASSERT_FALSE(bytes.empty());

    // The plan and the tree are the same from run to run: so are the level's bytes.
    const Outcome second = shell(cmd, dir_);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(read_file(dir_ / "hall.bsp") == bytes) << "a second compile of the hall wrote other bytes";
    expect_loads_in_both_engines(dir_ / "hall.bsp", "hall");
}

// Corpus levels below the host limit, compiled in-process with their world and hull lists planned
// on the GPU. Brush entities of fewer than this many brushes stay on the host: planning the
// dozens of one- and two-brush doors and buttons of these levels costs over a minute and a
// half per level on a software GPU, which the suite cannot afford, and the short lists' plans are
// covered by the partition tests.
constexpr std::uint64_t PLANNED_FROM = 100;

class PlannedEngineCheck : public EngineJudge, public ::testing::WithParamInterface<CorpusMap> {
protected:
    void SetUp() override {
        tandrel::gpu::testing::record_validation_messages(true);
        tandrel::gpu::testing::clear_validation_errors();
        EngineJudge::SetUp();
    }
    void TearDown() override {
        quarrow::lib::test_hooks::plan_lists_from(std::nullopt);
        for (const auto& e : tandrel::gpu::testing::validation_errors()) ADD_FAILURE() << "validation error: " << e;
        EngineJudge::TearDown();
    }
};

TEST_P(PlannedEngineCheck, PlannedOnTheGpuItFillsSealedAndLoads) {
    const CorpusMap& m = GetParam();
    const fs::path map = link_corpus_map(m.path);
    quarrow::lib::test_hooks::plan_lists_from(PLANNED_FROM);
    quarrow::lib::Options options;
    auto compiled = quarrow::lib::compile(map, options);
    quarrow::lib::test_hooks::plan_lists_from(std::nullopt);
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_FALSE(compiled->leak) << m.name << " leaks when planned on the GPU";
    const fs::path level = map.parent_path() / (std::string(m.name) + ".bsp");
    ASSERT_TRUE(fs::exists(level));
    expect_loads_in_both_engines(level, m.name);
}

const CorpusMap PLANNED_MAPS[] = {
    {"e2m4", "lq1/maps/src/e2/e2m4.map", false},
    {"e4m4", "lq1/maps/src/e4/e4m4.map", false},
};

INSTANTIATE_TEST_SUITE_P(CorpusMaps, PlannedEngineCheck, ::testing::ValuesIn(PLANNED_MAPS),
                         [](const ::testing::TestParamInfo<CorpusMap>& info) { return std::string(info.param.name); });

}  // namespace
