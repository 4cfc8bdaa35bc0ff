// Real levels, judged by real engines: every corpus map whose textures are all present compiles
// with the compiler program (exit 0, no missing texture), and its level loads in DarkPlaces and
// in QuakeSpasm (a "map:" status line, no Host_Error, no QUAKE ERROR). Skips with a message when
// the corpus, the engines or `unshare` are not on this machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "corpus.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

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

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line with its two streams caught in files of `dir`.
Outcome shell(const std::string& command, const fs::path& dir) {
    Outcome r;
#ifndef _WIN32
    const fs::path out = dir / ".out", err = dir / ".err";
    const std::string cmd = "(" + command + ") </dev/null >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
#else
    (void)command;
    (void)dir;
#endif
    return r;
}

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

class EngineCheck : public ::testing::TestWithParam<CorpusMap> {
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
        dir_ = fs::temp_directory_path() / ("quarrow_engine_" + std::string(GetParam().name) + "_" + std::to_string(::getpid()));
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

    fs::path corpus_, binary_, dir_;
};

TEST_P(EngineCheck, CompilesAndLoadsInBothEngines) {
    const CorpusMap& m = GetParam();
    const fs::path source = corpus_ / "lq-2023-12-08" / m.path;
    ASSERT_TRUE(fs::exists(source)) << source;

    // The map is linked into a copy of its folder layout, so that its relative wad keys reach a
    // link to the corpus's texture-wads/ and the outputs land in the scratch folder.
    const fs::path tree = dir_ / "src";
    const fs::path map = tree / m.path;
    fs::create_directories(map.parent_path());
    fs::create_directory_symlink(corpus_ / "lq-2023-12-08" / "texture-wads", tree / "texture-wads");
    fs::create_symlink(source, map);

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

    // A game folder: links to the engine-ready id1/ files, and our level among the item models.
    const fs::path base = dir_ / "base";
    const fs::path engine_id1 = corpus_ / "engine-base" / "id1";
    fs::create_directories(base / "id1" / "maps");
    for (const auto& e : fs::directory_iterator(engine_id1)) {
        if (e.path().filename() == "maps") continue;
        fs::create_symlink(e.path(), base / "id1" / e.path().filename());
    }
    if (fs::is_directory(engine_id1 / "maps"))
        for (const auto& e : fs::directory_iterator(engine_id1 / "maps"))
            fs::create_symlink(e.path(), base / "id1" / "maps" / e.path().filename());
    fs::copy_file(level, base / "id1" / "maps" / level.filename());
    fs::create_directories(dir_ / "home");

    const std::regex loaded("(^|\n)map:\\s+" + std::string(m.name) + "\\s*(\n|$)");
    const Outcome dp = shell("HOME=" + shell_quote((dir_ / "home").string()) + " timeout 60 " + DARKPLACES +
                                 " -basedir " + shell_quote(base.string()) +
                                 " -ip 127.0.0.1 +set net_address_ipv6 ::1 +map " + m.name + " +status +quit",
                             dir_);
    const std::string dp_text = dp.out + dp.err;
    EXPECT_TRUE(std::regex_search(dp_text, loaded)) << "DarkPlaces did not load " << m.name << ":\n" << dp_text;
    EXPECT_EQ(dp_text.find("Host_Error"), std::string::npos) << dp_text;

#ifndef _WIN32
    QuakespasmHome home;
#endif
    const Outcome qs = shell("timeout 60 unshare -n sh -c " +
                                 shell_quote("ip link set lo up && exec " + std::string(QUAKESPASM) +
                                             " -dedicated 1 -basedir " + shell_quote(base.string()) + " +map " +
                                             m.name + " +status +quit"),
                             dir_);
    const std::string qs_text = qs.out + qs.err;
    EXPECT_TRUE(std::regex_search(qs_text, loaded)) << "QuakeSpasm did not load " << m.name << ":\n" << qs_text;
    EXPECT_EQ(qs_text.find("QUAKE ERROR"), std::string::npos) << qs_text;
}

INSTANTIATE_TEST_SUITE_P(CorpusMaps, EngineCheck, ::testing::ValuesIn(MAPS),
                         [](const ::testing::TestParamInfo<CorpusMap>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
