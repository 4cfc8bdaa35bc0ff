/*
 * Reads and writes coloured lighting as a QLIT file: four magic bytes, a version and then raw RGB
 * bytes. LitBuffer gathers computed light as parallel RGB and grey arrays, and its RGB array can
 * be passed to encode_rgb.
 */
#include "mornet/lit.hpp"

#include "bsp_internal.hpp"
#include "mornet/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace mornet::lit {
using bsp::BspError;
using namespace bsp::detail;

// Only the header is checked. The length of the colour data is taken as it comes, so whoever pairs
// it with a level must compare sizes.
tl::expected<Lit, BspError> read(std::span<const std::uint8_t> file) {
    const std::uint64_t n = file.size();
    if (n < 4) return tl::unexpected(BspError(BspError::Truncated{"lit header", 0, 8, n}));
    const std::array<std::uint8_t, 4> magic{file[0], file[1], file[2], file[3]};
    if (magic != std::array<std::uint8_t, 4>{'Q', 'L', 'I', 'T'}) return tl::unexpected(BspError(BspError::NotLit{magic}));
    if (n < 8) return tl::unexpected(BspError(BspError::Truncated{"lit header", 4, 4, n}));
    const std::uint32_t version = get_u32(file.data() + 4);
    if (version != 1) return tl::unexpected(BspError(BspError::LitVersion{version}));
    return Lit{std::vector<std::uint8_t>(file.begin() + 8, file.end()), 1};
}

namespace {
std::vector<std::uint8_t> encode_with(std::uint32_t version, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out{'Q', 'L', 'I', 'T'};
    out.reserve(8 + data.size());
    put_u32(out, version);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Limits to 0..255 (NaN gives 0) and truncates toward zero.
std::uint8_t to_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}
}  // namespace

std::vector<std::uint8_t> Lit::encode() const { return encode_with(version, data); }

std::vector<std::uint8_t> encode_rgb(std::span<const std::uint8_t> rgb) { return encode_with(1, rgb); }

LitBuffer LitBuffer::create(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t n = std::max(a, b);
    LitBuffer buf;
    // Both arrays cover the larger of the two counts and start black.
    buf.rgb.assign(static_cast<std::size_t>(saturating_mul(n, 3)), 0);
    buf.mono.assign(static_cast<std::size_t>(n), 0);
    return buf;
}

// Scales a colour that is too bright as a whole, which keeps its hue: (510, 255, 0) is halved and
// stored as 255, 127, 0.
void LitBuffer::put(std::uint64_t index, float r, float g, float b) {
    // The largest channel, a NaN never replacing a number.
    const float m = std::fmax(std::fmax(r, g), b);
    if (m > 255.0f) {
        const float k = 255.0f / m;
        r *= k;
        g *= k;
        b *= k;
    }
    // Dividing the size avoids overflow in 3 * index. An index past the end is ignored without an
    // error.
    if (index < rgb.size() / 3) {
        rgb[3 * index] = to_byte(r);
        rgb[3 * index + 1] = to_byte(g);
        rgb[3 * index + 2] = to_byte(b);
    }
    if (index < mono.size()) {
        // Uses the channels after scaling, so the example above gives 145.4 and stores 145.
        const float y = (r * 0.21267281f + g * 0.7151522f) + b * 0.072174996f;
        mono[index] = to_byte(y);
    }
}

}  // namespace mornet::lit
