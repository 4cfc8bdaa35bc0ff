#pragma once
// The texture phase: which WAD2 archives supply the level's textures (the ones the map names
// first, none from `xwadpath` folders) and their embedding into the level, through a process-wide
// cache of parsed archives keyed by path and modification time.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <mornet/bsp.hpp>
#include <mornet/map.hpp>
#include <mornet/wad.hpp>

#include "quarrow/options.hpp"

namespace quarrow::lib {

// The file names the first entity's "wad" property asks for: split at ';' and ',', each piece
// reduced to what follows its last '/' or '\', trimmed, lower-cased, empty pieces dropped.
std::vector<std::string> wad_list(const std::vector<mornet::map::MapEntity>& entities);

// Found archives ordered stably: those whose lower-cased file name is in the wad list first, in
// the wad list's order, then the others in found order.
std::vector<std::filesystem::path> order_wads(std::vector<std::filesystem::path> found,
                                              const std::vector<std::string>& wads);

// Whether the path starts, component by component, with the folder.
bool under_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A parsed archive from the process-wide cache, read again when its modification time changed;
// nothing when it cannot be read or parsed.
std::shared_ptr<const mornet::wad::Wad> load_wad(const std::filesystem::path& path);

// The texture names followed by the frames of their animation runs ("+0name" to "+9name",
// "+aname" to "+jname") that the archives hold and the names lack: a run is embedded whole.
std::vector<std::string> with_animation_frames(const std::vector<std::string>& names,
                                               std::span<const std::shared_ptr<const mornet::wad::Wad>> wads);

// Embeds the level's textures (placeholders for the missing ones) and reports what it did.
tl::expected<void, std::string> texture_phase(mornet::bsp::Bsp& level,
                                              const std::vector<mornet::map::MapEntity>& entities,
                                              const std::vector<std::string>& texture_names,
                                              const std::filesystem::path& map_path, const Options& options);

}  // namespace quarrow::lib
