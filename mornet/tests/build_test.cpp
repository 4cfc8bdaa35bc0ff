/*
 * Checks the steps that turn polygons and tree records into BSP lumps, with small inputs whose
 * results can be worked out by hand. Polygon tests cut rectangles with split_polygons, or pass
 * point lists to faces and read back its vertices, edges, faces and texture infos. The tree test
 * hands node, leaf and clip records straight to tree_lumps and clipnodes, so it needs none of the
 * polygon steps. The tests share two helpers but no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mornet/build.hpp"
#include "mornet/invariant.hpp"

using namespace mornet;
using build::FacePolygon;
using build::Vec3;

namespace {

// A rectangle in the z = 0 plane from (x0, y0) to (x1, y1), clockwise seen from above.
FacePolygon rect(float x0, float y0, float x1, float y1, float scale = 1.0f) {
    // Dividing the axes by scale makes 480 map units at scale 2 span 240 texture units.
    FacePolygon p;
    p.s_axis = {1.0f / scale, 0, 0, 0};
    p.t_axis = {0, -1.0f / scale, 0, 0};
    p.points = {{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}};
    return p;
}

// Starts from an inverted range so the first ordinary point sets both ends. A NaN x fails both
// comparisons and leaves the range unchanged.
std::pair<float, float> span_x(const FacePolygon& p) {
    float lo = INFINITY, hi = -INFINITY;
    for (auto& q : p.points) {
        lo = std::min(lo, q[0]);
        hi = std::max(hi, q[0]);
    }
    return {lo, hi};
}

}  // namespace

TEST(SplitPolygons, CutsAlongTheAxisInStepsOfSizeLess16) {
    // 600 units along s at scale 1: pieces 0..224, 224..448, 448..600.
    auto pieces = build::split_polygons({rect(0, 0, 600, 100)}, 240);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(span_x(pieces[0]), std::make_pair(0.0f, 224.0f));
    EXPECT_EQ(span_x(pieces[1]), std::make_pair(224.0f, 448.0f));
    EXPECT_EQ(span_x(pieces[2]), std::make_pair(448.0f, 600.0f));
    for (auto& p : pieces) EXPECT_EQ(p.points.size(), 4u);
}

TEST(SplitPolygons, EdgeCases) {
    struct Case {
        const char* name;
        FacePolygon poly;
        std::size_t pieces;
    };
    FacePolygon zero_s = rect(0, 0, 1000, 10);
    // Only the offset 5 is left, so each point has the same s and the span is 0 despite 1000 units
    // in x.
    zero_s.s_axis = {0, 0, 0, 5};
    FacePolygon scaled = rect(0, 0, 480, 10, 2.0f);  // 240 texture units
    // 240 is the longest uncut span; 241 gives 0..224 and 224..241. 500 gives 0..224, 224..448 and
    // 448..500, so two axes make 3 x 3 = 9 pieces.
    const Case cases[] = {
        {"240 units is not cut", rect(0, 0, 240, 10), 1},
        {"241 units is cut once", rect(0, 0, 241, 10), 2},
        {"a zero s axis is not cut along s", zero_s, 1},
        {"texture scale 2 halves the span", scaled, 1},
        {"500 x 500 cuts into nine", rect(0, 0, 500, 500), 9},
    };
    for (const auto& c : cases) EXPECT_EQ(build::split_polygons({c.poly}, 240).size(), c.pieces) << c.name;

    auto two = build::split_polygons({rect(0, 0, 241, 10)}, 240);
    EXPECT_EQ(span_x(two[0]), std::make_pair(0.0f, 224.0f));
}

TEST(SplitPolygons, HugeCoordinatesEndWithoutHanging) {
    // At 1e10 a step of 224 no longer shows in single precision.
    auto pieces = build::split_polygons({rect(1e10f, 0, 1.0001e10f, 10)}, 240);
    // Floats near 1e10 are 1024 apart, so 1e10 + 224 rounds back to 1e10 and a cut there makes no
    // progress. The checks ask only for a return with at least one piece.
    EXPECT_GE(pieces.size(), 1u);
    auto nan = rect(0, 0, 600, 10);
    nan.points[0][0] = NAN;
    EXPECT_GE(build::split_polygons({nan}, 240).size(), 1u);
}

TEST(Faces, WeldingTolerances) {
    struct Case {
        const char* name;
        float a, b;
        std::size_t vertices;
    };
    // The shared corners give 2 vertices, so 3 means the offset corners welded and 4 means they
    // did not. The last pair is just 0.00002 apart and must weld even across two lookup cells.
    const Case cases[] = {
        {"0.0005 apart weld", 0.0f, 0.0005f, 3},
        {"0.002 apart stay apart", 0.0f, 0.002f, 4},
        {"either side of a cell boundary", 0.00097f, 0.00099f, 3},
    };
    for (const auto& c : cases) {
        // Two triangles sharing two corners; the third corner of the second is offset.
        FacePolygon t1, t2;
        t1.points = {{c.a, 0, 0}, {0, 10, 0}, {10, 0, 0}};
        t2.points = {{c.b, 0, 0}, {10, 0, 0}, {0, 10, 0}};
        auto tables = build::faces({t1, t2});
        EXPECT_EQ(tables.vertices.size(), c.vertices) << c.name;
    }
}

TEST(Faces, SharedEdgesAndCollapsedPolygons) {
    FacePolygon a, b;
    a.points = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}};
    b.points = {{10, 0, 0}, {10, 10, 0}, {20, 10, 0}, {20, 0, 0}};
    auto t = build::faces({a, b});
    ASSERT_EQ(t.faces.size(), 2u);
    // Edge 0 is a placeholder: a surface edge keeps its direction in its sign, and 0 has none.
    // Here a makes edges 1 to 4 and b adds three.
    EXPECT_EQ(t.edges[0], (bsp::Edge{0, 0}));
    EXPECT_EQ(t.edges.size(), 1u + 7u);  // the shared edge is stored once
    // a walks (10,10)->(10,0) forwards; b walks (10,0)->(10,10), the same edge backwards.
    EXPECT_EQ(t.surfedges[2], 3);
    EXPECT_EQ(t.surfedges[4], -3);
    EXPECT_EQ(t.faces[1].first_edge, 4u);
    EXPECT_EQ(t.faces[1].edge_count, 4u);
    EXPECT_EQ(t.faces[0].styles, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(t.faces[0].lightofs, -1);

    // A square whose last corner welds onto its first loses one edge.
    FacePolygon sq;
    sq.points = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {0.0001f, 0, 0}};
    auto s = build::faces({sq});
    ASSERT_EQ(s.faces.size(), 1u);
    EXPECT_EQ(s.faces[0].edge_count, 3u);

    // A triangle with two welded corners gets no face and its surface edges are taken back.
    FacePolygon tri, next;
    tri.points = {{0, 0, 0}, {0.0001f, 0, 0}, {5, 5, 0}};
    next.points = {{100, 0, 0}, {100, 10, 0}, {110, 0, 0}};
    auto r = build::faces({tri, next});
    ASSERT_EQ(r.faces.size(), 1u);
    // face_of is indexed by input polygon and gives the face number. The two differ once a polygon
    // is dropped: polygon 1 becomes face 0, and its surface edges start at 0.
    EXPECT_FALSE(r.face_of[0].has_value());
    EXPECT_EQ(r.face_of[1], 0u);
    EXPECT_EQ(r.faces[0].first_edge, 0u);
    EXPECT_EQ(r.surfedges.size(), 3u);
    FacePolygon two;
    two.points = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_TRUE(build::faces({two}).faces.empty());
}

TEST(Faces, TextureInfosAreSharedBySixtyFourths) {
    FacePolygon a = rect(0, 0, 10, 10), b = rect(20, 0, 30, 10), c = rect(40, 0, 50, 10), d = rect(60, 0, 70, 10);
    a.s_axis[3] = 1.0f;
    b.s_axis[3] = 1.0f + 1.0f / 256.0f;  // rounds to the same 1/64 step
    c.s_axis[3] = 1.0f + 1.0f / 32.0f;
    d.s_axis[3] = 1.0f;
    d.special = 1;
    auto t = build::faces({a, b, c, d});
    ASSERT_EQ(t.faces.size(), 4u);
    // In steps of 1/64 the offsets are 64, 64.25, 66 and 64, so a and b share an entry and c gets
    // its own. d has the axes of a, but its special value keeps it apart.
    EXPECT_EQ(t.texinfo.size(), 3u);
    EXPECT_EQ(t.faces[0].texinfo, t.faces[1].texinfo);
    EXPECT_EQ(t.texinfo[t.faces[1].texinfo].s_axis[3], 1.0f);  // the first polygon's exact axes
    EXPECT_NE(t.faces[2].texinfo, t.faces[0].texinfo);
    EXPECT_EQ(t.texinfo[t.faces[3].texinfo].flags, 1u);
}

TEST(TreeLumps, NodesLeavesAndClipNodes) {
    build::NodeRecord n;
    // The first reference is to node 1 and is stored as 1. The second is to leaf 3 and is stored
    // as -1 - 3 = -4, which keeps leaf 0 distinct from node 0.
    n.children = {build::ChildRef{0, 1}, build::ChildRef{1, 3}};
    n.plane = 7;
    n.first_face = 2;
    n.face_count = 5;
    build::LeafRecord l0, l1;
    l0.code = build::code::solid;
    l1.faces = {4, 2, 9};
    l1.code = build::code::water;
    build::LeafRecord l2;
    l2.faces = {1};
    auto t = build::tree_lumps({n}, {l0, l1, l2});
    ASSERT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].children, (std::array<std::int32_t, 2>{1, -4}));
    EXPECT_EQ(t.nodes[0].plane, 7);
    EXPECT_EQ(t.leafs[0].contents, bsp::contents_solid);
    EXPECT_EQ(t.leafs[1].contents, bsp::contents_water);
    // Leaf faces are appended in the order given, not sorted: l0 adds none, l1 fills 0..2 and l2
    // starts at 3.
    EXPECT_EQ(t.leafs[1].first_marksurface, 0u);
    EXPECT_EQ(t.leafs[2].first_marksurface, 3u);
    EXPECT_EQ(t.leafs[2].visofs, -1);
    EXPECT_EQ(t.marksurfaces, (std::vector<std::uint32_t>{4, 2, 9, 1}));

    bsp::Bsp level;
    t.install(level);
    EXPECT_EQ(level.nodes.size(), 1u);
    EXPECT_EQ(level.leafs.size(), 3u);
    EXPECT_EQ(level.marksurfaces.size(), 4u);

    build::ClipRecord c;
    c.plane = 3;
    // A first value of 1 ends the tree, and the second then picks -2 for solid or -1 for empty. A
    // first value of 0 stores the third as the next clip node, here 5.
    c.children = {build::ClipChild{1, 1, 0}, build::ClipChild{0, 0, 5}};
    build::ClipRecord o;
    o.children = {build::ClipChild{1, 0, 0}, build::ClipChild{1, 1, 0}};
    auto clips = build::clipnodes({c, o});
    EXPECT_EQ(clips[0].children, (std::array<std::int32_t, 2>{-2, 5}));
    EXPECT_EQ(clips[1].children, (std::array<std::int32_t, 2>{-1, -2}));

    build::NodeRecord huge;
    // Leaf 0x80000000 would need -1 - 2^31, one below the smallest 32-bit signed value, so it must
    // throw instead of wrapping.
    huge.children = {build::ChildRef{1, 0x80000000u}, build::ChildRef{1, 0}};
    EXPECT_THROW(build::tree_lumps({huge}, {}), InvariantError);
}
