#pragma once
// The compile's library entry as the compiler program calls it.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "mornet/bsp.hpp"
#include "quarrow/options.hpp"

namespace quarrow::lib {

// Compiles the map (the path with its extension replaced by "map") and keeps only the level.
// The error is one complete line of text. For now this reads the map and stops there: the phases
// after reading are not built yet, so a readable map gives an error saying so.
tl::expected<mornet::bsp::Bsp, std::string> compile_owned(const std::filesystem::path& map,
                                                          const Options& options);

// The path with its extension replaced ("maps/e1m1.map", "log" gives "maps/e1m1.log"; "e1m1"
// gives "e1m1.log").
std::filesystem::path output_path(const std::filesystem::path& path, const std::string& extension);

// The log file: none with `nolog`; else `logfile`; else with `log` the map path with extension
// "log"; else none.
std::optional<std::filesystem::path> log_path(const Options& options, const std::filesystem::path& map);

}  // namespace quarrow::lib
