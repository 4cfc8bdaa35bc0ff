#include <gtest/gtest.h>

#include <cmath>

#include <tandrel-geometry/expand.hpp>

#include "tree_fixtures.hpp"

namespace tandrel {
namespace {

TEST(Expand, BoxGrowsWithoutBevels) {
    PartitionItem item = fixtures::box({0, 0, 0}, {64, 64, 16}, 1, 1);
    PartitionItem grown = geometry::expand_brush(item, PLAYER_HULL);
    ASSERT_EQ(grown.planes.size(), 6u);
    const float want[6] = {-16, -80, -16, -80, -32, -40};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(grown.planes[i].normal, item.planes[i].normal);
        EXPECT_EQ(grown.planes[i].dist, want[i]) << i;
    }
    EXPECT_EQ(grown.detail, 0);
    EXPECT_EQ(grown.kind, 1);
}

TEST(Expand, WedgeGetsItsBevel) {
    // A ramp: floor, four sides, and a slope from z 0 at x 0 to z 64 at x 160 replacing the top.
    PartitionItem wedge = fixtures::box({0, 0, 0}, {160, 64, 64}, 2);
    float inv = 1.0f / std::sqrt(64.0f * 64.0f + 160.0f * 160.0f);
    wedge.planes[5] = {{64 * inv, 0, -160 * inv}, 0};
    PartitionItem grown = geometry::expand_brush(wedge, PLAYER_HULL);
    ASSERT_GT(grown.planes.size(), 6u);
    auto moved = geometry::offset_planes(wedge.planes, PLAYER_HULL);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(grown.planes[i], moved[i]);
    // The moved slope and the moved x high side meet above the grown top (z 88): the z+ bound
    // becomes a bevel, at exactly -(hi z - min z).
    bool top = false;
    for (std::size_t i = 6; i < grown.planes.size(); ++i) {
        const auto& b = grown.planes[i];
        if (b.normal == Vec3{-0.0f, -0.0f, -1}) {
            top = true;
            EXPECT_EQ(b.dist, -(64.0f - -24.0f));
        }
    }
    EXPECT_TRUE(top);
    EXPECT_EQ(grown.kind, 2);
}

TEST(Expand, NoCornersKeepsMovedPlanesOnly) {
    PartitionItem item;
    item.kind = 1;
    item.planes = {{{1, 0, 0}, 0}, {{-1, 0, 0}, -8}, {{0, 1, 0}, 0}};
    auto out = geometry::expand_brushes({item, fixtures::box({0, 0, 0}, {8, 8, 8})}, LARGE_HULL);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].planes, geometry::offset_planes(item.planes, LARGE_HULL));
    EXPECT_EQ(out[1].planes.size(), 6u);
    EXPECT_EQ(out[1].planes[4].dist, -64.0f);
}

}  // namespace
}  // namespace tandrel
