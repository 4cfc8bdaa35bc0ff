/*
 * Turns small hand-made brushes into polygons and compares them with values worked out by hand.
 * The helpers build boxes whose side normals point inward, while the resulting faces carry the
 * opposite, outward normal. Side k of a box has texture k, which lets a face be traced back to its
 * side. The brush tests vary the side list, the area limit, the scale and the distance from the
 * origin; the last test covers the numbering of texture names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tandrel-geometry/brush.hpp>

namespace tandrel {
namespace {

SourceSide side(Vec3 point, Vec3 normal, std::uint32_t texture = 0) {
    SourceSide s;
    s.point = point;
    s.normal = normal;
    s.texture = texture;
    // The offset is non-zero on purpose for the scale test: with 0 here, an offset wrongly scaled
    // along with the axis would go unnoticed.
    s.s_axis = {1, 0, 0, 3};
    s.t_axis = {0, -1, 0, 5};
    return s;
}

// An axis-aligned box brush with sides in the order x low, x high, y low, y high, z low, z high.
SourceBrush cube(Vec3 lo, Vec3 hi) {
    SourceBrush b;
    b.wants_faces = 1;
    b.entity = 3;
    // The low sides pass through lo and the high sides through hi, so two corners fix six planes.
    // The inside of the box is where the normals point.
    b.sides = {side(lo, {1, 0, 0}, 0), side(hi, {-1, 0, 0}, 1), side(lo, {0, 1, 0}, 2),
               side(hi, {0, -1, 0}, 3), side(lo, {0, 0, 1}, 4), side(hi, {0, 0, -1}, 5)};
    return b;
}

// Needs at least three corners, the first three not on one line. The sign of the result follows
// the winding order.
Vec3 face_cross(const BrushFace& f) { return cross(f.points[1] - f.points[0], f.points[2] - f.points[0]); }

TEST(BrushPolygons, CubeGivesSixOutwardFaces) {
    auto faces = geometry::build_brushes({cube({0, 0, 0}, {64, 32, 16})}, 1.0f, 0.0001f);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 6u);
    const Vec3 outward[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int k = 0; k < 6; ++k) {
        const BrushFace& f = (*faces)[k];
        EXPECT_EQ(f.points.size(), 4u);
        EXPECT_EQ(f.normal, outward[k]);
        // Faces come out in the order of the sides, so face k must carry the texture of side k.
        EXPECT_EQ(f.texture, std::uint32_t(k));
        EXPECT_EQ(f.entity, 3u);
        EXPECT_EQ(f.brush, 0u);
        Vec3 c = face_cross(f);
        EXPECT_GT(dot(c, outward[k]), 0.0f) << k;  // counter-clockwise seen from outside
        for (const Vec3& p : f.points) {
            for (int a = 0; a < 3; ++a) EXPECT_TRUE(p[a] == 0 || p[a] == 64 || p[a] == 32 || p[a] == 16);
        }
    }
    EXPECT_EQ((*faces)[4].normal, (Vec3{0, 0, -1}));
}

TEST(BrushPolygons, DegenerateBrushesAndSides) {
    // Three sides: no faces.
    SourceBrush three = cube({0, 0, 0}, {8, 8, 8});
    // Keeps x low, x high and y low, which leave the shape unbounded.
    three.sides.resize(3);
    // Four sides of which one has a zero normal: no faces.
    SourceBrush zero = cube({0, 0, 0}, {8, 8, 8});
    zero.sides.resize(4);
    // Leaves three usable planes, so this must end like the three-sided brush even though four
    // sides are listed.
    zero.sides[3].normal = {0, 0, 0};
    // A redundant plane touching only one edge: no face for it, the rest unaffected.
    SourceBrush edge = cube({0, 0, 0}, {8, 8, 8});
    float r = 1.0f / std::sqrt(2.0f);
    // The plane is x + y = 16 with the box on its inner side: it meets the box in the edge x = 8,
    // y = 8, where a polygon would have no area.
    edge.sides.push_back(side({8, 8, 0}, {-r, -r, 0}));
    // A side marked no_face: no face, but its plane still bounds the others.
    SourceBrush hidden = cube({0, 0, 0}, {8, 8, 8});
    hidden.sides[5].no_face = 1;
    // A brush that does not want faces still counts in the positions.
    SourceBrush skipped = cube({0, 0, 0}, {8, 8, 8});
    skipped.wants_faces = 0;

    auto faces = geometry::build_brushes({three, zero, edge, hidden, skipped}, 1.0f, 0.0001f);
    ASSERT_TRUE(faces);
    std::size_t per_brush[5] = {};
    // The brush index is the position in the input list, so the two brushes without faces still
    // take 0 and 1.
    for (const auto& f : *faces) per_brush[f.brush]++;
    EXPECT_EQ(per_brush[0], 0u);
    EXPECT_EQ(per_brush[1], 0u);
    EXPECT_EQ(per_brush[2], 6u);
    EXPECT_EQ(per_brush[3], 5u);
    EXPECT_EQ(per_brush[4], 0u);
    for (const auto& f : *faces) {
        if (f.brush == 3) {
            // The hidden side is z high. Were its plane dropped along with its face, the four
            // upright faces would run on past z = 8.
            for (const Vec3& p : f.points) EXPECT_LE(p.z, 8.0f);
        }
    }
}

TEST(BrushPolygons, AreaEpsilon) {
    // A box 1 x 0.00005 on its thin side: the small faces have area 0.00005.
    auto faces = geometry::build_brushes({cube({0, 0, 0}, {100, 1, 0.00005f})}, 1.0f, 0.0001f);
    ASSERT_TRUE(faces);
    // The x faces fall below the limit of 0.0001. The y faces, 100 x 0.00005 = 0.005, are well
    // above it.
    for (const auto& f : *faces) EXPECT_NE(std::fabs(f.normal.x), 1.0f);
    // Area exactly at the epsilon keeps its face: 1 x 0.5 at epsilon 0.5.
    auto exact = geometry::build_brushes({cube({0, 0, 0}, {1, 0.5f, 10})}, 1.0f, 0.5f);
    ASSERT_TRUE(exact);
    int z_faces = 0;
    // The z faces are the ones at the limit; the others have areas 5 and 10. Since 0.5 is exact in
    // binary, rounding cannot decide the comparison.
    for (const auto& f : *exact) z_faces += std::fabs(f.normal.z) == 1.0f;
    EXPECT_EQ(z_faces, 2);
}

TEST(BrushPolygons, ScaleTwo) {
    auto one = geometry::build_brushes({cube({0, 0, 0}, {8, 8, 8})}, 1.0f, 0.0001f);
    auto two = geometry::build_brushes({cube({0, 0, 0}, {8, 8, 8})}, 2.0f, 0.0001f);
    ASSERT_TRUE(one && two);
    ASSERT_EQ(one->size(), two->size());
    for (std::size_t i = 0; i < one->size(); ++i) {
        const auto& a = (*one)[i];
        const auto& b = (*two)[i];
        // Points grow by the scale, so the axis shrinks by it while the offset stays. At x = 8 the
        // coordinate is 1 * 8 + 3 = 11, and after scaling 0.5 * 16 + 3 = 11. Powers of two keep
        // this exact.
        EXPECT_EQ(b.s_axis[0], a.s_axis[0] / 2);
        EXPECT_EQ(b.s_axis[3], a.s_axis[3]);
        for (std::size_t k = 0; k < a.points.size(); ++k) {
            EXPECT_EQ(b.points[k], a.points[k] * 2.0f);
            float sa = dot(a.points[k], {a.s_axis[0], a.s_axis[1], a.s_axis[2]}) + a.s_axis[3];
            float sb = dot(b.points[k], {b.s_axis[0], b.s_axis[1], b.s_axis[2]}) + b.s_axis[3];
            EXPECT_EQ(sa, sb);
        }
    }
    // The area test uses the scaled points: 1 x 0.01 faces have area 0.01, scaled by 0.1 only 0.0001.
    auto small = geometry::build_brushes({cube({0, 0, 0}, {1, 1, 0.01f})}, 0.1f, 0.001f);
    ASSERT_TRUE(small);
    // What remains is the two z faces, 0.1 x 0.1 = 0.01 after scaling. Measured before scaling,
    // the side faces at 0.01 would also pass the limit of 0.001 and give six.
    EXPECT_EQ(small->size(), 2u);
}

TEST(BrushPolygons, ScaleErrorTexts) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float scale;
        const char* text;
    } cases[] = {{0.0f, "0"}, {-1.0f, "-1"}, {std::numeric_limits<float>::quiet_NaN(), "NaN"}, {inf, "inf"},
                 {-inf, "-inf"}, {-0.5f, "-0.5"}};
    for (const auto& c : cases) {
        auto r = geometry::build_brushes({cube({0, 0, 0}, {8, 8, 8})}, c.scale, 0.0001f);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), std::string("scale must be finite and greater than zero, got ") + c.text);
    }
    // The text is built without checking the value, so a valid scale gets the same wording.
    EXPECT_EQ(make_scale_error(0.5f).message(), "scale must be finite and greater than zero, got 0.5");
    // The smallest positive float is still greater than zero, and an empty brush list is no error.
    EXPECT_TRUE(geometry::build_brushes({}, std::numeric_limits<float>::denorm_min(), 0.0f));
}

TEST(BrushPolygons, FarFromOriginStillCorrect) {
    auto faces = geometry::build_brushes({cube({10000, -9000, 5000}, {10064, -8936, 5032})}, 1.0f, 0.0001f);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 6u);
    for (const auto& f : *faces) {
        // Corners must be exact, with no tolerance: whole numbers of this size fit a float, so a
        // difference means precision was lost on the way.
        for (const Vec3& p : f.points) {
            EXPECT_TRUE(p.x == 10000 || p.x == 10064);
            EXPECT_TRUE(p.y == -9000 || p.y == -8936);
            EXPECT_TRUE(p.z == 5000 || p.z == 5032);
        }
    }
}

TEST(BrushPolygons, SamePlaneTwiceGivesSamePolygon) {
    std::vector<PointNormal> records = {
        {{0, 0, 0}, {1, 0, 0}}, {{8, 0, 0}, {-1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}, {{0, 8, 0}, {0, -1, 0}},
        {{0, 0, 0}, {0, 0, 1}}, {{0, 0, 8}, {0, 0, -1}}, {{3, 3, 8}, {0, 0, -1}},
    };
    // There is one polygon per record, in record order. The last record repeats the z = 8 plane
    // through another point, and neither copy may clip the other away.
    auto polys = geometry::brush_polygons(records);
    ASSERT_EQ(polys.size(), 7u);
    EXPECT_EQ(polys[5].size(), 4u);
    EXPECT_EQ(polys[5], polys[6]);
    auto few = geometry::brush_polygons({records[0], records[1], records[2]});
    for (const auto& p : few) EXPECT_TRUE(p.empty());
}

TEST(TextureNames, InternIsExactAndCaseSensitive) {
    TextureNames names;
    EXPECT_EQ(names.intern("wall"), 0u);
    EXPECT_EQ(names.intern("floor"), 1u);
    // A known name gives back its first index and adds no entry, which is why three names remain
    // after four calls.
    EXPECT_EQ(names.intern("wall"), 0u);
    EXPECT_EQ(names.intern("Wall"), 2u);
    EXPECT_EQ(names.names.size(), 3u);
}

}  // namespace
}  // namespace tandrel
