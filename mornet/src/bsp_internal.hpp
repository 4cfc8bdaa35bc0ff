/*
 * Reads and appends fixed-width numbers in little-endian order by shifting single bytes, so the
 * host's own byte order does not matter. The signed and float forms go through the unsigned ones
 * by cast or bit copy, so a value written by a put function comes back bit for bit from the
 * matching get. The readers take a bare pointer, so the caller must first know that 2 or 4 bytes
 * are there.
 */
#pragma once
// Little-endian byte access and helpers shared by the level modules.

#include "mornet/bsp.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace mornet::bsp::detail {

inline std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
    // Each byte is widened before the shift; a plain byte would become a signed int, and shifting
    // it by 24 could reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int16_t get_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(get_u16(p)); }
inline std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }
inline float get_f32(const std::uint8_t* p) { return std::bit_cast<float>(get_u32(p)); }

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_i16(std::vector<std::uint8_t>& out, std::int16_t v) { put_u16(out, static_cast<std::uint16_t>(v)); }
inline void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
inline void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }
// Overwrites four bytes that already exist, so at + 4 must not exceed the buffer's size.
inline void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Decodes the textures lump (its own failure is a 1- to 3-byte lump).
tl::expected<TextureList, BspError> decode_textures(std::span<const std::uint8_t> lump);

// ASCII capitals to small letters; nothing else changes.
std::string ascii_lower(std::string s);

}  // namespace mornet::bsp::detail
