// WAD2 archives: the directory, the miptex lumps as views into one shared copy of the file,
// texture kinds and the sky split.

#include "mornet/wad.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "entity_unicode.hpp"

namespace mornet::wad {

namespace {

using File = std::shared_ptr<const std::vector<std::uint8_t>>;

// Reads four bytes, lowest first: 01 02 00 00 gives 513. There is no bounds check, so callers must
// first make sure that at + 4 is within the span. The casts come before the shifts to keep the top
// byte out of the sign bit of an int.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::uint64_t at) {
    auto p = b.data() + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The offset is relative to whatever was being read: the lump in parse_miptex, the whole file in
// read_shared and texture_names.
WadError truncated(std::uint64_t offset, std::uint64_t wanted, std::uint64_t size) {
    WadError e;
    e.kind = WadError::Kind::Truncated;
    e.offset = offset;
    e.wanted = wanted;
    e.size = size;
    return e;
}

// Bytes up to the first NUL (all of them when there is none), invalid UTF-8 replaced by U+FFFD.
std::string decode_name(std::span<const std::uint8_t> bytes) {
    auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return unicode::lossy(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}

// Reads a name of 16 bytes, the width at 16, the height at 20 and four level offsets from 24, each
// counted from the start of the lump. The levels are views that share ownership of the file, so no
// pixels are copied. An empty name is replaced by the one in the directory.
tl::expected<WadTexture, WadError> parse_miptex(const File& file, std::span<const std::uint8_t> lump,
                                                 const std::string& directory_name) {
    const std::uint64_t s = lump.size();
    WadTexture t;
    if (s >= 16) t.name = decode_name(lump.subspan(0, 16));
    if (t.name.empty()) t.name = directory_name;
    // Separate checks let the error point at the field that is cut: 18 bytes fail at 16, 22 bytes
    // at 20.
    if (s < 20) return tl::unexpected(truncated(16, 4, s));
    if (s < 24) return tl::unexpected(truncated(20, 4, s));
    t.width = u32_at(lump, 16);
    t.height = u32_at(lump, 20);

    // Counts the whole offset fields present; s is at least 24 here, so the subtraction cannot
    // wrap. With 35 bytes there are 2, and the loop fails at k = 2 with offset 32.
    const std::uint64_t levels = (s - 24) / 4;
    for (std::uint64_t k = 0; k < 4; ++k) {
        if (levels <= k) return tl::unexpected(truncated(24 + 4 * k, 4, s));
        std::uint64_t o = u32_at(lump, 24 + 4 * k);
        // Each level halves both sides: 64x32 needs 2048, 512, 128 and 32 bytes. In 64 bits
        // neither the product of two 32-bit sides nor its sum with the offset can wrap, so the
        // comparison below holds for any header.
        std::uint64_t size = std::uint64_t(t.width >> k) * std::uint64_t(t.height >> k);
        if (o + size > s) {
            WadError e;
            e.kind = WadError::Kind::TextureDoesNotFit;
            e.name = t.name;
            e.bytes = s;
            e.width = t.width;
            e.height = t.height;
            return tl::unexpected(std::move(e));
        }
        SharedBytes level(file, lump.subspan(static_cast<std::size_t>(o), static_cast<std::size_t>(size)));
        if (k == 0) t.pixels = std::move(level);
        else t.mips[k - 1] = std::move(level);
    }
    return t;
}

// Walks the directory of 32-byte entries and builds lumps, textures and name index in one pass.
// The first bad entry or texture fails the whole archive; no partial Wad is returned.
tl::expected<Wad, WadError> read_shared(const File& file) {
    std::span<const std::uint8_t> bytes(*file);
    const std::uint64_t length = bytes.size();
    if (length < 12 || !std::equal(bytes.begin(), bytes.begin() + 4, "WAD2")) return tl::unexpected(WadError{});

    const std::uint64_t count = u32_at(bytes, 4);
    const std::uint64_t directory = u32_at(bytes, 8);
    Wad wad;
    // Reserve no more entries than the file can hold, whatever the header claims.
    std::uint64_t room = directory < length ? (length - directory) / 32 : 0;
    // With the directory at 100 in a file of 420 bytes, at most 10 entries are reserved.
    wad.lumps.reserve(static_cast<std::size_t>(std::min(count, room)));

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t e = directory + 32 * i;
        // The checks go field by field so that the error gives the first part of the entry the
        // file cannot supply.
        if (e + 4 > length) return tl::unexpected(truncated(e, 4, length));
        if (e + 8 > length) return tl::unexpected(truncated(e + 4, 4, length));
        const std::uint64_t filepos = u32_at(bytes, e);
        const std::uint64_t disksize = u32_at(bytes, e + 4);
        for (std::uint64_t b = 12; b < 16; ++b)
            if (e + b >= length) return tl::unexpected(truncated(e + b, 1, length));
        if (e + 32 > length) return tl::unexpected(truncated(e + 16, 16, length));

        WadLump lump;
        lump.type = bytes[e + 12];
        lump.compression = bytes[e + 13];
        lump.pad1 = bytes[e + 14];
        lump.pad2 = bytes[e + 15];
        lump.name = decode_name(bytes.subspan(static_cast<std::size_t>(e + 16), 16));
        if (filepos + disksize > length) return tl::unexpected(truncated(filepos, disksize, length));
        auto data = bytes.subspan(static_cast<std::size_t>(filepos), static_cast<std::size_t>(disksize));
        lump.data = SharedBytes(file, data);

        // The palette is stored as a position in lumps, which is the current size only because
        // this lump is pushed at the end of the loop. Later palettes are ignored.
        if (lump.type == lump_palette && !wad.palette) wad.palette = wad.lumps.size();
        if (lump.type == lump_miptex) {
            auto t = parse_miptex(file, data, lump.name);
            if (!t) return tl::unexpected(std::move(t.error()));
            // The index must be set before the push, while size() is still this texture's
            // position. Of two equal names the later wins the lookup, but both stay in textures.
            wad.index.insert_or_assign(lower_ascii(t->name), wad.textures.size());
            wad.textures.push_back(std::move(*t));
        }
        wad.lumps.push_back(std::move(lump));
    }
    return wad;
}

}  // namespace

// The view stays valid when owner is moved, since the vector itself stays where it is on the heap.
SharedBytes SharedBytes::adopt(std::vector<std::uint8_t> bytes) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    std::span<const std::uint8_t> view(*owner);
    return SharedBytes(std::move(owner), view);
}

