// The palette's sRGB decode, the expansion of indexed pixels, and the colormap.

#include "mornet/palette.hpp"

#include <math.h>

#include <algorithm>

#include <fmt/format.h>

namespace mornet::palette {

// Maps a stored byte to linear light in 0 to 1. The straight part covers components up to 10
// (10/255 is about 0.039); from 11 (about 0.043) the power curve applies.
float srgb_to_linear(std::uint8_t component) {
    const float x = static_cast<float>(component) / 255.0f;
    if (x <= 0.04045f) return x / 12.92f;
    // 1.055 - 1.0 in single precision, which is not the float nearest to 0.055.
    constexpr float a = 1.055f - 1.0f;
    return ::powf((x + a) / 1.055f, 2.4f);
}

std::string PaletteError::text() const {
    return fmt::format("a palette is 768 bytes, this one is {}", length);
}

tl::expected<Palette, PaletteError> Palette::parse(std::span<const std::uint8_t> bytes) {
    // The size must match exactly, so a caller with a longer block has to cut it to 768 bytes
    // first.
    if (bytes.size() != 768) return tl::unexpected(PaletteError{bytes.size()});
    Palette p;
    std::copy(bytes.begin(), bytes.end(), p.rgb.begin());
    return p;
}

// Decodes each colour once, so that expanding pixels costs a lookup and not a powf per component.
std::array<Linear, 256> Palette::linear_table() const {
    std::array<Linear, 256> table{};
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t c = 0; c < 3; ++c) table[i][c] = srgb_to_linear(rgb[i * 3 + c]);
    return table;
}

ExpandedPixels Palette::expand(std::span<const std::uint8_t> pixels, bool transparent_255) const {
    return expand_with_averages(pixels, transparent_255).pixels;
}

// Each pixel goes to either albedo or emissive, while all three averages divide by the same count
// of kept pixels. With two ordinary pixels, one fullbright and one transparent, the albedo sum of
// two pixels is divided by 3, not by 2.
AveragedPixels Palette::expand_with_averages(std::span<const std::uint8_t> pixels, bool transparent_255) const {
    const auto table = linear_table();
    AveragedPixels out;
    out.pixels.albedo.resize(pixels.size());
    out.pixels.emissive.resize(pixels.size());
    // The sums are doubles so that rounding stays small over a large texture.
    double albedo[3] = {}, emissive[3] = {}, colour[3] = {};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t p = pixels[i];
        if (transparent_255 && p == 255) continue;  // both stay zero
        if (p >= first_fullbright) out.pixels.emissive[i] = table[p];
        else out.pixels.albedo[i] = table[p];
        ++kept;
        for (std::size_t c = 0; c < 3; ++c) {
            albedo[c] += out.pixels.albedo[i][c];
            emissive[c] += out.pixels.emissive[i][c];
            // This average is taken over the stored sRGB values scaled to 0 to 1, not over linear
            // light like the other two.
            colour[c] += rgb[p * 3u + c] / 255.0;
        }
    }
    // An empty or wholly transparent image has nothing to divide by, so its averages keep their
    // initial values.
    if (kept != 0) {
        for (std::size_t c = 0; c < 3; ++c) {
            out.average_albedo[c] = static_cast<float>(albedo[c] / static_cast<double>(kept));
            out.average_emissive[c] = static_cast<float>(emissive[c] / static_cast<double>(kept));
            out.average_colour[c] = static_cast<float>(colour[c] / static_cast<double>(kept));
        }
    }
    return out;
}

std::optional<Colormap> Colormap::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16384) return std::nullopt;
    Colormap m;
    std::copy(bytes.begin(), bytes.begin() + 16384, m.table.begin());
    // One byte straight after the table is kept when present; anything beyond it is ignored.
    if (bytes.size() > 16384) m.trailing = bytes[16384];
    return m;
}

}  // namespace mornet::palette
