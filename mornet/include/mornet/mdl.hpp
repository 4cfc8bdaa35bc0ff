#pragma once
// Quake alias models ("IDPO" version 6): reading a model from its bytes, and the few model
// operations the viewer needs (skin colours, texture coordinates, animation runs, shading).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "mornet/palette.hpp"

namespace mornet::mdl {

struct TexCoord {
    std::int32_t s = 0;
    std::int32_t t = 0;
    bool seam = false;
};

struct Triangle {
    std::array<std::int32_t, 3> vertices{};  // each in 0 .. vertex count - 1
    bool front = false;
};

struct FrameVertex {
    std::array<float, 3> position{};
    std::uint8_t normal = 0;  // index into the 162 standard normals
};

struct Frame {
    std::string name;  // UTF-8 of the stored Latin-1 bytes
    std::vector<FrameVertex> vertices;
};

// A half-open range of frame indices.
struct FrameRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const FrameRange&) const = default;
};

// Linear RGBA colours of one skin picture; `emitted` only when some pixel gives off light.
struct SkinColours {
    std::vector<std::array<float, 4>> base;
    std::optional<std::vector<std::array<float, 4>>> emitted;
};

struct AliasModel {
    std::vector<std::vector<std::uint8_t>> skins;  // every picture, in file order
    std::vector<TexCoord> tex_coords;              // one per vertex
    std::vector<Triangle> triangles;
    std::vector<Frame> frames;                     // every frame, group members included
    std::vector<FrameRange> groups;                // one per entry of the frames section
    std::vector<float> intervals;                  // one per entry of the frames section
    std::uint32_t skin_width = 0;
    std::uint32_t skin_height = 0;
    std::array<float, 3> eye_position{};
    std::int32_t flags = 0;

    // Skin picture `index` through the palette (index 255 transparent); nothing past the last.
    std::optional<SkinColours> skin_rgba(std::size_t index, const palette::Palette& palette) const;
    // The three corners' (u, v) in the skin's unit square, with the seam shift for back faces.
    std::array<std::array<float, 2>, 3> texcoords(const Triangle& triangle) const;
    // The frames around `frame` whose names share its stem (the name without trailing digits).
    FrameRange frame_sequence(std::size_t frame) const;
};

struct MdlError {
    enum class Kind : std::uint8_t { BadMagic, BadVersion, Truncated, BadCount };
    Kind kind = Kind::Truncated;
    std::array<std::uint8_t, 4> magic{};  // BadMagic
    std::int32_t value = 0;               // BadVersion: the version; BadCount: the count, signed
    std::string field;                    // Truncated, BadCount
    std::uint64_t wanted = 0;             // Truncated
    std::uint64_t left = 0;               // Truncated

    std::string message() const;
    bool operator==(const MdlError&) const = default;
};

// The largest count any header or group field may hold.
inline constexpr std::uint32_t max_count = 1048576;

tl::expected<AliasModel, MdlError> read(std::span<const std::uint8_t> bytes);

// False for the nine flame, brazier and fist models, true for every other path.
bool not_flame_model(std::string_view path);

// A light sample (linear, 0..1 per channel) as the shade an alias model is drawn with.
std::array<float, 3> shade(std::array<float, 3> light);

}  // namespace mornet::mdl