std::string lower_ascii(std::string_view name) {
    std::string out(name);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds only the name, so the prefixes must be given in lower case. "*LAVA1" is Lava, and a star
// name that is neither lava nor slime, such as "*teleport", is Water.
TextureKind TextureKind::of(std::string_view name) {
    auto starts = [&](std::string_view prefix) {
        if (name.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (starts("sky")) return Sky;
    if (starts("*")) {
        if (starts("*lava")) return Lava;
        if (starts("*slime")) return Slime;
        return Water;
    }
    return Solid;
}

std::string WadError::text() const {
    switch (kind) {
        case Kind::NotWad2: return "not a WAD2 archive";
        case Kind::Truncated:
            return fmt::format("archive is truncated: wanted {} bytes at {}, file is {}", wanted, offset, size);
        case Kind::TextureDoesNotFit:
            return fmt::format("lump {} claims a {}x{} texture, which does not fit its {} bytes", name, width, height,
                               bytes);
    }
    return "not a WAD2 archive";
}

// Copies the bytes, so the caller's buffer may go away while the Wad is still in use.
tl::expected<Wad, WadError> read(std::span<const std::uint8_t> bytes) {
    return read_shared(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

tl::expected<Wad, WadError> read(std::vector<std::uint8_t>&& bytes) {
    return read_shared(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

// Reads the directory alone, so damaged lump contents do not matter here. The names are those of
// the directory and can differ from the ones read() takes from inside the lumps; duplicates are
// kept.
tl::expected<std::vector<std::string>, WadError> texture_names(std::span<const std::uint8_t> bytes) {
    const std::uint64_t length = bytes.size();
    if (length < 12 || !std::equal(bytes.begin(), bytes.begin() + 4, "WAD2")) return tl::unexpected(WadError{});
    const std::uint64_t count = u32_at(bytes, 4);
    const std::uint64_t directory = u32_at(bytes, 8);
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t e = directory + 32 * i;
        if (e + 12 >= length) return tl::unexpected(truncated(e + 12, 1, length));
        if (bytes[e + 12] != lump_miptex) continue;
        if (e + 32 > length) return tl::unexpected(truncated(e + 16, 16, length));
        names.push_back(decode_name(bytes.subspan(static_cast<std::size_t>(e + 16), 16)));
    }
    return names;
}

// The pointer refers into textures and lasts only as long as that vector is unchanged.
const WadTexture* Wad::find(std::string_view name) const {
    auto it = index.find(lower_ascii(name));
    return it == index.end() ? nullptr : &textures[it->second];
}

std::optional<SkyLayers> WadTexture::sky_layers() const {
    // The width must be exactly twice the height, as in 256x128; doubling in 64 bits keeps a huge
    // height from wrapping into a match.
    if (TextureKind::of(name) != TextureKind::Sky || height == 0 || width != 2 * std::uint64_t(height) ||
        pixels.size() < std::uint64_t(width) * height)
        return std::nullopt;
    const std::size_t h = height;
    std::vector<std::uint8_t> front(h * h), back(h * h);
    for (std::size_t y = 0; y < h; ++y) {
        // Rows are 2h wide. For h = 128, row 1 starts at 256: texels 256 to 383 go to the front,
        // 384 to 511 to the back.
        const std::uint8_t* row = pixels.data() + y * 2 * h;
        std::copy(row, row + h, front.begin() + static_cast<std::ptrdiff_t>(y * h));
        std::copy(row + h, row + 2 * h, back.begin() + static_cast<std::ptrdiff_t>(y * h));
    }
    SkyLayers layers;
    layers.front = WadTexture{name, SharedBytes::adopt(std::move(front)), {}, height, height};
    layers.back = WadTexture{name, SharedBytes::adopt(std::move(back)), {}, height, height};
    return layers;
}

std::optional<WadTexture> WadTexture::sky_composite() const {
    auto layers = sky_layers();
    if (!layers) return std::nullopt;
    std::vector<std::uint8_t> out(layers->front.pixels.begin(), layers->front.pixels.end());
    // Index 0 in the front layer counts as transparent and lets the back layer show through.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == 0) out[i] = layers->back.pixels[i];
    return WadTexture{name, SharedBytes::adopt(std::move(out)), {}, height, height};
}

}  // namespace mornet::wad
