/*
 * Builds one matrix that takes world points to clip space for a camera, and applies such a matrix
 * to a point. The parts are composed row-major for column vectors, so the rightmost factor acts
 * first, and the result is transposed into the column-major Mat4 at the end. transform_point reads
 * that same layout, so the two must change together.
 */
#include "mornet/projection.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mornet::build {

namespace {

// Row-major 4x4 while composing; converted to columns at the end.
using Rows = std::array<std::array<float, 4>, 4>;

Rows multiply(const Rows& a, const Rows& b) {
    Rows r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
            r[i][j] = s;
        }
    return r;
}

float radians(float degrees) { return degrees * (std::numbers::pi_v<float> / 180.0f); }

Rows identity() {
    Rows r{};
    for (int i = 0; i < 4; ++i) r[i][i] = 1.0f;
    return r;
}

// Right-handed rotations by `degrees` about the world axes.
Rows rotate_x(float degrees) {
    const float c = std::cos(radians(degrees)), s = std::sin(radians(degrees));
    Rows r = identity();
    r[1][1] = c;
    r[1][2] = -s;
    r[2][1] = s;
    r[2][2] = c;
    return r;
}
Rows rotate_y(float degrees) {
    const float c = std::cos(radians(degrees)), s = std::sin(radians(degrees));
    Rows r = identity();
    r[0][0] = c;
    r[0][2] = s;
    r[2][0] = -s;
    r[2][2] = c;
    return r;
}
Rows rotate_z(float degrees) {
    const float c = std::cos(radians(degrees)), s = std::sin(radians(degrees));
    Rows r = identity();
    r[0][0] = c;
    r[0][1] = -s;
    r[1][0] = s;
    r[1][1] = c;
    return r;
}

}  // namespace

Mat4 view_projection(std::array<float, 3> origin, std::array<float, 3> angles, float fov_degrees,
                     std::uint32_t width, std::uint32_t height) {
    // Field of view on both axes: the given one applies to the wider axis.
    const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
    // Sizes of zero are raised to 1, which keeps the ratios below finite.
    const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
    const float t = std::tan(radians(fov_degrees) / 2.0f);
    float fovx, fovy;
    // For 90 degrees at 1600 by 800, t is 1, so fovx stays 90 degrees and fovy becomes 2 *
    // atan(0.5), about 53 degrees. A square image takes the other branch, where both come out
    // equal.
    if (w > h) {
        fovx = radians(fov_degrees);
        fovy = 2.0f * std::atan(t * h / w);
    } else {
        fovy = radians(fov_degrees);
        fovx = 2.0f * std::atan(t * w / h);
    }

    Rows projection{};
    projection[0][0] = 1.0f / std::tan(fovx / 2.0f);
    projection[1][1] = 1.0f / std::tan(fovy / 2.0f);
    projection[2][2] = -0.5f;
    projection[2][3] = -8.0f;
    // Clip w becomes minus view z, which is the distance ahead of the camera. Points behind it get
    // a negative w.
    projection[3][2] = -1.0f;

    // Quake axes to view axes: +x forward becomes -z, +y left becomes -x, +z up stays +y.
    Rows axes{};
    axes[0] = {0.0f, -1.0f, 0.0f, 0.0f};
    axes[1] = {0.0f, 0.0f, 1.0f, 0.0f};
    axes[2] = {-1.0f, 0.0f, 0.0f, 0.0f};
    axes[3] = {0.0f, 0.0f, 0.0f, 1.0f};

    Rows translate = identity();
    translate[0][3] = -origin[0];
    translate[1][3] = -origin[1];
    translate[2][3] = -origin[2];

    const float yaw = angles[0], pitch = angles[1], roll = angles[2];
    // Read from the right: move the camera to the origin, undo yaw, then pitch, then roll, and
    // last rename the axes. Pitch is not negated like the other two, so a positive pitch looks up.
    // With zero angles and origin, the point (10, 0, 0) lands at view (0, 0, -10).
    Rows view = multiply(axes, multiply(rotate_x(-roll), multiply(rotate_y(pitch), multiply(rotate_z(-yaw), translate))));
    Rows m = multiply(projection, view);

    Mat4 columns{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) columns[c][r] = m[r][c];
    return columns;
}

// Returns x, y, z and w before the perspective divide; w can be zero or negative, so check it
// before dividing.
std::array<float, 4> transform_point(const Mat4& m, std::array<float, 3> p) {
    std::array<float, 4> out{};
    for (int r = 0; r < 4; ++r) out[r] = m[0][r] * p[0] + m[1][r] * p[1] + m[2][r] * p[2] + m[3][r];
    return out;
}

}  // namespace mornet::build
