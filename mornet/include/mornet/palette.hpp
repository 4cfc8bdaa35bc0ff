#pragma once
// The 768-byte palette, its sRGB decode into linear light, the expansion of indexed pixels into
// albedo and emissive colours (indices 224 to 255 are fullbright), and the colormap.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace mornet::palette {

using Linear = std::array<float, 3>;  // red, green, blue in linear light, 0 to 1

inline constexpr std::uint8_t first_fullbright = 224;

// One palette component (0 to 255) to linear light, in single precision.
float srgb_to_linear(std::uint8_t component);

struct ExpandedPixels {
    std::vector<Linear> albedo;    // one per pixel
    std::vector<Linear> emissive;  // one per pixel
};

struct AveragedPixels {
    ExpandedPixels pixels;
    // Means over the kept (not transparent) pixels; all zero when none is kept.
    Linear average_albedo{};
    Linear average_emissive{};
    Linear average_colour{};  // palette bytes / 255, not linearised, fullbrights included
};

struct PaletteError {
    std::size_t length = 0;  // BadPalette: the byte count given
    std::string text() const;
};

struct Palette {
    std::array<std::uint8_t, 768> rgb{};  // red, green, blue of each index

    // Exactly 768 bytes, copied as they stand.
    static tl::expected<Palette, PaletteError> parse(std::span<const std::uint8_t> bytes);

    std::array<std::uint8_t, 3> colour(std::uint8_t index) const {
        return {rgb[index * 3u], rgb[index * 3u + 1], rgb[index * 3u + 2]};
    }
    std::array<Linear, 256> linear_table() const;
    // With `transparent_255`, index 255 gives zero albedo and zero emissive.
    ExpandedPixels expand(std::span<const std::uint8_t> pixels, bool transparent_255) const;
    AveragedPixels expand_with_averages(std::span<const std::uint8_t> pixels, bool transparent_255) const;
};

struct Colormap {
    std::array<std::uint8_t, 16384> table{};  // 64 rows of 256 palette indices
    std::optional<std::uint8_t> trailing;     // the byte after the table, when the source has one

    // At least 16384 bytes; none otherwise.
    static std::optional<Colormap> parse(std::span<const std::uint8_t> bytes);
};

}  // namespace mornet::palette
