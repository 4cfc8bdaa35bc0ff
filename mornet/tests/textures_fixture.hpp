/*
 * Builds test inputs from the inside out: a Tex becomes a miptex lump, lumps become a WAD, and a
 * WAD can in turn be an entry of a PAK. Both archive builders append the data first, noting each
 * offset, then patch the header and add the directory. The write overloads put the result on disk.
 */
#pragma once
// Small WAD2 and PAK files built in memory for the texture tests.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

// Stores v lowest byte first: 0x01020304 becomes 04 03 02 01. It overwrites and never grows b, so
// at + 4 must not exceed its size.
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Tex {
    std::string name;
    std::uint32_t width = 16, height = 16;
    std::uint8_t fill = 1;
    std::vector<std::uint8_t> level0 = {};  // overrides `fill` when not empty
};

// A miptex lump with all four levels.
inline std::vector<std::uint8_t> miptex(const Tex& t) {
    std::vector<std::uint8_t> b(40, 0);
    // The name field is 16 bytes, padded with zeros. Longer names are cut, and one of 16 or more
    // leaves no terminator.
    std::memcpy(b.data(), t.name.data(), std::min<std::size_t>(t.name.size(), 16));
    put32(b, 16, t.width);
    put32(b, 20, t.height);
    // The header is 16 bytes of name, two sizes and four offsets, 40 in all. A 16 x 16 texture has
    // its levels at 40, 296, 360 and 376 and ends at 380.
    std::uint32_t off = 40;
    for (int k = 0; k < 4; ++k) {
        put32(b, 24 + 4 * k, off);
        const std::size_t n = std::size_t(t.width >> k) * (t.height >> k);
        // level0 must hold exactly width * height bytes, because the offsets advance by that
        // number and not by its length. The smaller levels still use fill.
        if (k == 0 && !t.level0.empty()) b.insert(b.end(), t.level0.begin(), t.level0.end());
        else b.insert(b.end(), n, t.fill);
        off += static_cast<std::uint32_t>(n);
    }
    return b;
}

struct Lump {
    std::string name;
    std::uint8_t type;
    std::vector<std::uint8_t> data;
};

inline std::vector<std::uint8_t> wad(const std::vector<Lump>& lumps) {
    std::vector<std::uint8_t> b = {'W', 'A', 'D', '2', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> pos;
    for (auto& l : lumps) {
        pos.push_back(static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), l.data.begin(), l.data.end());
    }
    const std::size_t dir = b.size();
    put32(b, 4, static_cast<std::uint32_t>(lumps.size()));
    // The directory offset is known only now, after all the data.
    put32(b, 8, static_cast<std::uint32_t>(dir));
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        // Entry layout: offset at 0, size at 4 and again at 8, type at 12, name at 16.
        std::vector<std::uint8_t> e(32, 0);
        put32(e, 0, pos[i]);
        put32(e, 4, static_cast<std::uint32_t>(lumps[i].data.size()));
        put32(e, 8, static_cast<std::uint32_t>(lumps[i].data.size()));
        e[12] = lumps[i].type;
        std::memcpy(e.data() + 16, lumps[i].name.data(), std::min<std::size_t>(lumps[i].name.size(), 16));
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

inline std::vector<std::uint8_t> texture_wad(const std::vector<Tex>& textures) {
    std::vector<Lump> lumps;
    for (auto& t : textures) lumps.push_back({t.name, 0x44, miptex(t)});
    return wad(lumps);
}

// A grey ramp palette: index i is (i, i, i).
inline std::vector<std::uint8_t> palette_bytes(std::uint8_t tint = 0) {
    std::vector<std::uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[i * 3] = static_cast<std::uint8_t>(i);
        p[i * 3 + 1] = static_cast<std::uint8_t>(i);
        // With tint 0 this is the plain grey ramp; 0xff reverses the blue channel.
        p[i * 3 + 2] = static_cast<std::uint8_t>(i ^ tint);
    }
    return p;
}

inline std::vector<std::uint8_t> pak(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
    std::vector<std::uint8_t> b = {'P', 'A', 'C', 'K', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> pos;
    for (auto& f : files) {
        pos.push_back(static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), f.second.begin(), f.second.end());
    }
    const std::size_t dir = b.size();
    put32(b, 4, static_cast<std::uint32_t>(dir));
    // A PAK header stores the directory's size in bytes, where the WAD header stores a count of
    // entries.
    put32(b, 8, static_cast<std::uint32_t>(files.size() * 64));
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::uint8_t> e(64, 0);
        // 56 bytes of name, then offset and size, make up the 64-byte entry.
        std::memcpy(e.data(), files[i].first.data(), std::min<std::size_t>(files[i].first.size(), 56));
        put32(e, 56, pos[i]);
        put32(e, 60, static_cast<std::uint32_t>(files[i].second.size()));
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

inline void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}
inline void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps each "\n" as one byte on every platform.
    std::ofstream(p, std::ios::binary) << text;
}

// A map whose worldspawn carries `wad_key` and one brush per texture name.
inline std::string map_text(const std::string& wad_key, const std::vector<std::string>& textures) {
    std::string s = "// test map\n{\n\"classname\" \"worldspawn\"\n";
    if (!wad_key.empty()) s += "\"wad\" \"" + wad_key + "\"\n";
    for (auto& t : textures) {
        s += "{\n";
        // Six planes at 0 and 16 on each axis, a 16-unit cube. All brushes fill the same space,
        // which is fine because the tests use only their texture names.
        const char* planes[] = {"( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 )", "( 16 0 0 ) ( 16 0 1 ) ( 16 1 0 )",
                                "( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 )", "( 0 16 0 ) ( 1 16 0 ) ( 0 16 1 )",
                                "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 )", "( 0 0 16 ) ( 0 1 16 ) ( 1 0 16 )"};
        for (auto* p : planes) s += std::string(p) + " " + t + " 0 0 0 1 1\n";
        s += "}\n";
    }
    s += "}\n";
    return s;
}

}  // namespace fixture
