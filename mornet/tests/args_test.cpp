/*
 * Tests the command-line parser: which words it accepts or rejects, how it reads numbers, what
 * help and version print, and how matches are read back. Many tests share one sample command that
 * mixes flags, aliases, repeated options and options with several values, while the positional
 * test builds its own. A parse gives either matches or an error, so the tests assert which one
 * they got before looking inside. Several checks compare message text, so rewording an error or
 * the help can break them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mornet/args.hpp"
#include "mornet/invariant.hpp"

using namespace mornet::cli;

namespace {

// A command with one of every kind of option the programs and the settings records declare.
Command sample(bool negative_numbers = false) {
    // Each option here is relied on by name in the tests below, and the help test also depends on
    // the order of declaration.
    Command c("tool");
    // no_binary_name makes the first word an argument, so the word lists below need no program
    // name in front.
    c.version("1.2.3 (abc)").after_help("closing line").no_binary_name().allow_negative_numbers(negative_numbers);
    c.arg(Arg::flag("verbose").with_short('v').with_help("verbose output"));
    c.arg(Arg::value("threads", ValueKind::Unsigned, "N").with_short('t').with_help("threads"));
    c.arg(Arg::value("scale", ValueKind::Float, "N").with_help("scale"));
    // append allows repeats and collects the values in order; without it a second use is a
    // Repeated error.
    c.arg(Arg::value("wadpath", ValueKind::Text, "PATH").append().with_help("wad path"));
    c.arg(Arg::flag("quiet").visible_alias("noverbose").with_help("quiet"));
    c.arg(Arg::value("minlight", ValueKind::Float, "N").visible_alias("light").with_help("floor"));
    // Takes three words per use, and append joins the uses into one flat list. Unlike
    // visible_alias, alias stays out of the help text.
    c.arg(Arg::value("sunlight_color", ValueKind::Float, "R")
              .values(3, {"R", "G", "B"})
              .alias("sun_color")
              .append()
              .with_help("sun colour"));
    // Given alone, the option means 1; another value has to be attached, as in --dirt=0.
    c.arg(Arg::value("dirt", ValueKind::Float, "N").bare("1").with_help("occlusion"));
    // hyphen_values lets a word such as "-1,2,3" be taken as the value although it starts with a
    // dash.
    c.arg(Arg::value("eye", ValueKind::Text, "X,Y,Z").hyphen_values().with_help("eye"));
    // The conflict is declared on this side only.
    c.arg(Arg::value("look", ValueKind::Text, "X,Y,Z").hyphen_values().conflicts("angles").with_help("look"));
    c.arg(Arg::value("angles", ValueKind::Text, "YAW,PITCH").hyphen_values().with_help("angles"));
    c.arg(Arg::value("size", ValueKind::Text, "WxH").default_to("1280x800").with_help("size"));
    return c;
}

// Builds a new command on each call, so no parse can affect the next.
tl::expected<Matches, ParseError> parse(const std::vector<std::string>& words, bool negative_numbers = false) {
    return sample(negative_numbers).parse(words);
}

}  // namespace

TEST(Args, WordListsThatParse) {
    // The scale is attached with "=" because a separate "-2.5" would be read as an option in this
    // mode. Aliases are mixed with main names to show that both fill the same entry.
    auto m = parse({"-v", "--threads", "+4", "--scale=-2.5", "--wadpath", "a", "--wadpath=b", "--light", "3",
                    "--sun_color", "1", "0.5", "0", "--sunlight_color", "0", "0", "1", "--dirt", "--eye", "-1,2,3"});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_TRUE(*m->flag("verbose"));
    // A flag that was not given reads as false with a Default source, not as missing.
    EXPECT_FALSE(*m->flag("quiet"));
    EXPECT_EQ(m->get_unsigned("threads"), 4u);
    EXPECT_EQ(m->get_float("scale"), -2.5f);
    EXPECT_EQ(m->get_texts("wadpath"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m->get_float("minlight"), 3.0f);
    // One use came through the alias and one through the main name; their six numbers are joined
    // in command-line order.
    EXPECT_EQ(m->get_floats("sunlight_color"), (std::vector<float>{1, 0.5f, 0, 0, 0, 1}));
    EXPECT_EQ(m->get_float("dirt"), 1.0f);
    EXPECT_EQ(m->get_text("eye"), "-1,2,3");
    EXPECT_EQ(m->get_text("size"), "1280x800");
    EXPECT_EQ(m->source("size"), ValueSource::Default);
    EXPECT_EQ(m->source("threads"), ValueSource::CommandLine);
    EXPECT_EQ(m->source("quiet"), ValueSource::Default);
    EXPECT_FALSE(m->contains("scale_missing"));

    // -t3 has its value attached and -vt 5 sets the same option again, which is why the whole list
    // must fail.
    auto bare = parse({"--dirt=0", "--noverbose", "-t3", "-vt", "5"});
    ASSERT_FALSE(bare) << "-t given twice";
    // In a group of short options the last may take a value: v is set, then t takes the next word,
    // 5.
    auto combined = parse({"--dirt=0", "--noverbose", "-vt", "5"});
    ASSERT_TRUE(combined) << combined.error().message;
    EXPECT_EQ(combined->get_float("dirt"), 0.0f);
    EXPECT_TRUE(*combined->flag("quiet"));
    EXPECT_EQ(combined->get_unsigned("threads"), 5u);
    // The "=" after a short option is a separator and not part of the value.
    auto attached = parse({"-t=7"});
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->get_unsigned("threads"), 7u);
}

TEST(Args, WordListsThatFail) {
    struct Case {
        std::vector<std::string> words;
        ErrorKind kind;
        const char* names;  // a piece of the message
    };
    // Separate and attached values fail differently. In "--threads -1" the second word counts as
    // an option, so the value is missing; "--threads=-2" does deliver its text, which then fails
    // as an unsigned number. In the same way "-90" cuts the colour short after one value. Twenty
    // nines exceed the 64-bit maximum of about 1.8e19.
    const std::vector<Case> cases = {
        {{"--verb"}, ErrorKind::UnknownArgument, "'--verb'"},               // no abbreviation
        {{"--Verbose"}, ErrorKind::UnknownArgument, "'--Verbose'"},         // letter case counts
        {{"-x"}, ErrorKind::UnknownArgument, "'-x'"},
        {{"stray"}, ErrorKind::UnknownArgument, "'stray'"},                 // no positional declared
        {{"--verbose=1"}, ErrorKind::UnexpectedValue, "'1'"},
        {{"--verbose", "-v"}, ErrorKind::Repeated, "--verbose"},
        {{"--quiet", "--noverbose"}, ErrorKind::Repeated, "--quiet"},       // an alias is the same option
        {{"--minlight", "1", "--light=2"}, ErrorKind::Repeated, "--minlight"},
        {{"--dirt", "--dirt=0"}, ErrorKind::Repeated, "--dirt"},
        {{"--dirt", "0"}, ErrorKind::UnknownArgument, "'0'"},               // a bare value never takes a word
        {{"--threads"}, ErrorKind::MissingValue, "--threads"},
        {{"--threads", "-1"}, ErrorKind::MissingValue, "--threads"},        // "-1" is read as an option here
        {{"--minlight", "-5"}, ErrorKind::MissingValue, "--minlight"},
        {{"--sunlight_color", "0", "-90", "0"}, ErrorKind::MissingValue, "3 values"},
        {{"--sunlight_color", "255", "128"}, ErrorKind::MissingValue, "but 2 were supplied"},
        {{"--sunlight_color=1"}, ErrorKind::MissingValue, "but 1 were supplied"},
        {{"--threads=abc"}, ErrorKind::InvalidValue, "'abc'"},
        {{"--threads", "1.5"}, ErrorKind::InvalidValue, "'1.5'"},
        {{"--threads=-2"}, ErrorKind::InvalidValue, "'-2'"},
        {{"--threads=99999999999999999999"}, ErrorKind::InvalidValue, "64 bits"},
        {{"--scale=abc"}, ErrorKind::InvalidValue, "'abc'"},
        {{"--look", "1,2,3", "--angles", "4,5"}, ErrorKind::Conflict, "--angles"},
    };
    for (const auto& c : cases) {
        auto m = parse(c.words);
        std::string shown;
        for (const auto& w : c.words) shown += w + " ";
        // ASSERT leaves the test at the first list that is wrongly accepted, since the lines below
        // need an error to read; the EXPECT checks let the remaining cases run.
        ASSERT_FALSE(m) << shown;
        EXPECT_EQ(m.error().kind, c.kind) << shown << ": " << m.error().message;
        EXPECT_NE(m.error().message.find(c.names), std::string::npos) << shown << ": " << m.error().message;
        // Every failure in the table exits with 2, whereas the help and version requests further
        // down exit with 0.
        EXPECT_EQ(m.error().exit_code(), 2);
        EXPECT_NE(m.error().report().find("error: "), std::string::npos);
    }
}

TEST(Args, NegativeNumbersAsValuesWhenTheCommandSaysSo) {
    // The same separate form with a negative number gives MissingValue in the table above, where
    // the setting is off.
    auto m = parse({"--scale", "-2", "--threads", "+4"}, true);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->get_float("scale"), -2.0f);
    // A negative number reaches the value check of an unsigned option instead of being an option.
    auto t = parse({"--threads", "-1"}, true);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, ErrorKind::InvalidValue);
    // Words that read as negative numbers are still not options on their own.
    auto stray = parse({"-1.5"}, true);
    ASSERT_FALSE(stray);
    // The sample declares no positional, so nothing can take the word.
    EXPECT_EQ(stray.error().message, "unexpected argument '-1.5' found");
}

TEST(Args, NumberGrammar) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        // nullopt means that the text must be refused.
        std::optional<float> want;
    };
    // Out of range is not an error for floats: 1e40 is above the largest float, about 3.4e38, and
    // becomes infinity, while 1e-50 becomes 0. The whole text has to be a number, so spaces, a
    // comma, hex digits or a half-written word such as "infinit" are refused.
    for (const auto& c : std::vector<Case>{{"1", 1.0f},          {"+1.5", 1.5f},    {"-2", -2.0f},
                                           {".5", 0.5f},         {"5.", 5.0f},      {"1e3", 1000.0f},
                                           {"1E-2", 0.01f},      {"2.5e+1", 25.0f}, {"inf", inf},
                                           {"-Infinity", -inf},  {"INF", inf},      {"1e40", inf},
                                           {"-1e40", -inf},      {"1e-50", 0.0f},   {"0.1", 0.1f},
                                           {"", std::nullopt},   {".", std::nullopt}, {"e5", std::nullopt},
                                           {"1e", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
                                           {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"--1", std::nullopt},
                                           {"infinit", std::nullopt}, {"nan(1)", std::nullopt}, {"+", std::nullopt}}) {
        auto got = parse_float(c.text);
        // Compared exactly, so "0.1" must give the very float that the literal 0.1f does.
        EXPECT_EQ(got, c.want) << '"' << c.text << '"';
    }
    // NaN is checked outside the table because it never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(*parse_float("NaN")));
    EXPECT_TRUE(std::isnan(*parse_float("nan")));

    struct UCase {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    // Here overflow is refused: 2^64 - 1 is accepted and the next number is not, in contrast to
    // the floats above.
    for (const auto& c : std::vector<UCase>{{"0", 0},
                                            {"+4", 4},
                                            {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                                            {"18446744073709551616", std::nullopt},
                                            {"-1", std::nullopt},
                                            {"+", std::nullopt},
                                            {"", std::nullopt},
                                            {"1.5", std::nullopt},
                                            {"1e3", std::nullopt},
                                            {" 3", std::nullopt}})
        EXPECT_EQ(parse_unsigned(c.text), c.want) << '"' << c.text << '"';
}

TEST(Args, ProgramNameAndPositionals) {
    // Without no_binary_name the first word of each list is taken as the program name and skipped,
    // whatever path it holds.
    Command c("prog");
    c.arg(Arg::flag("fast"));
    c.arg(Arg::positional_arg("file", "BSPFILE").require().with_help("the level"));
    auto m = c.parse({"/usr/bin/prog", "--fast", "maps/a.bsp"});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->get_text("file"), "maps/a.bsp");
    // "--" ends the options and "-" alone is a positional.
    auto dash = c.parse({"prog", "--", "--fast"});
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->get_text("file"), "--fast");
    EXPECT_FALSE(*dash->flag("fast"));
    auto stdin_name = c.parse({"prog", "-"});
    ASSERT_TRUE(stdin_name);
    EXPECT_EQ(stdin_name->get_text("file"), "-");

    auto missing = c.parse({"prog"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::MissingRequired);
    // The message names the positional by its value name, BSPFILE, and not by its id, "file".
    EXPECT_NE(missing.error().message.find("BSPFILE"), std::string::npos);
    // The single positional takes "a", which leaves "b" with nowhere to go.
    auto extra = c.parse({"prog", "a", "b"});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().message, "unexpected argument 'b' found");
}

TEST(Args, HelpAndVersion) {
    Command c = sample();
    // Help and version requests come back through the error result, so callers must look at the
    // kind, or at exit_code and to_stdout, before treating a failed parse as a mistake.
    for (const auto& w : {"--help", "-h"}) {
        auto m = c.parse({w});
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind, ErrorKind::DisplayHelp);
        EXPECT_EQ(m.error().exit_code(), 0);
        EXPECT_TRUE(m.error().to_stdout());
    }
    for (const auto& w : {"--version", "-V"}) {
        auto m = c.parse({w});
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind, ErrorKind::DisplayVersion);
        // The report is the bare version line, with no "error: " in front.
        EXPECT_EQ(m.error().report(), "tool 1.2.3 (abc)\n");
    }
    // A command without a version has no version option.
    Command plain("p");
    // Needed so that "--version" is parsed as an option and not skipped as the program name.
    plain.no_binary_name();
    EXPECT_EQ(plain.parse({"--version"}).error().kind, ErrorKind::UnknownArgument);

    const std::string help = c.help();
    // Declaration order, value names, visible aliases shown, hidden ones not, closing line last.
    const std::vector<std::string> in_order = {"-v, --verbose", "-t, --threads <N>", "--scale <N>",
                                               "--wadpath <PATH>", "--quiet", "[aliases: --noverbose]",
                                               "--minlight <N>", "[aliases: --light]",
                                               "--sunlight_color <R> <G> <B>", "--dirt[=<N>]", "--size <WxH>",
                                               "[default: 1280x800]", "-h, --help", "-V, --version", "closing line"};
    std::size_t at = 0;
    for (const auto& piece : in_order) {
        auto found = help.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << help;
        // The next search starts where this piece was found, so a piece that appears only earlier
        // in the text fails the test. This is what checks the order.
        at = found;
    }
    // The main name "sunlight_color" does not contain this text, so a hit could only be the alias.
    EXPECT_EQ(help.find("sun_color"), std::string::npos) << "hidden alias shown";
}

TEST(Args, LookupsAndReadingBack) {
    Command c = sample();
    // The answer has three states: false for a known flag, true for an option with a value, and
    // nullopt for an unknown name.
    EXPECT_EQ(c.takes_value("verbose"), false);
    EXPECT_EQ(c.takes_value("dirt"), true);
    EXPECT_EQ(c.takes_value("light"), true);      // through its alias
    EXPECT_EQ(c.takes_value("sun_color"), true);  // hidden aliases answer too
    EXPECT_EQ(c.takes_value("nothing"), std::nullopt);

    auto m = c.parse({"--scale", "2"});
    ASSERT_TRUE(m);
    // A flag the matches do not hold is a missing-argument error; a wrong kind is a broken invariant.
    auto absent = m->flag("lit");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, ErrorKind::MissingRequired);
    EXPECT_EQ(absent.error().message, "the following required argument was not provided: lit");
    // The option is present but holds a float, so asking for text is a mistake in the program and
    // throws, unlike the absent flag above.
    EXPECT_THROW(m->get_text("scale"), mornet::InvariantError);
    EXPECT_THROW(m->flag("scale").value(), mornet::InvariantError);
    // Removal must affect the copy alone; the last line reads the original again to prove it.
    Matches copy = *m;
    copy.remove("scale");
    // Tests that no value is present; a stored 0 would still count as one.
    EXPECT_FALSE(copy.get_float("scale"));
    EXPECT_EQ(m->get_float("scale"), 2.0f);
}

TEST(Args, Utf8Check) {
    EXPECT_TRUE(valid_utf8("plain"));
    // Covers sequences of two, three and four bytes: U+00E9, U+20AC and U+1F600.
    EXPECT_TRUE(valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    // The byte FF cannot occur anywhere in UTF-8.
    EXPECT_FALSE(valid_utf8("\xff"));
    EXPECT_FALSE(valid_utf8("\xc3"));                 // cut short
    // These two bytes would decode to 2F, a plain slash, which must be written as one byte.
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));             // overlong
    // Would decode to U+D800, the first of the surrogates.
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));         // surrogate
    // Would decode to 110000 hex, one past the last code point.
    EXPECT_FALSE(valid_utf8("\xf4\x90\x80\x80"));     // past U+10FFFF
}
