#include "tandrel-geometry/stitch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using tandrel::stitch::Point;
using tandrel::stitch::stitch_faces;
using Face = std::vector<Point>;

namespace {

Face square(float x0, float y0, float x1, float y1, float z = 0) {
    return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

}  // namespace

TEST(Stitch, UnusableToleranceReturnsCopies) {
    const std::vector<Face> faces = {square(0, 0, 10, 10), {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}};
    for (float t : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        auto r = stitch_faces(faces, t);
        ASSERT_EQ(r.entries.size(), 2u) << t;
        EXPECT_EQ(*r.entries[0], faces[0]) << t;
        EXPECT_EQ(*r.entries[1], faces[1]) << t;
        EXPECT_EQ(r.welded + r.inserted + r.stitched + r.degenerate + r.largest, 0u) << t;
    }
    EXPECT_TRUE(stitch_faces({}, 0.1f).entries.empty());
}

TEST(Stitch, WeldsWithinToleranceToFirstSeen) {
    struct Case {
        float gap;
        std::uint64_t welded;
    };
    for (Case c : {Case{0.05f, 1}, Case{0.15f, 0}}) {
        // Two triangles in parallel planes sharing one corner, given `gap` apart; the first face's corner is kept.
        const std::vector<Face> faces = {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
                                         {{0, 0, c.gap}, {0, -10, c.gap}, {-10, -10, c.gap}}};
        auto r = stitch_faces(faces, 0.1f);
        EXPECT_EQ(r.welded, c.welded) << c.gap;
        Point expected = c.welded ? Point{0, 0, 0} : Point{0, 0, c.gap};
        EXPECT_EQ((*r.entries[1])[0], expected) << c.gap;
        EXPECT_EQ(r.stitched, 0u);
    }
}

TEST(Stitch, NegativeZeroIsTheSameCorner) {
    const std::vector<Face> faces = {{{0, 0, -0.0f}, {10, 0, 0}, {0, 10, 0}}, {{0, 0, 0}, {0, -10, 0}, {10, -10, 0}}};
    auto r = stitch_faces(faces, 0.1f);
    EXPECT_EQ(r.welded, 0u);  // one distinct corner, nothing to weld
    // The first spelling met is the shared position.
    EXPECT_TRUE(std::signbit((*r.entries[0])[0][2]));
    EXPECT_TRUE(std::signbit((*r.entries[1])[0][2]));
}

TEST(Stitch, InsertsCornersLyingOnAnEdgeInOrder) {
    struct Case {
        const char* name;
        std::vector<Point> corners;  // lone corners of neighbouring triangles
        std::vector<Point> inserted; // what the big square's bottom edge gains, in order
    };
    const Case cases[] = {
        {"middle", {{5, 0.05f, 0}}, {{5, 0.05f, 0}}},
        {"near start", {{0.09f, 0.09f, 0}}, {}},
        {"just past the start", {{0.15f, 0.05f, 0}}, {{0.15f, 0.05f, 0}}},
        {"near end", {{9.91f, 0.09f, 0}}, {}},
        {"off the line", {{5, 0.2f, 0}}, {}},
        {"several, given out of order", {{7, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {{2, 0, 0}, {4, 0, 0}, {7, 0, 0}}},
    };
    for (const Case& c : cases) {
        // Each corner belongs to a triangle hanging below the square's plane.
        std::vector<Face> faces = {square(0, 0, 10, 10)};
        for (const Point& p : c.corners) faces.push_back({p, {p[0] + 1, p[1], -5}, {p[0] - 1, p[1], -5}});
        auto r = stitch_faces(faces, 0.1f);
        Face expected = {{0, 0, 0}};
        expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
        expected.insert(expected.end(), {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
        EXPECT_EQ(*r.entries[0], expected) << c.name;
        EXPECT_EQ(r.inserted, c.inserted.size()) << c.name;
        EXPECT_EQ(r.stitched, c.inserted.empty() ? 0u : 1u) << c.name;
        EXPECT_EQ(r.largest, expected.size()) << c.name;
    }
}

TEST(Stitch, DegenerateAndClosedFaces) {
    const std::vector<Face> faces = {
        {{0, 0, 0}, {0.01f, 0, 0}, {0.02f, 0.01f, 0}},         // welds to one point
        {{0, 0, 0}, {5, 0, 0}, {5, 0.05f, 0}, {0, 0.01f, 0}},  // welds to two points
        {{20, 0, 0}, {30, 0, 0}, {30, 10, 0}, {20, 0, 0}},    // closing repeat
    };
    auto r = stitch_faces(faces, 0.1f);
    EXPECT_FALSE(r.entries[0].has_value());
    EXPECT_FALSE(r.entries[1].has_value());
    EXPECT_EQ(r.degenerate, 2u);
    EXPECT_EQ(*r.entries[2], (Face{{20, 0, 0}, {30, 0, 0}, {30, 10, 0}}));
    EXPECT_EQ(r.largest, 3u);
}

TEST(Stitch, WeldOnlyFaceIsNewListButNotStitched) {
    const std::vector<Face> faces = {square(0, 0, 10, 10), {{10.04f, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10.04f, 10, 0}}};
    auto r = stitch_faces(faces, 0.1f);
    ASSERT_TRUE(r.entries[1].has_value());
    EXPECT_EQ(*r.entries[1], square(10, 0, 20, 10));
    EXPECT_EQ(r.welded, 2u);
    EXPECT_EQ(r.stitched, 0u);
    EXPECT_EQ(r.inserted, 0u);
}

// Two corners at the same parameter along one edge: the one in the lower coarse cell comes
// first, whichever was seen first, both when the edge's cells are walked and when the
// representatives are scanned instead.
TEST(Stitch, TieOrderIsTheSameForCellWalkAndScan) {
    for (int extra : {0, 200}) {
        std::vector<Face> faces = {square(0, 0, 1000, 1000),
                                   {{500, 0.09f, 0}, {501, 5, 0}, {499, 5, 0}},
                                   {{500, -0.09f, 0}, {501, -5, 0}, {499, -5, 0}}};
        // Far-away faces make the representatives outnumber the edge's cells.
        for (int i = 0; i < extra; ++i) {
            float x = 5000.0f + 100.0f * static_cast<float>(i);
            faces.push_back({{x, 5000, 0}, {x + 10, 5000, 0}, {x, 5010, 0}});
        }
        auto r = stitch_faces(faces, 0.1f);
        const Face& bottom = *r.entries[0];
        ASSERT_EQ(bottom.size(), 6u) << extra;
        EXPECT_EQ(bottom[1], (Point{500, -0.09f, 0})) << extra;
        EXPECT_EQ(bottom[2], (Point{500, 0.09f, 0})) << extra;
    }
}

// A long edge at huge coordinates covers more coarse cells than any grid could hold: the search
// must neither overflow the cell count nor walk the cells one by one.
TEST(Stitch, HugeEdgesStayCheap) {
    const float big = 1e18f;
    const std::vector<Face> faces = {{{-big, -big, -big}, {big, big, big}, {big, -big, big}},
                                     {{0, 0, 0}, {1, 0, 5}, {0, 1, 5}}};
    auto start = std::chrono::steady_clock::now();
    auto r = stitch_faces(faces, 0.1f);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(r.entries[0].has_value());
    EXPECT_EQ(r.entries[0]->size(), 4u);
    EXPECT_EQ((*r.entries[0])[1], (Point{0, 0, 0}));
}

TEST(Stitch, RepeatableBetweenRuns) {
    std::vector<Face> faces;
    for (int i = 0; i < 40; ++i) {
        float x = static_cast<float>(i % 8) * 16.0f, y = static_cast<float>(i / 8) * 16.0f;
        float s = (i % 3 == 0) ? 8.0f : 16.0f;
        faces.push_back(square(x, y, x + s, y + s, static_cast<float>(i % 2) * 0.03f));
    }
    auto a = stitch_faces(faces, 0.1f);
    auto b = stitch_faces(faces, 0.1f);
    EXPECT_EQ(a.entries, b.entries);
    EXPECT_EQ(a.inserted, b.inserted);
    EXPECT_GT(a.inserted, 0u);
}
