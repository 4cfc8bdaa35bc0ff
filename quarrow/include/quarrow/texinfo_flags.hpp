#pragma once
// Extended texinfo flags: the lighting hints that brush entities carry as properties (phong
// smoothing, minimum light and its colour, two-sided light, shadow and dirt opt-outs), gathered
// per texture info as small JSON objects and written beside the map as `texinfo.json`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <mornet/bsp.hpp>
#include <mornet/map.hpp>
#include <tandrel-geometry/brush.hpp>

namespace quarrow::lib {

// One texture info's flags: keys in byte order, present only when their rule fires.
using ExtendedFlags = nlohmann::json;
// Texture info index (decimal text) to its non-empty `ExtendedFlags`, keys in byte order.
using TexinfoFlags = nlohmann::json;

// The flags of every texture info of the level, from the properties of the entity that owns the
// first brush side with the texture info's axes and texture.
TexinfoFlags gather_texinfo_flags(const std::vector<mornet::map::MapEntity>& entities, const mornet::bsp::Bsp& level,
                                  const std::vector<tandrel::BrushFace>& sides);

// The file beside the map: its extension replaced by `texinfo.json`.
std::filesystem::path texinfo_json_path(const std::filesystem::path& map_path);

// The text of the file: pretty-printed, two blanks per level, no final line feed.
std::string texinfo_json_text(const TexinfoFlags& flags);

// Writes the file and returns the number of texture infos in it, or the error text.
tl::expected<std::uint64_t, std::string> write_texinfo_json(const std::filesystem::path& map_path,
                                                            const TexinfoFlags& flags);

}  // namespace quarrow::lib
