/*
 * Checks how a parsed brush face turns into texture rows, surface bytes and a plane. texture_axes
 * is tried alone, with the normal passed beside the face, for both kinds of axes a map can hold.
 * brush_planes is run on lists of faces and interns their names in a table that the caller keeps
 * between calls. brush_plane_list then takes its output and leaves out the faces that have no
 * usable normal.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "quarrow/brush_plane.hpp"

using namespace quarrow::lib;
using mornet::map::BrushFace;
using mornet::map::StandardAxes;
using mornet::map::ValveAxes;

namespace {

// The face passes through (0, 0, 64) and keeps n as given, even when it is not of unit length. The
// offsets 3 and 5 reappear as the fourth values of the two rows.
BrushFace standard(tandrel::Vec3 n, float rotation = 0, float xs = 1, float ys = 1, std::string tex = "wall") {
    BrushFace f;
    f.axes = StandardAxes{3, 5, rotation, xs, ys};
    f.texture = std::move(tex);
    f.plane.point = {0, 0, 64};
    f.plane.normal = {n.x, n.y, n.z};
    return f;
}

std::array<float, 3> xyz(const std::array<float, 4>& a) { return {a[0], a[1], a[2]}; }

}  // namespace

TEST(TextureAxes, StandardFloorAndRotation) {
    auto rows = texture_axes(standard({0, 0, 1}), {0, 0, 1});
    EXPECT_EQ(rows.s, (std::array<float, 4>{1, 0, 0, 3}));
    EXPECT_EQ(rows.t, (std::array<float, 4>{0, -1, 0, 5}));

    // Rotation 90: cos of the single-precision angle is -4.371139e-8, bit for bit.
    auto r = texture_axes(standard({0, 0, 1}, 90), {0, 0, 1});
    // Ninety degrees in single precision is not exactly a quarter turn, so the cosine is tiny but
    // not zero. The t row holds it negated because its base direction is -y.
    const float c = -4.371139e-8f;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.s[0]), std::bit_cast<std::uint32_t>(c));
    EXPECT_EQ(r.s[1], -1.0f);
    EXPECT_EQ(r.s[2], 0.0f);
    EXPECT_EQ(r.t[0], -1.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.t[1]), std::bit_cast<std::uint32_t>(-c));
    EXPECT_EQ(r.t[2], 0.0f);
}

TEST(TextureAxes, BaseDirections) {
    struct Case {
        tandrel::Vec3 normal;
        std::array<float, 3> s, t;
    };
    const float h = std::sqrt(0.5f);
    // The largest part of the normal chooses the pair of directions and its sign does not matter:
    // floor and ceiling share one pair. On a tie the floor goes before x, and x before y.
    const Case cases[] = {
        {{0.6f, 0.6f, 0.529f}, {0, 1, 0}, {0, 0, -1}},  // west/east: |y| not above |x|
        {{0.6f, 0.7f, 0.39f}, {1, 0, 0}, {0, 0, -1}},   // south/north
        {{h, 0, h}, {1, 0, 0}, {0, -1, 0}},            // diagonal x/z: floor
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},           // ceiling
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},           // east
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}},            // zero normal: floor
    };
    for (const auto& c : cases) {
        auto rows = texture_axes(standard(c.normal), renormalise(c.normal));
        EXPECT_EQ(xyz(rows.s), c.s) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
        EXPECT_EQ(xyz(rows.t), c.t) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
    }
}

TEST(TextureAxes, ScaleRule) {
    // Scales of zero, of either sign, infinity and NaN count as 1, so the rows keep unit length.
    for (float bad : {0.0f, -0.0f, INFINITY, -INFINITY, NAN}) {
        auto rows = texture_axes(standard({0, 0, 1}, 0, bad, bad), {0, 0, 1});
        EXPECT_EQ(xyz(rows.s), (std::array<float, 3>{1, 0, 0})) << bad;
        EXPECT_EQ(xyz(rows.t), (std::array<float, 3>{0, -1, 0})) << bad;
    }
    // The axes are divided by the scales: -1 flips s, and 2 halves t from -1 to -0.5.
    auto mirrored = texture_axes(standard({0, 0, 1}, 0, -1, 2), {0, 0, 1});
    EXPECT_EQ(xyz(mirrored.s), (std::array<float, 3>{-1, -0.0f, -0.0f}));
    EXPECT_EQ(xyz(mirrored.t), (std::array<float, 3>{0, -0.5f, 0}));

    BrushFace v;
    ValveAxes va;
    va.u = {2, 0, 0, 7};
    va.v = {0, 3, 0, 9};
    // The Valve axes already contain the rotation, so this value must not change the rows.
    // Dividing by the scale gives 2 / 0.5 = 4 for u, the zero scale leaves v at 3, and the offsets
    // 7 and 9 are not scaled.
    va.rotation = 45;
    va.x_scale = 0.5f;
    va.y_scale = 0;
    v.axes = va;
    auto rows = texture_axes(v, {0, 0, 1});
    EXPECT_EQ(rows.s, (std::array<float, 4>{4, 0, 0, 7}));
    EXPECT_EQ(rows.t, (std::array<float, 4>{0, 3, 0, 9}));
}

TEST(BrushPlanes, SurfaceBytesAndNames) {
    struct Case {
        const char* name;
        std::uint8_t kind, tool, nodraw, fence;
    };
    // Names match without regard to case. "skipper" does not count as skip, while "NoDraw_x"
    // matches by its beginning. The kind follows the start of the name too: "*waterskip" is both
    // water and skip, but "!lavaskip" has kind 0.
    const Case cases[] = {
        {"NoDraw_x", 0, 0, 1, 0}, {"SKIP", 0, 1, 1, 0},  {"bevel", 0, 0, 1, 0},   {"skipper", 0, 0, 0, 0},
        {"{fence", 0, 0, 0, 1},   {"clip", 0, 1, 0, 0},  {"*waterskip", 1, 1, 1, 0}, {"!lavaskip", 0, 0, 1, 0},
        {"null", 0, 0, 1, 0},     {"sky4", 4, 0, 0, 0},  {"*lava1", 3, 0, 0, 0},  {"*slime0", 2, 0, 0, 0},
        {"", 0, 0, 0, 0},         {"HintSkip", 0, 1, 0, 0},
    };
    const auto classes = EntityClasses::standard();
    tandrel::TextureNames names;
    for (const auto& c : cases) {
        std::vector<BrushPlane> out;
        brush_planes({standard({0, 0, 1}, 0, 1, 1, c.name)}, classes, names, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].kind, c.kind) << c.name;
        EXPECT_EQ(out[0].no_face, c.tool) << c.name;
        EXPECT_EQ(out[0].no_draw, c.nodraw) << c.name;
        EXPECT_EQ(out[0].fence, c.fence) << c.name;
    }
    // Names are interned as written: case matters.
    std::vector<BrushPlane> out;
    brush_planes({standard({0, 0, 1}, 0, 1, 1, "CLIP"), standard({0, 0, 1}, 0, 1, 1, "Clip"),
                  standard({0, 0, 1}, 0, 1, 1, "CLIP")},
                 classes, names, out);
    EXPECT_EQ(out[0].texture, out[2].texture);
    EXPECT_NE(out[0].texture, out[1].texture);
    // The surface bytes ignore case although the texture numbers do not.
    EXPECT_TRUE(out[0].no_face && out[1].no_face);
}

TEST(BrushPlanes, PlaneListAndDegenerateNormals) {
    const auto classes = EntityClasses::standard();
    tandrel::TextureNames names;
    std::vector<BrushPlane> out;
    brush_planes({standard({0, 0, 2}), standard({NAN, NAN, NAN}), standard({0, 0, 0})}, classes, names, out);
    ASSERT_EQ(out.size(), 3u);
    // The parsed normal is stored unchanged; the degenerate face still gets floor axes.
    EXPECT_EQ(out[0].normal.z, 2.0f);
    EXPECT_TRUE(std::isnan(out[1].normal.x));
    EXPECT_EQ(xyz(out[1].s_axis), (std::array<float, 3>{1, 0, 0}));
    // The faces with a NaN or zero normal drop out. The first one is normalised from length 2, so
    // its distance is 64 and not 128.
    auto planes = brush_plane_list(out);
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].normal, (tandrel::Vec3{0, 0, 1}));
    EXPECT_EQ(planes[0].dist, 64.0f);
}
