/*
 * Checks how planes are turned to one orientation, rounded to keys, shared in a PlaneSet and
 * compared as surfaces. Interning a plane turns the caller's copy in place, then looks up its key
 * and returns an index with a flag that says whether it was turned. Planes with equal keys share
 * the entry stored first, so the order of the intern calls decides which values remain. Signed
 * zeros and NaN are part of the expected results.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/plane.hpp>
#include <tandrel-geometry/records.hpp>
#include <tandrel-geometry/split.hpp>
#include <tandrel-geometry/tree.hpp>

namespace tandrel {
namespace {

// Ordinary comparison treats -0.0f and 0.0f as equal and NaN as unequal to itself; comparing bits
// tells the zeros apart.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(PlaneSet, FlipMakesCanonicalAndSharesIndex) {
    PlaneSet set;
    GeometryPlane up{{0, 0, 1}, 64};
    GeometryPlane down{{0, 0, -1}, -64};
    auto a = set.intern(up);
    auto b = set.intern(down);
    EXPECT_EQ(a.index, 0u);
    EXPECT_FALSE(a.flipped);
    EXPECT_EQ(b.index, 0u);
    EXPECT_TRUE(b.flipped);
    // Turning the plane negates every component, so the zeros in x and y become negative zeros.
    EXPECT_TRUE(same_bits(down.normal.x, -0.0f));
    EXPECT_TRUE(same_bits(down.normal.y, -0.0f));
    EXPECT_EQ(down.normal.z, 1.0f);
    EXPECT_EQ(down.dist, 64.0f);
    EXPECT_EQ(set.size(), 1u);
}

struct CanonCase {
    GeometryPlane in;
    bool flipped;
    GeometryPlane out;
};

TEST(PlaneSet, CanonicalOrientationTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first component that is not nearly zero decides. An x of 0.0001 is passed over, so z =
    // -1 turns the plane, while 0.0002 counts as positive and keeps it. A zero normal has nothing
    // to decide by and stays.
    const CanonCase cases[] = {
        {{{0.0001f, 0, -1}, 5}, true, {{-0.0001f, -0.0f, 1}, -5}},
        {{{0.0002f, 0, -1}, 5}, false, {{0.0002f, 0, -1}, 5}},
        {{{-1, 0, 0}, 3}, true, {{1, -0.0f, -0.0f}, -3}},
        {{{0, -1, 0}, 3}, true, {{-0.0f, 1, -0.0f}, -3}},
        {{{0, 0, 0}, 3}, false, {{0, 0, 0}, 3}},
        // A NaN in x passes the decision on; a NaN in z leaves the plane as it is.
        {{{nan, -1, 0}, 2}, true, {{-nan, 1, -0.0f}, -2}},
        {{{0, 0, nan}, 2}, false, {{0, 0, nan}, 2}},
    };
    for (const auto& c : cases) {
        GeometryPlane p = c.in;
        EXPECT_EQ(canonicalise(p), c.flipped);
        EXPECT_TRUE(same_bits(p.normal.y, c.out.normal.y)) << p.normal.y;
        EXPECT_TRUE(same_bits(p.normal.z, c.out.normal.z) || (std::isnan(p.normal.z) && std::isnan(c.out.normal.z)));
        EXPECT_TRUE(same_bits(p.dist, c.out.dist));
    }
}

TEST(PlaneSet, KeysTable) {
    // The distance key is the distance times 32, rounded with halves away from zero: 10.01 gives
    // 320.32 and so 320, 10.02 gives 320.64 and so 321, and 0.015625 gives 0.5 and so 1. Distances
    // beyond the integer range stop at its ends.
    struct Case {
        float dist;
        std::int64_t key;
    } cases[] = {
        {10.0f, 320}, {10.01f, 320}, {10.02f, 321}, {0.015625f, 1}, {-0.015625f, -1},
        {std::numeric_limits<float>::quiet_NaN(), 0}, {1e30f, std::numeric_limits<std::int64_t>::max()},
        {-1e30f, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plane_key({{0, 0, 1}, c.dist}).dist, c.key) << c.dist;
    }
    auto k = plane_key({{0.6f, 0.8f, 0}, 0});
    EXPECT_EQ(k.nx, 4915);  // 0.6 * 8192 = 4915.2
    EXPECT_EQ(k.ny, 6554);  // 6553.6
    EXPECT_EQ(k.nz, 0);
}

TEST(PlaneSet, NearDuplicatesKeepFirstStoredValues) {
    PlaneSet set;
    GeometryPlane a{{0, 0, 1}, 10.0f}, b{{0, 0, 1}, 10.01f}, c{{0, 0, 1}, 10.02f};
    EXPECT_EQ(set.intern(a).index, 0u);
    // Both distances have key 320, so b gets a's entry and the stored distance stays 10.0.
    EXPECT_EQ(set.intern(b).index, 0u);
    EXPECT_EQ(set.intern(c).index, 1u);
    EXPECT_EQ(set.at(0).dist, 10.0f);
    EXPECT_EQ(set.at(1).dist, 10.02f);
    GeometryPlane n{{0, 0, 1}, std::numeric_limits<float>::quiet_NaN()};
    GeometryPlane z{{0, 0, 1}, 0.0f};
    auto ni = set.intern(n).index;
    EXPECT_EQ(set.intern(z).index, ni);  // a NaN distance keys as 0
    EXPECT_THROW((void)set.at(99), mornet::InvariantError);
}

TEST(PlaneSet, SameSurfaceBothOrientations) {
    GeometryPlane p{{0, 0, 1}, 5};
    // A difference of 0.0005 is within the tolerance and 0.002 is not. The opposite orientation
    // matches only with the distance negated as well.
    EXPECT_TRUE(same_surface(p, {{0, 0, 1}, 5.0005f}));
    EXPECT_TRUE(same_surface(p, {{0, 0, -1}, -5.0005f}));
    EXPECT_FALSE(same_surface(p, {{0, 0, 1}, 5.002f}));
    EXPECT_FALSE(same_surface(p, {{0, 1, 0}, 5}));
}

}  // namespace
}  // namespace tandrel
