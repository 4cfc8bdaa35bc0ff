#pragma once
// Builds small `.bsp` file images byte by byte for the level tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append_u32(Bytes& b, std::uint32_t v) { put_u32(b, b.size(), v); }
inline void append_f32(Bytes& b, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    append_u32(b, u);
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct File {
    Bytes bytes;

    explicit File(bool bsp2 = false) : bytes(124, 0) {
        if (bsp2) std::memcpy(bytes.data(), "BSP2", 4);
        else put_u32(bytes, 0, 29);
    }
    void dir(std::uint32_t lump, std::uint32_t offset, std::uint32_t length) {
        put_u32(bytes, 4 + 8 * lump, offset);
        put_u32(bytes, 8 + 8 * lump, length);
    }
    // Appends the lump's bytes at the end and points its directory entry there.
    std::uint32_t add(std::uint32_t lump, const Bytes& data) {
        auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        dir(lump, at, static_cast<std::uint32_t>(data.size()));
        return at;
    }
    void pad(std::size_t n, std::uint8_t value = 0xAB) { bytes.insert(bytes.end(), n, value); }
    void align4(std::uint8_t value = 0) {
        while (bytes.size() % 4) bytes.push_back(value);
    }
    struct BspxEntry {
        std::string name;
        std::uint32_t offset, length;
    };
    // Appends "BSPX", the count and the entries (data must be placed by the caller).
    void bspx_header(const std::vector<BspxEntry>& entries) {
        bytes.insert(bytes.end(), {'B', 'S', 'P', 'X'});
        append_u32(bytes, static_cast<std::uint32_t>(entries.size()));
        for (auto& e : entries) {
            Bytes name(24, 0);
            std::memcpy(name.data(), e.name.data(), std::min<std::size_t>(24, e.name.size()));
            bytes.insert(bytes.end(), name.begin(), name.end());
            append_u32(bytes, e.offset);
            append_u32(bytes, e.length);
        }
    }
    // Appends a BSPX block in the writer's layout (4-aligned, data back to back after the directory).
    void bspx(const std::vector<std::pair<std::string, Bytes>>& lumps) {
        align4();
        std::uint32_t at = static_cast<std::uint32_t>(bytes.size() + 8 + 32 * lumps.size());
        std::vector<BspxEntry> entries;
        for (auto& [name, data] : lumps) {
            entries.push_back({name, at, static_cast<std::uint32_t>(data.size())});
            at += static_cast<std::uint32_t>(data.size());
        }
        bspx_header(entries);
        for (auto& [name, data] : lumps) bytes.insert(bytes.end(), data.begin(), data.end());
    }
};

// A small version 29 record lump of `count` records of `size` bytes, each filled with a pattern.
inline Bytes records(std::size_t count, std::size_t size, std::uint8_t seed = 1) {
    Bytes b(count * size);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

}  // namespace fixture
