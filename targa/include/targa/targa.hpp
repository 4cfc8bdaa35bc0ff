#pragma once
// TGA images: true-colour, uncompressed (type 2) or run-length encoded (type 10), 24 or 32
// bits per pixel. The viewer draws sky boxes from them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace targa {

// A decoded image: RGBA bytes, row-major, top row first. 24-bit pixels get alpha 255.
struct Tga {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A
};

struct TgaError {
    enum class Kind : std::uint8_t { Truncated, UnsupportedType, UnsupportedDepth, ZeroDimension };
    Kind kind = Kind::Truncated;
    // Truncated: bytes wanted, position, size. UnsupportedType / UnsupportedDepth: `value`.
    // ZeroDimension: width, height.
    std::uint64_t wanted = 0;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    std::uint32_t value = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    static TgaError truncated(std::uint64_t wanted, std::uint64_t position, std::uint64_t size);
    static TgaError unsupported_type(std::uint8_t type);
    static TgaError unsupported_depth(std::uint8_t depth);
    static TgaError zero_dimension(std::uint32_t width, std::uint32_t height);

    // The one-line text users see.
    std::string message() const;
    bool operator==(const TgaError&) const = default;
};

// Decodes a whole TGA file.
tl::expected<Tga, TgaError> decode(std::span<const std::uint8_t> bytes);

}  // namespace targa
