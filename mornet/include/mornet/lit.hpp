#pragma once
// Coloured light beside a level (`.lit`: "QLIT", version 1, three bytes per lighting byte) and
// the buffer into which the light bake writes finished luxels.

#include "mornet/bsp.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace mornet::lit {

struct Lit {
    std::vector<std::uint8_t> data;  // RGB bytes after the 8-byte header
    std::uint32_t version = 1;

    // The file bytes: "QLIT", the version, the data.
    std::vector<std::uint8_t> encode() const;
};

// Reads a whole `.lit` file image.
tl::expected<Lit, bsp::BspError> read(std::span<const std::uint8_t> file);

// The file bytes of version 1 holding these RGB bytes.
std::vector<std::uint8_t> encode_rgb(std::span<const std::uint8_t> rgb);

// Lighting output under construction: three RGB bytes and one brightness byte per luxel.
struct LitBuffer {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> mono;

    // A zero-filled buffer for max(a, b) luxels.
    static LitBuffer create(std::uint64_t a, std::uint64_t b);
    // Stores a colour on a 0..255 scale: scaled down so the brightest channel is at most 255,
    // then limited and truncated to bytes. An index outside a buffer leaves it unchanged.
    void put(std::uint64_t index, float r, float g, float b);
};

}  // namespace mornet::lit
