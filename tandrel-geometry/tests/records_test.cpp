#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <limits>

#include <tandrel-geometry/records.hpp>

#include "tree_fixtures.hpp"

namespace tandrel {
namespace {

using fixtures::box;

TEST(BrushRecords, FromItem) {
    PlaneSet planes;
    auto b = tree::brush_from_item(box({0, 0, 0}, {8, 8, 8}), planes);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sides.size(), 6u);
    EXPECT_EQ(b->points.size(), 24u);  // each corner once per side polygon
    EXPECT_EQ(b->mins, (Vec3{0, 0, 0}));
    EXPECT_EQ(b->maxs, (Vec3{8, 8, 8}));
    EXPECT_EQ(planes.size(), 6u);
    // The x high side's plane was interned flipped.
    EXPECT_EQ(b->sides[0].front, 1);
    EXPECT_EQ(b->sides[1].front, 0);
    for (std::size_t s = 0; s < 6; ++s) {
        EXPECT_EQ(b->faces[s].size(), 12u);  // 4 own corners plus 2 from each of the 4 neighbours
        EXPECT_TRUE(b->side_visible(s));
        GeometryPlane in = inward_plane(planes, b->sides[s]);
        for (const Vec3& p : b->points) EXPECT_GE(in.distance(p), -ON_EPSILON);
    }
}

TEST(BrushRecords, CornerLimitAndDroppedItems) {
    PlaneSet planes;
    const float limit = std::bit_cast<float>(0x467D70A4u);
    ASSERT_EQ(limit, tree::CORNER_LIMIT);
    std::vector<PartitionItem> items = {
        box({0, 0, 0}, {8, 8, 8}),
        box({0, 0, 0}, {limit, 8, 8}),                          // corner at the limit
        box({0, 0, 0}, {std::nextafter(limit, 0.0f), 8, 8}),    // just inside
        box({0, 0, 0}, {8, 8, 8}, 0),                           // kind 0: not eligible
        box({0, 0, 0}, {8, 8, 8}),
    };
    items[4].planes.resize(3);                                  // too few planes: not eligible
    auto records = tree::prepare_brushes(items, planes, true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].item, 0u);
    EXPECT_EQ(records[1].item, 2u);
    // Items that do not become brushes intern nothing.
    EXPECT_EQ(planes.size(), 7u);
}

TEST(BrushRecords, BuriedFacePass) {
    std::vector<PartitionItem> items = {
        box({0, 0, 0}, {64, 64, 64}),                 // 0: big solid
        box({16, 16, 60}, {48, 48, 80}),              // 1: sunk into 0; its bottom face is inside 0
        box({100, 0, 0}, {132, 32, 32}),              // 2: its bottom face is inside two others together
        box({90, -10, -16}, {116, 40, 8}),            // 3
        box({116, -10, -16}, {140, 40, 8}),           // 4
        box({200, 0, 0}, {232, 32, 32}),              // 5: structural sunk into a detail brush
        box({190, -10, -16}, {240, 40, 8}, 1, 1),     // 6: detail
        box({300, 0, 0}, {332, 32, 32}, 1, 1),        // 7: detail sunk into a structural brush
        box({290, -10, -16}, {340, 40, 8}),           // 8
        box({400, 0, 0}, {432, 32, 32}, 3),           // 9: water: never hides, but is hidden
        box({390, -10, -16}, {440, 40, 8}),           // 10
        box({500, 0, 0}, {532, 32, 32}),              // 11: merely resting on 12: the face on its
        box({490, -10, -16}, {540, 40, 0}),           // 12  surface is not inside it, so it stays
    };
    PlaneSet planes;
    auto records = tree::prepare_brushes(items, planes, true);
    ASSERT_EQ(records.size(), items.size());
    auto bottom = [&](std::size_t b) { return records[b].side_visible(4); };
    EXPECT_FALSE(bottom(1));
    EXPECT_TRUE(records[1].faces[4].empty());
    EXPECT_TRUE(records[0].side_visible(5));   // 0's top is only partly covered
    EXPECT_FALSE(bottom(2));                   // covered by 3 and 4 together
    EXPECT_TRUE(bottom(5));                    // detail does not hide structural faces
    EXPECT_FALSE(bottom(7));                   // structural hides detail faces
    EXPECT_FALSE(bottom(9));
    EXPECT_TRUE(records[10].side_visible(5));  // partly covered by water, which hides nothing
    EXPECT_TRUE(bottom(11));
    for (const auto& r : records) EXPECT_EQ(r.side_flags.size(), r.sides.size());
    // Without the pass every side counts as visible and the flag lists are empty.
    PlaneSet fresh;
    auto plain = tree::prepare_brushes(items, fresh, false);
    for (const auto& r : plain) EXPECT_TRUE(r.side_flags.empty());
}

TEST(BrushRecords, GridRange) {
    std::vector<BrushRecord> none;
    BuriedGrid one = tree::buried_grid(none);
    EXPECT_EQ(one.cells, (std::array<std::int64_t, 3>{1, 1, 1}));
    PlaneSet planes;
    auto records = tree::prepare_brushes({box({0, 0, 0}, {1280, 64, 0.5f})}, planes, false);
    BuriedGrid g = tree::buried_grid(records);
    EXPECT_EQ(g.cell, 10.0f);
    EXPECT_EQ(g.cells, (std::array<std::int64_t, 3>{128, 7, 1}));
    auto r = tree::grid_range(g, {-1e30f, 15, std::numeric_limits<float>::quiet_NaN()}, {1e30f, 25, 0});
    EXPECT_EQ(r.low, (std::array<std::int64_t, 3>{0, 1, 0}));
    EXPECT_EQ(r.high, (std::array<std::int64_t, 3>{127, 2, 0}));
}

TEST(BrushRecords, OuterBoxWithoutBrushes) {
    auto sides = tree::outer_box({});
    ASSERT_EQ(sides.size(), 6u);
    const float lo = -8192.0f - 819.2f, hi = 8192.0f + 819.2f;
    EXPECT_EQ(sides[0].plane, (GeometryPlane{{1, 0, 0}, lo}));
    EXPECT_EQ(sides[1].plane.dist, -hi);
    for (const auto& s : sides) {
        EXPECT_EQ(s.winding.size(), 4u);
        EXPECT_EQ(s.outer, 1);
        EXPECT_EQ(s.source, NO_SOURCE);
        for (const Vec3& p : s.winding) {
            for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::fabs(p[a] - lo) < 0.01f || std::fabs(p[a] - hi) < 0.01f) << p[a];
        }
    }
}

}  // namespace
}  // namespace tandrel
