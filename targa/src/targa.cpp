/*
 * Decoding turns a byte span into top-first RGBA pixels or returns a TgaError at the first problem
 * found. The header is checked first, then the pixel data is located behind the image ID and
 * colour map, and one of two branches fills the pixel vector strictly by appending. Both branches
 * end with exactly width * height pixels, which the final row flip relies on. No partial image is
 * returned on failure.
 */
#include "targa/targa.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace targa {

// Each factory sets just the fields its kind uses and leaves the rest zero, so the defaulted
// equality can compare whole errors.
TgaError TgaError::truncated(std::uint64_t wanted, std::uint64_t position, std::uint64_t size) {
    TgaError e;
    e.kind = Kind::Truncated;
    e.wanted = wanted;
    e.position = position;
    e.size = size;
    return e;
}
TgaError TgaError::unsupported_type(std::uint8_t type) {
    TgaError e;
    e.kind = Kind::UnsupportedType;
    e.value = type;
    return e;
}
TgaError TgaError::unsupported_depth(std::uint8_t depth) {
    TgaError e;
    e.kind = Kind::UnsupportedDepth;
    e.value = depth;
    return e;
}
TgaError TgaError::zero_dimension(std::uint32_t width, std::uint32_t height) {
    TgaError e;
    e.kind = Kind::ZeroDimension;
    e.width = width;
    e.height = height;
    return e;
}

std::string TgaError::message() const {
    switch (kind) {
    case Kind::Truncated:
        return fmt::format("file is truncated: wanted {} bytes at {}, file is {}", wanted, position, size);
    case Kind::UnsupportedType:
        return fmt::format(
            "unsupported image type {}: only uncompressed (2) and run-length encoded (10) true-colour are read",
            value);
    case Kind::UnsupportedDepth:
        return fmt::format("unsupported depth {} bits, expected 24 or 32", value);
    case Kind::ZeroDimension:
        return fmt::format("image has a zero dimension: {}x{}", width, height);
    }
    // Reached only if kind holds a value outside the enumerators.
    return "unknown image error";
}

namespace {

// Appends one pixel stored as B, G, R[, A] as R, G, B, A.
inline void put_pixel(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::uint32_t bytes_per_pixel) {
    // The caller must have checked that bytes_per_pixel bytes are readable at p.
    out.push_back(p[2]);
    out.push_back(p[1]);
    out.push_back(p[0]);
    out.push_back(bytes_per_pixel == 4 ? p[3] : std::uint8_t{255});
}

}  // namespace

