#pragma once
// WAD2 texture archives, the texture kind read off a name, and the split of a 2:1 sky texture
// into its two layers. A `Wad` keeps one shared copy of the file: lumps, pixels and mip levels are
// views into it, each holding the copy alive, so they outlive the buffer they were read from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

namespace mornet::wad {

// A view of bytes that shares ownership of the buffer it points into.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>> owner, std::span<const std::uint8_t> view)
        : owner_(std::move(owner)), view_(view) {}
    // Owns a fresh buffer holding `bytes`.
    static SharedBytes adopt(std::vector<std::uint8_t> bytes);

    std::span<const std::uint8_t> span() const { return view_; }
    operator std::span<const std::uint8_t>() const { return view_; }
    const std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    const std::uint8_t* begin() const { return view_.data(); }
    const std::uint8_t* end() const { return view_.data() + view_.size(); }
    std::uint8_t operator[](std::size_t i) const { return view_[i]; }
    std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> owner_;
    std::span<const std::uint8_t> view_;
};

// The kind of a texture, read off its name.
struct TextureKind {
    enum Value : std::uint8_t { Solid = 0, Water = 1, Slime = 2, Lava = 3, Sky = 4 };
    constexpr TextureKind(Value v = Solid) : value(v) {}
    constexpr operator Value() const { return value; }

    // "sky..." (three bytes at least) is Sky; "*lava..." Lava, "*slime..." Slime, other "*..."
    // Water; everything else Solid. ASCII case is ignored.
    static TextureKind of(std::string_view name);

    Value value;
};

inline constexpr std::uint8_t lump_palette = 0x40;
inline constexpr std::uint8_t lump_miptex = 0x44;

struct WadLump {
    std::string name;
    SharedBytes data;  // the disksize bytes at filepos
    std::uint8_t type = 0;
    std::uint8_t compression = 0;
    std::uint8_t pad1 = 0, pad2 = 0;
};

struct WadTexture;
struct SkyLayers;

struct WadTexture {
    std::string name;
    SharedBytes pixels;              // mip level 0, width x height palette indices
    std::array<SharedBytes, 3> mips; // levels 1 to 3
    std::uint32_t width = 0, height = 0;

    // Front (left half) and back (right half) of a sky texture whose width is exactly twice its
    // non-zero height; none otherwise. The layers carry no smaller mip levels.
    std::optional<SkyLayers> sky_layers() const;
    // One h x h texture: the front pixel, or the back pixel where the front index is 0.
    std::optional<WadTexture> sky_composite() const;
};

struct SkyLayers {
    WadTexture front, back;
};

struct Wad {
    std::optional<std::size_t> palette;  // position in `lumps` of the first palette lump
    std::vector<WadLump> lumps;          // every directory entry, in directory order
    std::vector<WadTexture> textures;    // every miptex lump, in directory order
    // ASCII-lower-cased texture name to position in `textures`; the later of two equal names wins.
    std::unordered_map<std::string, std::size_t> index;

    // The texture of that name (ASCII case ignored), or null.
    const WadTexture* find(std::string_view name) const;
};

struct WadError {
    enum class Kind : std::uint8_t { NotWad2, Truncated, TextureDoesNotFit };
    Kind kind = Kind::NotWad2;
    std::uint64_t offset = 0, wanted = 0, size = 0;  // Truncated
    std::string name;                                // TextureDoesNotFit
    std::uint64_t bytes = 0;                         // TextureDoesNotFit: the lump's size
    std::uint32_t width = 0, height = 0;             // TextureDoesNotFit

    std::string text() const;
};

// Reads a whole WAD2 file. The span overload copies the bytes once; the vector overload keeps them.
tl::expected<Wad, WadError> read(std::span<const std::uint8_t> bytes);
tl::expected<Wad, WadError> read(std::vector<std::uint8_t>&& bytes);

// The names of the miptex entries of the directory, in directory order; touches no lump.
tl::expected<std::vector<std::string>, WadError> texture_names(std::span<const std::uint8_t> bytes);

// ASCII lower case, the key of `Wad::index`.
std::string lower_ascii(std::string_view name);

}  // namespace mornet::wad
