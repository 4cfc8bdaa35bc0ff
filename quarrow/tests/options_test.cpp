/*
 * Checks how compile options are read from words, printed as stable text and turned into file
 * paths. Two routes lead to an Options value: parse hands bare words straight to from_words, while
 * parse_program sends single-dash words through the normaliser and the program's command before
 * from_arg_matches picks out the fields. Both helpers reduce a failure to its message, so tests
 * can treat the results alike. The routes differ in what they accept, and a spelling valid in one
 * can be an error in the other. The last tests set fields by hand to check text and log_path,
 * where some fields override others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mornet/compat.hpp"
#include "quarrow/entry.hpp"
#include "quarrow/lib.hpp"
#include "quarrow/options.hpp"

using quarrow::lib::Options;

namespace {

// The list holds options alone, with no program name in front and no map at the end; a map name is
// rejected on this route.
tl::expected<Options, std::string> parse(std::vector<std::string> words) {
    return Options::from_words(words);
}

// The compiler's own command line: single-dash words through the normaliser, with the map.
tl::expected<Options, std::string> parse_program(std::vector<std::string> words) {
    // Adds what a real command line has around the options: {"-t", "3"} becomes quarrow -t 3
    // a.map. An option left without its value is therefore followed by the map name.
    words.insert(words.begin(), "quarrow");
    words.push_back("a.map");
    auto cmd = quarrow::entry::command();
    auto m = cmd.parse(mornet::cli::normalize_args(words, mornet::cli::Tool::Bsp));
    // Either stage can fail, the command on the words themselves or from_arg_matches on what was
    // matched; callers see just the message.
    if (!m) return tl::unexpected(m.error().message);
    auto o = Options::from_arg_matches(*m);
    if (!o) return tl::unexpected(o.error().message);
    return *o;
}

}  // namespace

TEST(Options, EmptyWordListGivesDefaults) {
    auto o = parse({});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(*o, Options{});
    // Spelled out because comparing with Options{} would not notice a changed default. hulls and
    // write start as true, unlike the flags a user switches on.
    EXPECT_TRUE(o->hulls);
    EXPECT_TRUE(o->write);
    EXPECT_FALSE(o->threads);
    EXPECT_TRUE(o->wadpath.empty());
    EXPECT_FALSE(o->logfile);
}

TEST(Options, ProgramCommandLines) {
    // Repeated path options collect in order, and the -xwadpath in between goes to its own list.
    // Opposites such as -log and -nolog are both stored as given; log_path settles which one
    // counts.
    auto o = parse_program({"-wadpath", "a.wad", "-xwadpath", "b", "-wadpath", "c", "-noverbose", "-v", "-t", "3",
                            "-notex", "-leaktest", "-keepprt", "-noclip", "-onlyents", "-nopercent", "-nostat",
                            "-noprogress", "-nocolor", "-log", "-nolog", "-logfile", "x.txt", "-logappend"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->wadpath, (std::vector<std::filesystem::path>{"a.wad", "c"}));
    EXPECT_EQ(o->xwadpath, (std::vector<std::filesystem::path>{"b"}));
    EXPECT_TRUE(o->quiet && o->verbose && o->notex && o->leaktest && o->keepprt && o->noclip && o->onlyents);
    EXPECT_TRUE(o->nopercent && o->nostat && o->noprogress && o->nocolor && o->log && o->nolog && o->logappend);
    EXPECT_EQ(o->threads, 3u);
    EXPECT_EQ(o->logfile, "x.txt");
    // Even with -noclip and -onlyents given, these two fields keep their defaults.
    EXPECT_TRUE(o->hulls && o->write);

    EXPECT_EQ(parse_program({"-threads", "3"})->threads, 3u);
    EXPECT_EQ(parse_program({"-threads", "+4"})->threads, 4u);
    // Zero is kept as a given value, distinct from threads being unset.
    EXPECT_EQ(parse_program({"-threads=0"})->threads, 0u);
    // -t and -threads are one option, so using both counts as a repeat and fails like the doubled
    // -logfile. A flag takes no value, and even the ignored -scale has its value checked.
    for (auto bad : std::vector<std::vector<std::string>>{{"-threads", "abc"}, {"-threads", "1.5"},
                                                          {"-threads", "-1"}, {"-threads"}, {"-t", "2", "-threads", "3"},
                                                          {"-logfile", "a", "-logfile", "b"}, {"-notex=1"},
                                                          {"-scale=abc"}, {"-nosuch"}})
        EXPECT_FALSE(parse_program(bad)) << bad.front();
    // Ignored options with values, negative ones included, parse.
    EXPECT_TRUE(parse_program({"-scale", "-2", "-subdivide=-1", "-tjunc", "mwt", "-bsp2"}));
}

TEST(Options, BareWordListsOfTheViewer) {
    // The words are already split, so a space inside a path needs no quoting.
    auto o = parse({"--notex", "--leaktest", "--threads=2", "--wadpath=a b.wad", "--logfile", "l"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->notex && o->leaktest);
    EXPECT_EQ(o->threads, 2u);
    EXPECT_EQ(o->wadpath, (std::vector<std::filesystem::path>{"a b.wad"}));
    struct Bad {
        std::vector<std::string> words;
        const char* message;
    };
    // Messages are compared in full. The help request must come back as an ordinary error, so that
    // a caller passing a word list gets a result to handle.
    for (const auto& b : std::vector<Bad>{
             {{"--bsp2"}, "unexpected argument '--bsp2' found"},  // no compatibility rows here
             {{"-notex"}, "unexpected argument '-notex' found"},        // no single-dash rewrite either
             {{"--threads"}, "a value is required for '--threads <N>' but none was supplied"},
             {{"--threads=x"}, "invalid value 'x' for '--threads <N>': not an unsigned whole number (digits with an optional leading +)"},
             {{"a.map"}, "unexpected argument 'a.map' found"},
             {{"--help"}, "help and version are not compile options"}}) {
        auto r = parse(b.words);
        ASSERT_FALSE(r) << b.words.front();
        EXPECT_EQ(r.error(), b.message);
    }
}

TEST(Options, PathsKeepTheirUtf8Text) {
    // Arguments arrive as UTF-8 on every platform; the paths must carry the same characters, not
    // the bytes read in another code page.
    const std::string name = "b\xc3\xbchne/\xe5\xa3\x81.wad";
    // Goes through u8string because string() would convert to the system's code page on Windows.
    // The copy is needed as its char8_t text is not a std::string.
    auto text = [](const std::filesystem::path& p) {
        const std::u8string u = p.u8string();
        return std::string(u.begin(), u.end());
    };
    for (auto o : {parse_program({"-wadpath", name, "-xwadpath", name}),
                   parse({"--wadpath=" + name, "--xwadpath", name})}) {
        ASSERT_TRUE(o) << o.error();
        ASSERT_EQ(o->wadpath.size(), 1u);
        ASSERT_EQ(o->xwadpath.size(), 1u);
        EXPECT_EQ(text(o->wadpath[0]), name);
        EXPECT_EQ(text(o->xwadpath[0]), name);
    }
}

TEST(Options, MatchesFromAnotherCommand) {
    // This command defines none of the compile options. Reading its matches must give an error
    // naming the first missing one, not quietly fall back to defaults.
    mornet::cli::Command other("x");
    other.no_binary_name();
    auto m = other.parse({});
    ASSERT_TRUE(m);
    auto o = Options::from_arg_matches(*m);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind, mornet::cli::ErrorKind::MissingRequired);
    EXPECT_EQ(o.error().message, "the following required argument was not provided: verbose");
}

TEST(Options, StableText) {
    Options o;
    // Pins the names and order of all fields. Unset single values print as none, empty lists as
    // [].
    EXPECT_EQ(o.text(),
              "verbose=false threads=none wadpath=[] xwadpath=[] notex=false leaktest=false keepprt=false "
              "noclip=false onlyents=false quiet=false nopercent=false nostat=false noprogress=false "
              "nocolor=false log=false nolog=false logfile=none logappend=false hulls=true write=true");
    o.threads = 4;
    // The comma and the quote show why paths are quoted and escaped: without that, one path
    // holding a comma would read like two.
    o.wadpath = {"a,b.wad", "q\"x"};
    o.logfile = "log";
    o.hulls = false;
    o.write = false;
    const std::string t = o.text();
    EXPECT_NE(t.find("threads=4 wadpath=[\"a,b.wad\",\"q\\\"x\"] xwadpath=[]"), std::string::npos) << t;
    EXPECT_NE(t.find("logfile=\"log\""), std::string::npos) << t;
    EXPECT_NE(t.find("hulls=false write=false"), std::string::npos) << t;
    // Every field changes the text.
    Options a, b;
    b.onlyents = true;
    EXPECT_NE(a.text(), b.text());
    // Copying first undoes the onlyents change, so any difference below comes from logfile alone.
    b = a;
    b.logfile = "";
    EXPECT_NE(a.text(), b.text());
}

TEST(Options, LogPath) {
    using quarrow::lib::log_path;
    Options o;
    EXPECT_EQ(log_path(o, "maps/a.map"), std::nullopt);
    o.log = true;
    EXPECT_EQ(log_path(o, "maps/e1m1.map"), std::filesystem::path("maps/e1m1.log"));
    // A map name without an extension gets .log added, while maps/e1m1.map has its extension
    // replaced.
    EXPECT_EQ(log_path(o, "e1m1"), std::filesystem::path("e1m1.log"));
    o.logfile = "x.txt";
    // An explicit logfile wins over the name derived from the map and is not moved into the map's
    // folder.
    EXPECT_EQ(log_path(o, "maps/e1m1.map"), std::filesystem::path("x.txt"));
    // The text is UTF-8, whatever the system's code page.
    o.logfile = "j\xc3\xa4nner.log";
    const std::u8string u = log_path(o, "maps/e1m1.map")->u8string();
    EXPECT_EQ(std::string(u.begin(), u.end()), *o.logfile);
    // log and logfile are still set here, so this shows that nolog overrides both.
    o.nolog = true;
    EXPECT_EQ(log_path(o, "maps/e1m1.map"), std::nullopt);
    EXPECT_EQ(quarrow::lib::output_path("maps/a.map", "texinfo.json"), std::filesystem::path("maps/a.texinfo.json"));
}
