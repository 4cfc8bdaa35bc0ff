#pragma once
// The compiler program: everything between the process's arguments and its exit status.

#include <string>
#include <vector>

#include "mornet/args.hpp"

namespace quarrow::entry {

inline constexpr const char* version_number = "0.1.2";

// "0.1.2 (" and the build's twelve-character revision ")".
std::string version_text();

// The command as the parser sees it: the compile options, the map file, then the ignored
// compatibility options.
mornet::cli::Command command();

// Runs the program on the given arguments (the program's path first) and returns the exit status:
// 0 success, help or version; 1 a failed compile or worker pool; 2 a usage error.
int run(const std::vector<std::string>& args);

}  // namespace quarrow::entry
