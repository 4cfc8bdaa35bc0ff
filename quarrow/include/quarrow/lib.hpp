#pragma once
// The compile's library entry: one `.map` through its fourteen phases to a compiled level, and,
// when the options say so, the `.bsp`, `texinfo.json` and `.prt` written beside the map.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "mornet/bsp.hpp"
#include "quarrow/options.hpp"
#include "quarrow/texinfo_flags.hpp"
#include "tandrel-geometry/fill.hpp"

namespace quarrow::lib {

// What a compile gives back: the level (lumps encoded for writing), the extended texture-info
// flags (empty after an entities-only update) and the leak point and leaf if the map leaks.
struct Compiled {
    mornet::bsp::Bsp level;
    TexinfoFlags texinfo_flags = TexinfoFlags::object();
    std::optional<tandrel::Leak> leak;
};

// The phase clock: restarted by every phase line.
using PhaseClock = std::chrono::steady_clock::time_point;

// Compiles the map (the path with its extension replaced by "map"). The error is one complete
// line of text.
tl::expected<Compiled, std::string> compile(const std::filesystem::path& map, const Options& options);

// The same, keeping only the level.
tl::expected<mornet::bsp::Bsp, std::string> compile_owned(const std::filesystem::path& map, const Options& options);

// Emits the phase line "  phase {:<18} {:>8.3}s" (a progress event) and restarts the clock.
void phase(std::string_view name, PhaseClock& clock);

// The path with its extension replaced ("maps/e1m1.map", "log" gives "maps/e1m1.log"; "e1m1"
// gives "e1m1.log").
std::filesystem::path output_path(const std::filesystem::path& path, const std::string& extension);

// The log file: none with `nolog`; else `logfile`; else with `log` the map path with extension
// "log"; else none.
std::optional<std::filesystem::path> log_path(const Options& options, const std::filesystem::path& map);

// A path as messages print it (UTF-8).
std::string display_path(const std::filesystem::path& path);

}  // namespace quarrow::lib
