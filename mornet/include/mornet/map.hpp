#pragma once
// Level sources: a .map file is entity text whose sub-blocks are brushes, each a list of faces
// given by three plane points, a texture name and its mapping (Standard or Valve syntax, decided
// once for the whole file).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "mornet/entity.hpp"

namespace mornet::map {

using Vec3 = std::array<float, 3>;

// Standard texture mapping: offsets, rotation (degrees) and scales.
struct StandardAxes {
    float x_offset = 0, y_offset = 0, rotation = 0, x_scale = 1, y_scale = 1;
};
// Valve texture mapping: the two axes (x, y, z, offset along the axis), rotation and scales.
struct ValveAxes {
    std::array<float, 4> u{}, v{};
    float rotation = 0, x_scale = 1, y_scale = 1;
};
// Every face of a file carries the variant that `MapFile::valve` names.
using TextureAxes = std::variant<StandardAxes, ValveAxes>;

// The face's plane: its first point and the unit normal of (p2 - p1) x (p3 - p1). Collinear
// points give a non-finite normal, which is kept.
struct FacePlane {
    Vec3 point{};
    Vec3 normal{};
};

struct BrushFace {
    TextureAxes axes;
    std::string texture;  // as written, case kept
    std::array<Vec3, 3> points{};
    FacePlane plane;
};

struct Brush {
    std::vector<BrushFace> faces;  // in text order, possibly empty
};

struct MapEntity {
    std::vector<Brush> brushes;       // one per sub-block, in text order
    entity::Properties properties;  // exactly as entity text parses them
};

struct MapFile {
    std::vector<MapEntity> entities;  // file order; by convention the first is the world
    bool valve = true;
};

// The first error of a parse: the text of the entity-text syntax error, positions in the file.
struct MapError {
    std::string message;  // "line {}, column {}: expected {}, found {}"

    // "parse failed: {}"
    std::string text() const { return "parse failed: " + message; }
};

// Parses the whole text of a .map file.
tl::expected<MapFile, MapError> parse_map(std::string_view text);

// Whether the file uses the Valve face syntax: the first deciding line decides ("// Format:
// Valve", "// Format: Standard", or a line opening with '(' by whether it holds a '['); Valve
// when nothing decides.
bool is_valve(std::string_view text);

// Reads one number of the face grammar from the start of `text`: optional sign, digits with an
// optional fraction, optional exponent, converted straight to the nearest f32 (overflow gives an
// infinity, underflow a zero). Returns the value and the bytes taken, or nothing.
struct Number {
    float value;
    std::size_t length;
};
std::optional<Number> read_number(std::string_view text);

// The expectation texts of the face syntax.
namespace expect {
inline constexpr const char* plane_point = "a plane point, opening with '('";
inline constexpr const char* point_x = "a plane point x";
inline constexpr const char* point_y = "a plane point y";
inline constexpr const char* point_z = "a plane point z";
inline constexpr const char* point_close = "a closing ')' after the plane point";
inline constexpr const char* texture_name = "a texture name";
inline constexpr const char* axis_open = "a texture axis, opening with '['";
inline constexpr const char* axis_x = "a texture axis x";
inline constexpr const char* axis_y = "a texture axis y";
inline constexpr const char* axis_z = "a texture axis z";
inline constexpr const char* axis_offset = "a texture axis offset";
inline constexpr const char* axis_close = "a closing ']' after the texture axis";
inline constexpr const char* x_offset = "a texture x offset";
inline constexpr const char* y_offset = "a texture y offset";
inline constexpr const char* rotation = "a texture rotation";
inline constexpr const char* x_scale = "a texture x scale";
inline constexpr const char* y_scale = "a texture y scale";
}  // namespace expect

}  // namespace mornet::map
