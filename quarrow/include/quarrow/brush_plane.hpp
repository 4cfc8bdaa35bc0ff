#pragma once
// Brush planes: every face of a parsed brush becomes one side record for the polygon builder,
// with its plane, its texture axes in the form a texture info stores them, its texture index and
// the surface bytes its texture name implies.

#include <array>
#include <vector>

#include <mornet/map.hpp>
#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/plane.hpp>

#include "quarrow/entities.hpp"

namespace quarrow::lib {

// One face as a side record: `no_face` is set for tool textures, `no_draw` for names that are
// never drawn; `point` and `normal` are the face plane as the map parser stored them.
using BrushPlane = tandrel::SourceSide;

// The two axis rows of a texture info (x, y, z, offset).
struct TextureAxisRows {
    std::array<float, 4> s{};
    std::array<float, 4> t{};
};

// The unit normal n * (1 / |n|), or zero when that reciprocal is not a positive finite number.
tandrel::Vec3 renormalise(tandrel::Vec3 n);

// Appends one record per face, interning each texture name.
void brush_planes(const std::vector<mornet::map::BrushFace>& faces, const EntityClasses& classes,
                  tandrel::TextureNames& names, std::vector<BrushPlane>& out);

// The texture axis rows of a face, given its renormalised normal (Standard or Valve mapping).
TextureAxisRows texture_axes(const mornet::map::BrushFace& face, tandrel::Vec3 normal);

// The usable planes of a brush (unit normal and distance), in face order; faces whose normal
// cannot be normalised give none.
std::vector<tandrel::GeometryPlane> brush_plane_list(const std::vector<BrushPlane>& planes);

}  // namespace quarrow::lib
