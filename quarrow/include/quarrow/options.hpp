#pragma once
// The compile options: what a compile reads from its caller, however it was spelled. The
// compiler's command line and the viewer's compile flag string both fill it through one
// command-line form, `augment_args` and `from_arg_matches`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "mornet/args.hpp"

namespace quarrow::lib {

struct Options {
    bool verbose = false;
    std::optional<std::uint64_t> threads;
    std::vector<std::filesystem::path> wadpath;
    std::vector<std::filesystem::path> xwadpath;
    bool notex = false;
    bool leaktest = false;
    bool keepprt = false;
    bool noclip = false;
    bool onlyents = false;
    bool quiet = false;
    bool nopercent = false;
    bool nostat = false;
    bool noprogress = false;
    bool nocolor = false;
    bool log = false;
    bool nolog = false;
    std::optional<std::string> logfile;
    bool logappend = false;
    // Not on any command line: the caller decides (the compiler leaves both on, the viewer turns
    // both off).
    bool hulls = true;  // build the two collision hulls
    bool write = true;  // write the output files

    // Adds the eighteen compile options to the command, in order.
    static void augment_args(mornet::cli::Command& command);
    // Reads the options back; fails when the matches were not made with `augment_args`.
    static tl::expected<Options, mornet::cli::ParseError> from_arg_matches(const mornet::cli::Matches& matches);
    // Parses a bare word list (no program name, no compatibility rows), as the viewer's flag
    // string gives it. The error is one printable line.
    static tl::expected<Options, std::string> from_words(const std::vector<std::string>& words);

    // Every field as stable text, one "name=value" per field in declaration order joined by blanks:
    // equal options give equal text (the viewer keys its compile cache on it).
    std::string text() const;

    bool operator==(const Options&) const = default;
};

}  // namespace quarrow::lib
