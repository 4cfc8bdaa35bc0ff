/*
 * Checks the layer that lets a command accept option names it parses but does not act on. Two
 * tests pin the option tables of Tool::Bsp and Tool::Vis. The others follow a command line through
 * the layer: normalize_args gives table names a double dash, compat_args supplies arguments for
 * names the command lacks, the command parses the words, and ignored_given lists which of those
 * were used. notices_text then formats that list together with the names from env_options. The
 * last test changes the process environment and removes its own variables again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mornet/compat.hpp"

using namespace mornet::cli;

namespace {

// Compared with the compiler table index by index, so a row added or moved in compat_options needs
// the same change here. The row counts in the tests depend on it too.
const char* const bsp_names[] = {
    "hexen2", "hlbsp", "q2bsp", "qbism", "bsp2", "2psb", "onlyents", "leaktest", "omitdetail", "omitdetailwall",
    "omitdetailillusionary", "omitdetailfence", "wadpath", "xwadpath", "aliasdef", "texturedefs", "maxedges",
    "scale", "nosubdivide", "software", "nosoftware", "subdivide", "nomergeacrossliquids", "noclip", "litwater",
    "splitturb", "transwater", "notranswater", "notex", "missing_textures_as_zero_size", "convert",
    "includeskip", "wrbrushes", "bspx", "wrbrushesonly", "bspxonly", "bmodelcontents", "notriggermodels",
    "lmscale", "filltype", "filldetail", "allowupgrade", "noallowupgrade", "midsplitbrushfraction", "add", "log",
    "nolog", "verbose", "nopercent", "nostat", "noprogress", "nocolor", "quiet", "noverbose", "logfile",
    "logappend", "loghulls", "logbmodels", "debug_missing_portal_sides", "threads", "lowpriority", "gamedir",
    "basedir", "filepriority", "path", "q2rtx", "defaultpaths", "nodefaultpaths", "tex_saturation_boost",
    "nofill", "nomerge", "noedgereuse", "noskip", "nodetail", "chop", "nochop", "chopfragment", "splitsky",
    "splitspecial", "oldaxis", "nooldaxis", "forcegoodtree", "midsplitsurffraction", "maxnodesize", "oldrottex",
    "epsilon", "microvolume", "outsidedebug", "debugchop", "debugleak", "debugbspbrushes", "debugleafvolumes",
    "debugexpand", "keepprt", "worldextent", "leakdist", "forceprt1", "tjunc", "notjunc", "objexport",
    "noextendedsurfflags", "noextendedcontentflags", "fixupdetailfence"};

// Names here must be Number rows and names in bsp_texts must be Text rows; a name in neither set
// is expected to be a Switch. A new option that takes a value therefore has to be entered in one
// of them.
const std::set<std::string> bsp_numbers = {"maxedges", "scale", "subdivide", "lmscale", "midsplitbrushfraction",
                                           "threads", "tex_saturation_boost", "midsplitsurffraction",
                                           "maxnodesize", "epsilon", "microvolume", "worldextent", "leakdist"};
const std::set<std::string> bsp_texts = {"wadpath", "aliasdef", "texturedefs", "convert", "filltype", "logfile",
                                         "gamedir", "basedir", "filepriority", "path", "tjunc"};

// A null value removes the variable. On Windows an empty string does that, so an empty value
// cannot be set there; elsewhere the 1 makes setenv replace an existing value.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

}  // namespace

TEST(CompatTables, CompilerTableInOrder) {
    const auto rows = compat_options(Tool::Bsp);
    // Stops the test on a wrong count, since the loop reads the fixed array bsp_names with the row
    // index.
    ASSERT_EQ(rows.size(), 103u);
    std::size_t switches = 0, numbers = 0, texts = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, bsp_names[i]) << i;
        CompatKind want = bsp_numbers.count(rows[i].name)  ? CompatKind::Number
                          : bsp_texts.count(rows[i].name) ? CompatKind::Text
                                                          : CompatKind::Switch;
        EXPECT_EQ(rows[i].value_kind, want) << rows[i].name;
        EXPECT_FALSE(rows[i].help.empty()) << rows[i].name;
        EXPECT_EQ(rows[i].help.find('\n'), std::string::npos) << rows[i].name;
        switches += rows[i].value_kind == CompatKind::Switch;
        numbers += rows[i].value_kind == CompatKind::Number;
        texts += rows[i].value_kind == CompatKind::Text;
    }
    // 79 + 13 + 11 = 103 covers the table. These totals also fail when a row's kind and its set
    // are changed together, which the loop would accept.
    EXPECT_EQ(switches, 79u);
    EXPECT_EQ(numbers, 13u);
    EXPECT_EQ(texts, 11u);
    // An unknown name gives an empty string, so a missing row shows up as a failed comparison.
    auto help_of = [&](const char* name) {
        for (const auto& r : rows)
            if (r.name == name) return r.help;
        return std::string();
    };
    EXPECT_EQ(help_of("2psb"), "target Quake's extended 2PSB format (RMQ compatible)");
    EXPECT_EQ(help_of("noextendedsurfflags"), "suppress writing a .texinfo file");
    EXPECT_EQ(help_of("tjunc"), "T-junction fix level");
    EXPECT_EQ(help_of("scale"), "scales the map brushes and point entity origins by a give factor");
}

TEST(CompatTables, VisibilityTableInOrder) {
    const auto rows = compat_options(Tool::Vis);
    ASSERT_EQ(rows.size(), 22u);
    const char* names[] = {"log", "nolog", "verbose", "nopercent", "nostat", "noprogress", "nocolor", "quiet",
                           "noverbose", "logfile", "logappend", "fast", "targetchecks", "noambientsky",
                           "noambientwater", "noambientslime", "noambientlava", "noambient", "autoclean",
                           "noautoclean", "level", "visdist"};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, names[i]);
    // Rows 9, 12 and 20 are logfile, targetchecks and level.
    EXPECT_EQ(rows[9].value_kind, CompatKind::Text);
    EXPECT_EQ(rows[12].value_kind, CompatKind::Number);
    EXPECT_EQ(rows[20].value_kind, CompatKind::Number);
    EXPECT_EQ(rows[21].help, "control the distance required for a portal to be considered seen");
}

TEST(Normalize, RewritesOnlyTheToolsOwnNames) {
    struct Case {
        Tool tool;
        std::vector<std::string> in, out;
    };
    // Matching respects case, so -Version stays while -version changes. A value after = is kept,
    // as in -scale=2, but -help=1 becomes plain --help. Words that are no table name pass through,
    // among them -t, -1.5 and a lone dash. The table depends on the tool: -fast changes only for
    // Vis, -threads only for Bsp.
    const std::vector<Case> cases = {
        {Tool::Bsp, {"-h", "-?", "-help", "-help=1", "--help"}, {"--help", "--help", "--help", "--help", "--help"}},
        {Tool::Bsp, {"-version", "-Version"}, {"--version", "-Version"}},
        {Tool::Bsp, {"-threads", "4", "-t", "-v", "-scale=2", "-1.5"}, {"--threads", "4", "-t", "-v", "--scale=2", "-1.5"}},
        {Tool::Bsp, {"-", "", "--wadpath", "-=x"}, {"-", "", "--wadpath", "-=x"}},
        {Tool::Bsp, {"-foo=bar", "-logfile=x.log", "-wadpath", "-x"}, {"-foo=bar", "--logfile=x.log", "--wadpath", "-x"}},
        {Tool::Bsp, {"-fast"}, {"-fast"}},
        {Tool::Vis, {"-fast", "-level", "2", "-threads"}, {"--fast", "--level", "2", "-threads"}},
        {Tool::Bsp, {"/usr/bin/quarrow", "maps/a.map"}, {"/usr/bin/quarrow", "maps/a.map"}},
        {Tool::Bsp, {"-bsp2", "-wadpath"}, {"--bsp2", "--wadpath"}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_args(c.in, c.tool), c.out) << c.in.front();
}

TEST(CompatArgs, DropsNamesTheCommandAnswersTo) {
    Command cmd("quarrow");
    cmd.arg(Arg::flag("verbose").with_short('v'));
    cmd.arg(Arg::flag("quiet").visible_alias("noverbose"));
    cmd.arg(Arg::value("wadpath", ValueKind::Text, "PATH").append());
    cmd.arg(Arg::flag("hidden_one").alias("bsp2"));
    cmd.arg(Arg::positional_arg("scale", "MAPFILE"));  // a positional's id is not a name
    const auto args = compat_args(Tool::Bsp, cmd);
    // The command already answers to five table names: verbose, quiet, noverbose, wadpath and
    // bsp2, where visible and hidden aliases both count. hidden_one is not in the table and
    // removes nothing, so 98 rows remain, still in table order.
    ASSERT_EQ(args.size(), 103u - 5u);
    std::vector<std::string> names;
    for (const auto& a : args) names.push_back(a.long_name);
    for (const char* gone : {"verbose", "quiet", "noverbose", "wadpath", "bsp2"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    EXPECT_EQ(names.front(), "hexen2");
    EXPECT_EQ(names.back(), "fixupdetailfence");
    EXPECT_EQ(std::count(names.begin(), names.end(), "scale"), 1);

    // A Number row becomes a Float value shown as N, a Text row shows TEXT, and a Switch takes no
    // value. The [ignored] mark follows the help after a space, or stands alone when the help is
    // empty.
    const Arg scale = compat_arg({CompatKind::Number, "scale", "scales"});
    EXPECT_EQ(scale.kind, ValueKind::Float);
    EXPECT_EQ(scale.value_names, std::vector<std::string>{"N"});
    EXPECT_EQ(scale.help, "scales [ignored]");
    EXPECT_EQ(scale.short_name, 0);
    EXPECT_TRUE(scale.heading.empty());
    EXPECT_EQ(compat_arg({CompatKind::Text, "path", "p"}).value_names, std::vector<std::string>{"TEXT"});
    EXPECT_FALSE(compat_arg({CompatKind::Switch, "add", "a"}).takes_value());
    EXPECT_EQ(compat_arg({CompatKind::Switch, "x", ""}).help, "[ignored]");
}

TEST(CompatArgs, IgnoredGivenIsSortedAndFromTheCommandLineOnly) {
    Command cmd("quarrow");
    // Lets -2 be read as the value of --scale, not as an option of its own.
    cmd.allow_negative_numbers();
    cmd.arg(Arg::value("wadpath", ValueKind::Text, "PATH").append().with_help("own option"));
    cmd.arg(Arg::positional_arg("file", "MAPFILE").require());
    // This must follow the command's own arguments, because compat_args leaves out just the names
    // already present. wadpath thus stays the command's own option and is not reported as ignored
    // below.
    for (auto& a : compat_args(Tool::Bsp, cmd)) cmd.arg(std::move(a));

    auto run = [&](std::vector<std::string> words) {
        // The program name goes first, as in argv. A failed parse returns an empty list but also
        // records a failure, so the check for an empty result cannot hide a parse error.
        words.insert(words.begin(), "quarrow");
        auto m = cmd.parse(normalize_args(words, Tool::Bsp));
        EXPECT_TRUE(m) << (m ? "" : m.error().message);
        return m ? ignored_given(cmd, *m) : std::vector<std::string>{};
    };
    EXPECT_EQ(run({"-omitdetail", "-scale", "2", "-wadpath", "q.wad", "a.map"}),
              (std::vector<std::string>{"--omitdetail", "--scale"}));
    // The order is by name, not as typed: -add comes second on the command line and first in the
    // result.
    EXPECT_EQ(run({"-nosoftware", "-add", "a.map"}), (std::vector<std::string>{"--add", "--nosoftware"}));
    EXPECT_EQ(run({"-scale", "-2", "a.map"}), (std::vector<std::string>{"--scale"}));
    EXPECT_EQ(run({"-scale=-2", "-tjunc", "mwt", "a.map"}), (std::vector<std::string>{"--scale", "--tjunc"}));
    EXPECT_TRUE(run({"a.map"}).empty());

    // An ignored option still has its value checked: abc is not a number, so parsing fails and the
    // message quotes it.
    auto bad = cmd.parse(normalize_args({"quarrow", "-scale=abc", "a.map"}, Tool::Bsp));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().exit_code(), 2);
    EXPECT_NE(bad.error().message.find("'abc'"), std::string::npos);
}

TEST(Notices, EnvironmentAndTexts) {
    // Clear the product's variables the test runner may carry, then set our own.
    for (const auto& name : env_options()) set_env(name.c_str(), nullptr);
    EXPECT_TRUE(env_options().empty());
    // VOSKEL_B is set first to show that the result is sorted. voskel_x differs in case and
    // VOSKELX lacks the underscore, so both are left out.
    set_env("VOSKEL_B", "1");
    set_env("VOSKEL_A", "1");
    set_env("voskel_x", "1");
    set_env("VOSKELX", "1");
    EXPECT_EQ(env_options(), (std::vector<std::string>{"VOSKEL_A", "VOSKEL_B"}));
    EXPECT_EQ(notices_text("quarrow", {}, env_options()),
              "quarrow also read these from the environment: VOSKEL_A VOSKEL_B\n");
    // The environment belongs to the whole process, so later tests would otherwise see these
    // variables.
    for (const char* n : {"VOSKEL_A", "VOSKEL_B", "voskel_x", "VOSKELX"}) set_env(n, nullptr);

    EXPECT_EQ(notices_text("quarrow", {}, {}), "");
    // Each list that is not empty adds one line ending in a newline, with ignored options before
    // environment names. The names are printed as passed in, whether or not such a variable is
    // set.
    EXPECT_EQ(notices_text("kethra", {"--targetchecks"}, {"VOSKEL_"}),
              "kethra parses these and acts on none of them: --targetchecks\n"
              "kethra also read these from the environment: VOSKEL_\n");
}
