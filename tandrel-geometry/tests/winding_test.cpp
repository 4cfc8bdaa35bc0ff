/*
 * Exercises the polygon type and the operations on it: storage, area, splitting and clipping by a
 * plane, cleaning, width and the large starting squares. The inputs are mostly axis-aligned shapes
 * whose results are exact in float, which is why many checks use plain equality. split returns up
 * to two optional pieces, while clip_front fills a caller's winding and tells by its result
 * whether that is usable.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <tandrel-geometry/winding.hpp>

namespace tandrel {
namespace {

// The side is twice half, so square_z(8) has an area of 256. The corners run counterclockwise seen
// from above.
Winding square_z(float half, float z = 0) { return {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}}; }

TEST(Winding, SmallVectorStaysInPlaceUpToSix) {
    Winding w;
    for (int i = 0; i < 6; ++i) w.push_back({float(i), 0, 0});
    EXPECT_FALSE(w.on_heap());
    w.push_back({6, 0, 0});
    EXPECT_TRUE(w.on_heap());
    Winding moved = std::move(w);
    ASSERT_EQ(moved.size(), 7u);
    EXPECT_EQ(moved[6].x, 6.0f);
    // Erasing from the copy moves the later points down by one. With six points left, index 6 is
    // one past the end, and at must throw there.
    Winding copy = moved;
    copy.erase(0);
    EXPECT_EQ(copy.size(), 6u);
    EXPECT_EQ(copy[0].x, 1.0f);
    EXPECT_THROW((void)copy.at(6), mornet::InvariantError);
}

TEST(Winding, Area) {
    EXPECT_EQ(winding::area(square_z(1)), 4.0f);
    EXPECT_EQ(winding::area(Winding{{0, 0, 0}, {1, 0, 0}}), 0.0f);
}

TEST(Winding, SplitCases) {
    const GeometryPlane z0{{0, 0, 1}, 0};
    // In the plane: a copy on each side.
    auto in = winding::split(square_z(8), z0);
    ASSERT_TRUE(in.front && in.back);
    EXPECT_EQ(*in.front, square_z(8));
    EXPECT_EQ(*in.back, square_z(8));
    // All in front, even a degenerate two-point list: a copy in front, none behind.
    Winding two{{0, 0, 5}, {1, 0, 5}};
    auto ahead = winding::split(two, z0);
    ASSERT_TRUE(ahead.front);
    EXPECT_EQ(ahead.front->size(), 2u);
    EXPECT_FALSE(ahead.back);
    // Some corners within 0.001 of the plane, others in front: the whole copy in front.
    Winding touching{{0, 0, 0.0005f}, {4, 0, 0.0005f}, {4, 4, 3}, {0, 4, 3}};
    auto t = winding::split(touching, z0);
    ASSERT_TRUE(t.front);
    EXPECT_EQ(t.front->size(), 4u);
    EXPECT_FALSE(t.back);
    // Straddling: two pieces sharing the two crossing points.
    const GeometryPlane x0{{1, 0, 0}, 0};
    // The 16 by 16 square is cut into two halves of 8 by 16, each with an area of 128.
    auto s = winding::split(square_z(8), x0);
    ASSERT_TRUE(s.front && s.back);
    EXPECT_EQ(s.front->size(), 4u);
    EXPECT_EQ(s.back->size(), 4u);
    EXPECT_EQ(winding::area(*s.front), 128.0f);
    int shared = 0;
    for (const Vec3& p : *s.front) {
        // The comparison is exact: both pieces must hold the very same crossing points, or
        // neighbouring pieces would no longer meet.
        for (const Vec3& q : *s.back) shared += p == q;
    }
    EXPECT_EQ(shared, 2);
    // A corner exactly on the plane goes to both pieces and makes no crossing point.
    Winding diamond{{0, -4, 0}, {4, 0, 0}, {0, 4, 0}, {-4, 0, 0}};
    auto d = winding::split(diamond, x0);
    ASSERT_TRUE(d.front && d.back);
    // Two of the four corners lie on x = 0 and go to both sides, so each piece is those two and
    // one corner of its own.
    EXPECT_EQ(d.front->size(), 3u);
    EXPECT_EQ(d.back->size(), 3u);
    // A sliver piece of area at most 0.001 is none.
    auto thin = winding::split(square_z(8), {{1, 0, 0}, 7.99995f});
    // The strip in front is 0.00005 wide and 16 long, an area of 0.0008.
    EXPECT_FALSE(thin.front);
    EXPECT_TRUE(thin.back);
}

TEST(Winding, SplitDropsPiecesOverFiveHundredTwelvePoints) {
    Winding many;
    const int n = 1100;
    for (int i = 0; i < n; ++i) {
        float a = 6.2831853f * float(i) / float(n);
        many.push_back({1000 * std::cos(a), 1000 * std::sin(a), 0});
    }
    // The line y = -300 leaves about 215 of the 360 degrees in front, some 657 of the 1100 points.
    // The roughly 443 behind stay under the limit, so only the front piece is lost.
    auto s = winding::split(many, {{0, 1, 0}, -300});  // the front piece keeps more than 512 points
    EXPECT_FALSE(s.front);
    EXPECT_TRUE(s.back);
}

TEST(Winding, ClipFront) {
    Winding out;
    const GeometryPlane z0{{0, 0, 1}, 0};
    Winding below = square_z(4, -1);
    EXPECT_FALSE(winding::clip_front(below.points(), z0, out));
    EXPECT_TRUE(out.empty());
    Winding above = square_z(4, 1);
    EXPECT_TRUE(winding::clip_front(above.points(), z0, out));
    EXPECT_EQ(out, above);
    Winding two{{0, 0, 1}, {1, 0, 1}};
    // The result is false although two points were written, so callers must go by the return value
    // and not by whether out is empty. The old contents of out are replaced, not added to.
    EXPECT_FALSE(winding::clip_front(two.points(), z0, out));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_TRUE(winding::clip_front(square_z(4).points(), {{1, 0, 0}, 0}, out));
    EXPECT_EQ(winding::area(out), 32.0f);
}

TEST(Winding, CleanCases) {
    // The closing point repeats the first one, so duplicates must also be found across the end of
    // the list.
    Winding sq{{0, 0, 0}, {0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}};
    winding::clean(sq);
    EXPECT_EQ(sq, (Winding{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}));
    Winding five{{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    winding::clean(five);
    EXPECT_EQ(five, (Winding{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}));
    // All three points lie on one line, but dropping the middle one would leave fewer than three,
    // so the list stays as it is.
    Winding tri{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    winding::clean(tri);
    EXPECT_EQ(tri.size(), 3u);
}

TEST(Winding, MinWidth) {
    EXPECT_EQ(winding::min_width(Winding{{0, 0, 0}, {10, 0, 0}, {10, 2, 0}, {0, 2, 0}}), 2.0f);
    // A triangle with sides this short gives 0, as does a list of fewer than three points.
    EXPECT_EQ(winding::min_width(Winding{{0, 0, 0}, {1e-8f, 0, 0}, {0, 1e-8f, 0}}), 0.0f);
    EXPECT_EQ(winding::min_width(Winding{{0, 0, 0}, {1, 0, 0}}), 0.0f);
}

TEST(Winding, Squares) {
    auto w = winding::for_plane({{0, 0, 1}, 5});
    EXPECT_EQ(w, (Winding{{16384, -16384, 5}, {-16384, -16384, 5}, {-16384, 16384, 5}, {16384, 16384, 5}}));
    // A zero normal has no direction to build a square from. All corners must then fall on the
    // origin instead of becoming NaN.
    auto zero = winding::for_plane({{0, 0, 0}, 5});
    for (const Vec3& p : zero) EXPECT_EQ(p, (Vec3{0, 0, 0}));
    // The plane z = 2 misses the box, whose top is at 1, and still gets a square. Half the
    // diagonal is the root of 3, about 1.73, hence the bound of 1.7.
    auto boxed = winding::for_plane_in_box({{0, 0, 1}, 2}, {-1, -1, -1}, {1, 1, 1});
    for (const Vec3& p : boxed) EXPECT_EQ(p.z, 2.0f);
    EXPECT_GT(std::fabs(boxed[0].x), 1.7f);  // half the diagonal: covers the box
}

}  // namespace
}  // namespace tandrel