tl::expected<Tga, TgaError> decode(std::span<const std::uint8_t> bytes) {
    const std::uint64_t len = bytes.size();

    // Header bytes, one at a time, in the order the fields are used.
    constexpr std::size_t order[] = {0, 1, 2, 5, 6, 7, 12, 13, 14, 15, 16, 17};
    // The error names the first byte that is needed, not the first one absent: a 3-byte file fails
    // at 5, because bytes 3 and 4 are never read.
    for (auto offset : order)
        if (offset >= len) return tl::unexpected(TgaError::truncated(1, offset, len));
    const std::uint8_t id_length = bytes[0];
    const std::uint8_t colour_map_type = bytes[1];
    const std::uint8_t image_type = bytes[2];
    // 16-bit fields are stored low byte first: bytes 0x00, 0x01 give 256.
    const std::uint32_t colour_map_length = bytes[5] | (std::uint32_t(bytes[6]) << 8);
    const std::uint32_t colour_map_entry_bits = bytes[7];
    const std::uint32_t width = bytes[12] | (std::uint32_t(bytes[13]) << 8);
    const std::uint32_t height = bytes[14] | (std::uint32_t(bytes[15]) << 8);
    const std::uint8_t depth = bytes[16];
    const std::uint8_t descriptor = bytes[17];

    if (image_type != 2 && image_type != 10) return tl::unexpected(TgaError::unsupported_type(image_type));
    if (depth != 24 && depth != 32) return tl::unexpected(TgaError::unsupported_depth(depth));
    if (width == 0 || height == 0) return tl::unexpected(TgaError::zero_dimension(width, height));

    const std::uint32_t bpp = depth / 8u;
    // 64 bits keep the later byte counts from wrapping: 65535 x 65535 pixels at 4 bytes each
    // exceed 32 bits.
    const std::uint64_t n = std::uint64_t(width) * height;

    // The image ID and any colour map are skipped.
    std::uint64_t offset = 18u + id_length;
    // Entry sizes round up to whole bytes: 3 entries of 15 bits take 3 * 2 = 6 bytes, so with a
    // 2-byte ID the pixels start at 18 + 2 + 6 = 26.
    if (colour_map_type != 0) offset += std::uint64_t(colour_map_length) * ((colour_map_entry_bits + 7u) / 8u);
    // This must come before the subtraction below, which would wrap if the file ended before the
    // offset.
    if (len < offset) return tl::unexpected(TgaError::truncated(n * bpp, offset, len));

    const std::uint8_t* data = bytes.data() + offset;
    const std::uint64_t data_len = len - offset;

    Tga image;
    image.width = width;
    image.height = height;

    if (image_type == 2) {
        const std::uint64_t need = n * bpp;
        // From here on, error positions and sizes count from the start of the pixel data, not of
        // the file.
        if (data_len < need) return tl::unexpected(TgaError::truncated(need, 0, data_len));
        image.pixels.reserve(static_cast<std::size_t>(n * 4));
        for (std::uint64_t i = 0; i < n; ++i) put_pixel(image.pixels, data + i * bpp, bpp);
    } else {
        // A packet of 1 + B bytes describes at most 128 pixels, so the data bounds what is
        // reserved; a larger claim still decodes (or fails on the missing packets).
        const std::uint64_t describable = (data_len / (1u + bpp) + 1u) * 128u;
        // With 5 data bytes at 32 bits, describable is (5 / 5 + 1) * 128 = 256 pixels, so 1024
        // bytes are reserved whatever the header claims.
        image.pixels.reserve(static_cast<std::size_t>(std::min(n, describable) * 4));
        std::uint64_t pos = 0;
        std::uint64_t done = 0;
        while (done < n) {
            if (pos >= data_len) return tl::unexpected(TgaError::truncated(1, pos, data_len));
            const std::uint8_t h = data[pos++];
            // The low seven bits hold the count minus one. Clipping to the pixels still missing
            // keeps done from passing n: 0xff means 128, but yields 12 when 12 remain.
            const std::uint64_t count = std::min<std::uint64_t>((h & 0x7fu) + 1u, n - done);
            if (h >= 128) {
                // pos never exceeds data_len here, so the unsigned subtraction cannot wrap.
                if (data_len - pos < bpp) return tl::unexpected(TgaError::truncated(bpp, pos, data_len));
                const std::uint8_t* p = data + pos;
                const std::uint8_t px[4] = {p[2], p[1], p[0], bpp == 4 ? p[3] : std::uint8_t{255}};
                for (std::uint64_t i = 0; i < count; ++i) image.pixels.insert(image.pixels.end(), px, px + 4);
                pos += bpp;
            } else {
                // The need follows the clipped count, so a last raw packet may claim more pixels
                // than the data holds and still decode.
                const std::uint64_t need = count * bpp;
                if (data_len - pos < need) return tl::unexpected(TgaError::truncated(need, pos, data_len));
                for (std::uint64_t i = 0; i < count; ++i) put_pixel(image.pixels, data + pos + i * bpp, bpp);
                pos += need;
            }
            done += count;
        }
    }

    // Rows stored bottom first are flipped in place.
    if ((descriptor & 0x20u) == 0) {
        const std::size_t row = std::size_t(width) * 4;
        auto* base = image.pixels.data();
        // Stopping at half the height swaps each pair once and leaves the middle row of an odd
        // height alone: with 3 rows, only 0 and 2 trade places.
        for (std::uint32_t i = 0; i < height / 2; ++i)
            std::swap_ranges(base + i * row, base + (i + 1) * row, base + std::size_t(height - 1 - i) * row);
    }
    return image;
}

}  // namespace targa
