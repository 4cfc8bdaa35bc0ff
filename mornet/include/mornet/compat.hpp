#pragma once
// The single-dash option syntax of the older compile tool family: the compatibility tables of the
// compiler and the visibility compiler, the rewrite of single-dash arguments into the parser's
// two-dash form, the "[ignored]" options made from the rows a program does not implement, and the
// notices of ignored options and product environment variables.

#include <cstdint>
#include <string>
#include <vector>

#include "mornet/args.hpp"

namespace mornet::cli {

enum class Tool : std::uint8_t {
    Bsp,  // the compiler quarrow (103 rows)
    Vis,  // the visibility compiler kethra (22 rows)
};

enum class CompatKind : std::uint8_t { Switch, Number, Text };

struct CompatOption {
    CompatKind value_kind = CompatKind::Switch;
    std::string name;  // without dashes, unique within its table
    std::string help;
};

// The help marker of an option made from a compatibility row.
inline constexpr const char* ignored_marker = "[ignored]";

// A table's rows in table order.
std::vector<CompatOption> compat_options(Tool tool);

// Rewrites single-dash arguments whose name is a row of the tool's table to the two-dash form;
// "-h", "-?", "-help" become "--help" and "-version" "--version". Same length, same order; the
// program's path (first) is treated like any argument.
std::vector<std::string> normalize_args(const std::vector<std::string>& args, Tool tool);

// The ignored options for the rows whose names the command does not already answer to (long names
// and aliases of its options), in table order.
std::vector<Arg> compat_args(Tool tool, const Command& command);
// One row as an ignored option: "--name", a Number takes one value "N", a Text one value "TEXT",
// help "{help} [ignored]".
Arg compat_arg(const CompatOption& row);

// The ignored options the command line gave, as "--name", sorted, each once.
std::vector<std::string> ignored_given(const Command& command, const Matches& matches);
// The names of the environment variables that begin with "VOSKEL_", sorted by bytes.
std::vector<std::string> env_options();

// The notices on standard error, each only when its list is not empty:
// "{program} parses these and acts on none of them: {}" and
// "{program} also read these from the environment: {}".
std::string notices_text(const std::string& program, const std::vector<std::string>& ignored,
                         const std::vector<std::string>& env);

}  // namespace mornet::cli
