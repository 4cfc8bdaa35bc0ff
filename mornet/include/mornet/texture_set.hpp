#pragma once
// The viewer's textures: the source files chosen for a level, read and classified (PAKs, WADs,
// palettes, colormaps), every texture decoded into linear colour, and a process-wide cache of
// the sets keyed by their sources.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "mornet/bsp.hpp"
#include "mornet/palette.hpp"
#include "mornet/textures.hpp"
#include "mornet/wad.hpp"

namespace mornet::textures {

// The two layers of a sky texture, each size x size: the front with alpha (0 where the index
// is 0), the back opaque.
struct DecodedSky {
    std::uint32_t size = 0;
    std::vector<std::array<float, 4>> front;
    std::vector<palette::Linear> back;
};

struct DecodedTexture {
    std::shared_ptr<const std::vector<palette::Linear>> albedo;  // one per pixel, row by row
    std::vector<palette::Linear> emissive;
    // Only for names beginning with "{": 0 where the index is 255, 1 elsewhere. Empty otherwise.
    std::shared_ptr<const std::vector<float>> alpha;
    std::optional<DecodedSky> sky;
    std::uint32_t width = 1;   // of the pixels above; a size of 0 is stored as 1
    std::uint32_t height = 1;
    palette::Linear average_albedo{};
    palette::Linear average_emissive{};
    palette::Linear average_colour{};
    bool is_sky = false;
    bool is_warp = false;
};

struct TextureSet {
    std::optional<palette::Colormap> colormap;
    std::optional<palette::Palette> palette;
    std::unordered_map<std::string, DecodedTexture> textures;  // keyed by ASCII-lower-cased name
    std::uint64_t serial = 0;  // unique per set built with a palette; 0 for the empty set

    // The texture whose lower-cased name equals `name` lower-cased, or null.
    const DecodedTexture* get(std::string_view name) const;
};

enum class WadChoice : std::uint8_t { FromKey = 0, MatchedName = 1, FolderFallback = 2, NoWads = 3 };

struct SourceChoice {
    std::vector<std::filesystem::path> sources;  // also the cache key
    WadChoice choice = WadChoice::NoWads;
};

// Picks the files to read for a level: explicit art files, the WADs chosen (from the wad key,
// by the map's name, or all beside the first found), then every PAK and .lmp found.
SourceChoice choose_sources(const std::filesystem::path& level, std::span<const std::filesystem::path> art);
SourceChoice choose_sources(const std::filesystem::path& level, std::span<const std::filesystem::path> art,
                            std::span<const std::filesystem::path> installs);

// The lower-cased texture names of a map's brush faces, by a line scan.
std::vector<std::string> map_texture_names(const std::filesystem::path& level);

// Reads and classifies the sources, then decodes every WAD texture (the first of a name wins).
tl::expected<TextureSet, std::string> load_sources(std::span<const std::filesystem::path> sources);

// One texture through the palette: sky layers, fence alpha, albedo, emissive and averages.
DecodedTexture decode_texture(const wad::WadTexture& texture, const palette::Palette& palette);

// The set for a level, from the process-wide cache when no source has changed.
tl::expected<std::shared_ptr<const TextureSet>, std::string> resolve(const std::filesystem::path& level,
                                                                     std::span<const std::filesystem::path> art);
tl::expected<std::shared_ptr<const TextureSet>, std::string> resolve(const std::filesystem::path& level,
                                                                     std::span<const std::filesystem::path> art,
                                                                     std::span<const std::filesystem::path> installs);

// A set of the level's own embedded textures, decoded on the worker pool. Fails only when the
// textures lump claims more pixels than it holds (overlapping entries).
tl::expected<TextureSet, std::string> level_textures(const bsp::Bsp& level, const palette::Palette& palette,
                                                     std::optional<palette::Colormap> colormap);

}  // namespace mornet::textures
