#pragma once
// Brush polygons: the side polygons of map brushes, found by enumerating the brush's vertices,
// and the brush faces the compile builds from them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include <tandrel-geometry/plane.hpp>

namespace tandrel {

// One side of a parsed brush, as the compile driver fills it.
struct SourceSide {
    std::array<float, 4> s_axis{};  // x, y, z, offset
    std::array<float, 4> t_axis{};
    Vec3 point;                     // a point on the side's plane (the first map point)
    Vec3 normal;                    // facing into the brush, unit length or zero
    std::uint32_t texture = 0;      // index in TextureNames
    std::uint8_t kind = 0;          // 0 solid, 1 water, 2 slime, 3 lava, 4 sky
    std::uint8_t no_face = 0;       // nonzero: this side never gets a face
    std::uint8_t no_draw = 0;
    std::uint8_t fence = 0;         // the texture name begins with "{"
};

// One parsed brush, in map order.
struct SourceBrush {
    std::vector<SourceSide> sides;
    std::uint32_t entity = 0;       // position of the brush's entity in the map's entity list
    std::uint8_t wants_faces = 0;   // nonzero: build faces for this brush
};

// A plane given by a point on it and a normal facing into the brush; a zero normal is void.
struct PointNormal {
    Vec3 point;
    Vec3 normal;
};

// One side polygon of a brush, facing out of the brush.
struct BrushFace {
    std::array<float, 4> s_axis{};
    std::array<float, 4> t_axis{};
    std::vector<Vec3> points;       // counter-clockwise seen from outside
    Vec3 normal;                    // outward
    std::uint32_t texture = 0;
    std::uint32_t brush = 0;        // position of the brush in the input list
    std::uint32_t entity = 0;
    std::uint8_t no_draw = 0;
    std::uint8_t fence = 0;
    std::uint8_t kind = 0;
};

// A refused scale; its text is the message users see.
struct ScaleError {
    std::string scale;  // the scale as plain decimal text
    std::string message() const;
};
ScaleError make_scale_error(float scale);

// The texture-name table: index = position of first appearance; exact, case-sensitive names.
struct TextureNames {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint32_t> index;

    std::uint32_t intern(std::string_view name);
};

namespace geometry {

// The faces of every brush that wants faces, brush order then side order.
tl::expected<std::vector<BrushFace>, ScaleError> build_brushes(const std::vector<SourceBrush>& brushes,
                                                               float scale, float area_epsilon);

// One polygon per record (empty, or at least three points), counter-clockwise about the
// record's normal.
std::vector<std::vector<Vec3>> brush_polygons(const std::vector<PointNormal>& records);

}  // namespace geometry
}  // namespace tandrel
