// The compiler program run as a user runs it: a subprocess with its own arguments, environment and
// working folder, judged by its exit status, its two streams and the files it leaves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
// POSIX leaves the declaration of this array to the program. It ends with a null pointer, which is
// where the loop in run() stops.
extern char** environ;
#endif

#include "shell_run.hpp"

namespace fs = std::filesystem;
using shell_run::Outcome;
using shell_run::read_file;
using shell_run::shell_quote;

namespace {

// Each test gets a folder of its own, named after the test and the process id, so tests run in
// parallel do not see each other's maps and logs.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The skip returns from SetUp at once and gtest then leaves out the test body. TearDown
        // still runs, with dir_ empty.
        GTEST_SKIP() << "the program tests drive a POSIX shell";
#endif
        binary_ = fs::path(TANDREL_BINARY_DIR) / "bin" / "quarrow";
        // A fatal failure here leaves before dir_ is set, so TearDown has nothing to remove.
        ASSERT_TRUE(fs::exists(binary_)) << binary_ << " is not built";
        dir_ = fs::temp_directory_path() /
               ("quarrow_entry_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        // Several tests assert that a log does not exist, so files left under the same name by an
        // earlier process must go first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs the program in the test's folder with every VOSKEL_ variable cleared and `env` added.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        // On Windows this stays as constructed. The skip in SetUp keeps every test body from
        // getting this far.
        Outcome r;
#ifndef _WIN32
        // The cd makes relative map and log names land in the test's folder. The order after `env`
        // matters: first the -u options, then the NAME=value settings, then the program with its
        // arguments. A variable cleared by -u can therefore be set again through `env`.
        std::string cmd = "cd " + shell_quote(dir_.string()) + " && env";
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            // rfind with position 0 matches only at the start of the entry. "VOSKEL_A=1" has its
            // '=' at index 8, so the first 8 characters give `-u VOSKEL_A`.
            if (entry.rfind("VOSKEL_", 0) == 0) cmd += " -u " + shell_quote(entry.substr(0, entry.find('=')));
        }
        for (const auto& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(binary_.string());
        for (const auto& a : args) cmd += " " + shell_quote(a);
        r = shell_run::shell(cmd, dir_);
#endif
        return r;
    }

    fs::path binary_, dir_;
};

}  // namespace

TEST_F(Program, NoMapIsAUsageErrorNamingMapfile) {
    Outcome r = run({});
    // Status 2 stands for a bad command line, while the tests of failed compiles below expect 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("MAPFILE"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Program, HelpListsOptionsIgnoredRowsAndClosingLine) {
    for (const char* h : {"-h", "-?", "-help", "--help"}) {
        Outcome r = run({h});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.err, "") << h;
        // The three texts are found by their first occurrence, and their positions are compared
        // below to show that the program's own options come before the ignored ones and the
        // closing line after both.
        const auto own = r.out.find("--logappend");
        const auto ignored = r.out.find("--hexen2");
        const auto closing = r.out.find("options marked [ignored] parse but do nothing in this build");
        // These must be fatal: npos is the largest position, so a missing later text would
        // otherwise pass the "less than" checks.
        ASSERT_NE(own, std::string::npos) << h;
        ASSERT_NE(ignored, std::string::npos) << h;
        ASSERT_NE(closing, std::string::npos) << h;
        EXPECT_LT(own, ignored);
        EXPECT_LT(ignored, closing);
        EXPECT_NE(r.out.find("target Hexen II's BSP format [ignored]"), std::string::npos);
        EXPECT_NE(r.out.find("-t, --threads <N>"), std::string::npos);
        EXPECT_NE(r.out.find("[aliases: --noverbose]"), std::string::npos);
        EXPECT_NE(r.out.find("the map to compile"), std::string::npos);
        // The program's own names keep their own help, not the table's.
        EXPECT_EQ(r.out.find("number of threads to use, maximum; leave 0 for automatic"), std::string::npos);
    }
}

TEST_F(Program, VersionNamesTheRevision) {
    for (const char* v : {"-version", "--version", "-V"}) {
        Outcome r = run({v});
        EXPECT_EQ(r.status, 0) << v;
        // The fixed start is 15 characters, followed by 12 for the revision and 2 for ")" and the
        // newline, 29 in all. Only the revision's length is checked, as its text changes with the
        // build. The fatal check also keeps the substr below within the string.
        ASSERT_EQ(r.out.size(), std::string("quarrow 0.1.2 (").size() + 12 + 2) << r.out;
        EXPECT_EQ(r.out.rfind("quarrow 0.1.2 (", 0), 0u) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), ")\n");
    }
}

