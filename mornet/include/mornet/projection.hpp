#pragma once
// The clip-space matrix of a camera placed at a point and turned by a light's `mangle` angles.

#include <array>
#include <cstdint>

namespace mornet::build {

// A 4x4 matrix as four columns of four values; a column vector p maps to M * p.
using Mat4 = std::array<std::array<float, 4>, 4>;

// Camera at `origin` (Quake axes: x forward, y left, z up) turned by `angles` in degrees (yaw,
// pitch, roll; yaw counter-clockwise about +z, pitch positive upward), with `fov_degrees` across
// the wider viewport axis. A width or height of 0 counts as 1. Depth is 0.5 - 8 / distance.
Mat4 view_projection(std::array<float, 3> origin, std::array<float, 3> angles, float fov_degrees,
                     std::uint32_t width, std::uint32_t height);

// M * p for a point with w = 1, giving the clip-space x, y, z, w.
std::array<float, 4> transform_point(const Mat4& m, std::array<float, 3> p);

}  // namespace mornet::build
