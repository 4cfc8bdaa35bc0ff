/*
 * Declares the compile options on a command line parser, reads the parsed result into an Options
 * value and prints such a value as one line of text. Control runs from from_words, which builds a
 * command, has augment_args declare the arguments and parses the words, to from_arg_matches, which
 * copies the matches into fields. The argument names are the link between declaring and reading,
 * so a name must be spelled alike in both places. Failures travel back as values, and from_words
 * reduces them to a message string.
 */
#include "quarrow/options.hpp"

#include <fmt/format.h>

namespace quarrow::lib {
namespace {

using mornet::cli::Arg;
using mornet::cli::ValueKind;

// The switches in declaration order, with their help.
struct Switch {
    const char* name;
    // A pointer to member lets one loop in from_arg_matches fill these booleans without naming
    // them one by one.
    bool Options::*field;
};
// Each name must also be declared as a flag in augment_args, because from_arg_matches looks it up
// by that name. A new switch therefore needs an entry here, a declaration there, and a place in
// text().
constexpr Switch switches[] = {
    {"verbose", &Options::verbose},     {"notex", &Options::notex},         {"leaktest", &Options::leaktest},
    {"keepprt", &Options::keepprt},     {"noclip", &Options::noclip},       {"onlyents", &Options::onlyents},
    {"quiet", &Options::quiet},         {"nopercent", &Options::nopercent}, {"nostat", &Options::nostat},
    {"noprogress", &Options::noprogress}, {"nocolor", &Options::nocolor},   {"log", &Options::log},
    {"nolog", &Options::nolog},         {"logappend", &Options::logappend},
};

// Text that reads back unambiguously: quoted, with backslash escapes.
std::string quoted_text(std::string_view s) {
    // The text a"b comes out as "a\"b". Escaping the backslash as well keeps a trailing one from
    // swallowing the closing quote.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The generic form uses forward slashes on Windows too, so separators need no escaping there. The
// UTF-8 result has its own character type in C++20, hence the copy through iterators.
std::string path_text(const std::filesystem::path& p) {
    auto u8 = p.generic_u8string();
    return quoted_text(std::string(u8.begin(), u8.end()));
}

// A path from UTF-8 text (a plain string would be read in the system code page on Windows).
std::filesystem::path utf8_path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

// An empty list prints as []. Since each path is quoted, a comma inside a path cannot be taken for
// a separator.
std::string paths_text(const std::vector<std::filesystem::path>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? "," : "") + path_text(paths[i]);
    return out + "]";
}

}  // namespace

// Declares arguments without reading them. `hulls` and `write` have no argument here, since
// from_arg_matches gives them fixed values.
void Options::augment_args(mornet::cli::Command& command) {
    command.arg(Arg::flag("verbose").with_short('v').with_help("say more about what was read"));
    command.arg(Arg::value("threads", ValueKind::Unsigned, "N")
                    .with_short('t')
                    .with_help("number of threads to use, 0 or absent uses every core"));
    // This and xwadpath are read back as lists with get_texts, in contrast to the single-valued
    // logfile below.
    command.arg(Arg::value("wadpath", ValueKind::Text, "PATH")
                    .append()
                    .with_help("add a path to the wad search paths; wads found in xwadpath's will not be embedded, "
                               "otherwise they will be embedded (if not -notex)"));
    command.arg(Arg::value("xwadpath", ValueKind::Text, "PATH")
                    .append()
                    .with_help("another wad search path, whose wads are searched and not embedded"));
    command.arg(Arg::flag("notex").with_help(
        "write only placeholder textures to depend upon replacements, keep file sizes down, or to skirt copyrights"));
    command.arg(Arg::flag("leaktest").with_help("make compilation fail if the map leaks"));
    command.arg(Arg::flag("keepprt").with_help("avoid deleting the .prt file on leaking maps"));
    command.arg(Arg::flag("noclip").with_help("don't write clip nodes (Q1-like BSP formats)"));
    command.arg(Arg::flag("onlyents").with_help("only updates .MAP entities"));
    command.arg(Arg::flag("quiet").visible_alias("noverbose").with_help(
        "suppress non-important messages (equivalent to -nopercent -nostat -noprogress)"));
    command.arg(Arg::flag("nopercent").with_help("don't output percentage messages"));
    command.arg(Arg::flag("nostat").with_help("don't output statistic messages"));
    command.arg(Arg::flag("noprogress").with_help("don't output progress messages"));
    command.arg(Arg::flag("nocolor").with_help("don't output color codes (for TB, etc)"));
    command.arg(Arg::flag("log").with_help("whether log files are written or not"));
    command.arg(Arg::flag("nolog").with_help("don't write a log file"));
    command.arg(Arg::value("logfile", ValueKind::Text, "TEXT")
                    .with_help("File to output logging data to. If unchanged, it is set by the tool"));
    command.arg(Arg::flag("logappend").with_help("Whether to append to log file or replace"));
}

// Stops at the first switch that cannot be read and returns its error, so a caller gets no
// half-filled Options. The command behind `matches` must have been set up by augment_args.
tl::expected<Options, mornet::cli::ParseError> Options::from_arg_matches(const mornet::cli::Matches& matches) {
    Options o;
    for (const auto& s : switches) {
        auto v = matches.flag(s.name);
        if (!v) return tl::unexpected(v.error());
        o.*(s.field) = *v;
    }
    // Stored as given: an absent count stays empty and prints as "none", while an explicit 0 stays
    // 0.
    o.threads = matches.get_unsigned("threads");
    for (auto& p : matches.get_texts("wadpath")) o.wadpath.push_back(utf8_path(p));
    for (auto& p : matches.get_texts("xwadpath")) o.xwadpath.push_back(utf8_path(p));
    o.logfile = matches.get_text("logfile");
    // No argument changes these two, so options read from a command line have both on.
    o.hulls = true;
    o.write = true;
    return o;
}

tl::expected<Options, std::string> Options::from_words(const std::vector<std::string>& words) {
    mornet::cli::Command command("quarrow");
    command.no_binary_name();
    augment_args(command);
    auto matches = command.parse(words);
    if (!matches) {
        // A parse that ends with exit code 0 is a request for help or version, not a mistake.
        // There are still no options to return, so it becomes an error with its own wording.
        if (matches.error().exit_code() == 0) return tl::unexpected(std::string("help and version are not compile options"));
        return tl::unexpected(matches.error().message);
    }
    auto options = from_arg_matches(*matches);
    if (!options) return tl::unexpected(options.error().message);
    return *options;
}

// Optional values print an unquoted none when absent. A log file really called none prints as
// "none" in quotes, so the two stay distinct.
std::string Options::text() const {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return fmt::format(
        "verbose={} threads={} wadpath={} xwadpath={} notex={} leaktest={} keepprt={} noclip={} onlyents={} "
        "quiet={} nopercent={} nostat={} noprogress={} nocolor={} log={} nolog={} logfile={} logappend={} "
        "hulls={} write={}",
        b(verbose), threads ? std::to_string(*threads) : std::string("none"), paths_text(wadpath),
        paths_text(xwadpath), b(notex), b(leaktest), b(keepprt), b(noclip), b(onlyents), b(quiet), b(nopercent),
        b(nostat), b(noprogress), b(nocolor), b(log), b(nolog), logfile ? quoted_text(*logfile) : std::string("none"),
        b(logappend), b(hulls), b(write));
}

}  // namespace quarrow::lib