TEST_F(Program, UsageErrorsStopBeforeAnyFile) {
    struct Case {
        std::vector<std::string> args;
        const char* names;
    };
    // Each case asks for a log of x.map, so an x.log in the folder would show that the program
    // opened files before it had judged all its arguments. The second field is the text the
    // message must name; in the last case that is the second map, which is one too many.
    for (const auto& c : std::vector<Case>{{{"-scale=abc", "-log", "x.map"}, "abc"},
                                           {{"-threads", "1.5", "-log", "x.map"}, "1.5"},
                                           {{"-threads", "-1", "-log", "x.map"}, "-1"},
                                           {{"-threads", "abc", "-log", "x.map"}, "abc"},
                                           {{"-nosuch", "-log", "x.map"}, "-nosuch"},
                                           {{"-log", "x.map", "y.map"}, "y.map"}}) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.front();
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "x.log")) << c.args.front();
    }
}

TEST_F(Program, NoticesThenTheCompileFailure) {
    // Options and variables are both given in the reverse of the order in which the notices below
    // list them, so the program cannot simply be echoing its input. Options given with one dash
    // are printed with two.
    Outcome r = run({"-nosoftware", "-add", "-log", "x.map"}, {"VOSKEL_B=1", "VOSKEL_A=1"});
    EXPECT_EQ(r.status, 1);
    // Only the start of the stream is compared, which leaves the system's reason for the
    // unreadable map open here.
    EXPECT_EQ(r.err.rfind("quarrow parses these and acts on none of them: --add --nosoftware\n"
                          "quarrow also read these from the environment: VOSKEL_A VOSKEL_B\n"
                          "quarrow: cannot read x.map: ",
                          0),
              0u)
        << r.err;
    // The log is opened before the map is read, so it exists even though the compile fails. It
    // stays empty because the notices and the failure go to the error stream alone.
    ASSERT_TRUE(fs::exists(dir_ / "x.log"));
    EXPECT_EQ(read_file(dir_ / "x.log"), "");

    // Without ignored options or product variables nothing but the failure is printed.
    Outcome quiet = run({"x.map"});
    EXPECT_EQ(quiet.status, 1);
    // Comparing the whole stream works on a machine that sets VOSKEL_ variables only because run()
    // clears them.
    EXPECT_EQ(quiet.err, "quarrow: cannot read x.map: No such file or directory\n");
}

TEST_F(Program, ThreadsAndLogFiles) {
    // "+4" is a valid count; the compile then fails only on the missing map.
    Outcome plus = run({"-threads", "+4", "-bsp2", "m.map"});
    EXPECT_EQ(plus.status, 1);
    EXPECT_EQ(plus.err, "quarrow parses these and acts on none of them: --bsp2\nquarrow: cannot read m.map: No such file or directory\n");

    fs::create_directories(dir_ / "maps");
    // The map does not exist, so this compile fails, and the runs below fail likewise. Only the
    // log's place matters: beside the map, with .map replaced by .log.
    run({"-log", "maps/a.map"});
    EXPECT_TRUE(fs::exists(dir_ / "maps" / "a.log"));
    // A name given by -logfile is taken from the working folder, not from the map's, and replaces
    // the default log instead of adding a second one.
    run({"-log", "-logfile", "x.txt", "maps/b"});
    EXPECT_TRUE(fs::exists(dir_ / "x.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "maps" / "b.log"));
    // -nolog comes last and cancels both the default log and the named one.
    run({"-log", "-logfile", "y.txt", "-nolog", "maps/c.map"});
    EXPECT_FALSE(fs::exists(dir_ / "y.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "maps" / "c.log"));

    // -logappend keeps what the log held; without it the log is replaced.
    { std::ofstream(dir_ / "a.log") << "earlier\n"; }
    // The map is missing and the failure is not logged, so the file shows just what opening it
    // did: kept here, emptied by the next run.
    run({"-logappend", "-log", "a.map"});
    EXPECT_EQ(read_file(dir_ / "a.log"), "earlier\n");
    run({"-log", "a.map"});
    EXPECT_EQ(read_file(dir_ / "a.log"), "");

    // A log that cannot be opened is reported and the compile goes on.
    Outcome bad = run({"-logfile", "nowhere/x.log", "a.map"});
    // The status comes from the missing map, as the second line of the message shows, and not from
    // the log.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "quarrow: cannot write the log nowhere/x.log: No such file or directory, compiling without one\n"
              "quarrow: cannot read a.map: No such file or directory\n");
}

TEST_F(Program, ReadsTheMapWithItsExtension) {
    { std::ofstream(dir_ / "room.map") << "{\n\"classname\" \"worldspawn\"\n"; }
    // The entity is never closed, so the compile must fail after the file was found. The missing
    // "cannot read" together with the name room.map in the message shows that the extension was
    // added and the failure came from the contents.
    Outcome r = run({"room"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("room.map"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "room.bsp"));

    { std::ofstream(dir_ / "bad.map", std::ios::binary) << "\xff\xfe"; }
    // The byte 0xFF occurs nowhere in valid UTF-8. Bad encoding is reported as a failure to read,
    // unlike the syntax error above.
    Outcome bad = run({"bad.map"});
    EXPECT_EQ(bad.err, "quarrow: cannot read bad.map: stream did not contain valid UTF-8\n");
}
