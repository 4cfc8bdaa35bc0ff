// The level queries on small hand-built levels.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "mornet/bsp.hpp"

using namespace mornet;
using bsp::Vec3;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends a polygon face (corners in order) on the given plane and returns its index.
std::uint32_t add_face(bsp::Bsp& b, const std::vector<Vec3>& corners, std::uint32_t plane, std::uint32_t side,
                       std::int32_t lightofs, std::uint32_t texinfo = 0) {
    bsp::BspFace f;
    f.plane = plane;
    f.side = side;
    f.first_edge = static_cast<std::uint32_t>(b.surfedges.size());
    f.edge_count = static_cast<std::uint32_t>(corners.size());
    f.texinfo = texinfo;
    f.lightofs = lightofs;
    f.styles = {0, 255, 255, 255};
    const auto base = static_cast<std::uint32_t>(b.vertices.size());
    for (auto& c : corners) b.vertices.push_back(c);
    for (std::uint32_t i = 0; i < corners.size(); ++i) {
        b.edges.push_back({base + i, base + (i + 1) % static_cast<std::uint32_t>(corners.size())});
        b.surfedges.push_back(static_cast<std::int32_t>(b.edges.size() - 1));
    }
    b.faces.push_back(f);
    return static_cast<std::uint32_t>(b.faces.size() - 1);
}

std::vector<Vec3> square(float z, float x0 = 0, float x1 = 64) {
    return {{x0, x0, z}, {x1, x0, z}, {x1, x1, z}, {x0, x1, z}};
}

// A level with one floor face (0..64 square at z = 0) lit by a 5x5 lightmap of gradients.
bsp::Bsp floor_level() {
    auto b = bsp::Bsp::create(false);
    b.planes.push_back({{0, 0, 1}, 0, 2});
    b.texinfo.push_back({{1, 0, 0, 0}, {0, 1, 0, 0}, 0, 0});
    b.edges.push_back({0, 0});
    add_face(b, square(0), 0, 0, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) b.lighting.push_back(static_cast<std::uint8_t>(10 * x + 50 * y));
    return b;
}

bsp::SharedBytes i32_bytes(std::initializer_list<std::int32_t> v) {
    Bytes out;
    for (auto x : v)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i)));
    return out;
}

}  // namespace

TEST(LevelQueries, FaceWalk) {
    auto b = floor_level();
    const auto& f = b.faces[0];
    EXPECT_EQ(b.face_vertices(f), square(0));
    EXPECT_EQ(b.face_vertex_indices(f), (std::vector<std::uint32_t>{0, 1, 2, 3}));

    // A backwards surfedge takes the edge's second vertex.
    b.surfedges[1] = -b.surfedges[1];
    EXPECT_EQ(b.face_vertex_indices(f), (std::vector<std::uint32_t>{0, 2, 2, 3}));

    bsp::BspFace past = f;
    past.first_edge = 2;
    EXPECT_EQ(b.face_vertex_indices(past).size(), 2u);  // runs past the surfedge list
    past.first_edge = 0xFFFFFFFFu;
    EXPECT_TRUE(b.face_vertex_indices(past).empty());  // sum overflow ends the walk
    bsp::BspFace none = f;
    none.edge_count = 0;
    EXPECT_TRUE(b.face_vertices(none).empty());
    EXPECT_EQ(b.lightmap_extents(none, 16), (bsp::LightmapExtents{{0, 0}, {0, 0}, 16}));

    // A vertex out of range ends the positions but not the index list.
    b.edges[3][0] = 99;
    EXPECT_EQ(b.face_vertices(f).size(), 2u);
    EXPECT_EQ(b.face_vertex_indices(f), (std::vector<std::uint32_t>{0, 2, 99, 3}));
    b.surfedges[0] = std::numeric_limits<std::int32_t>::min();
    EXPECT_TRUE(b.face_vertex_indices(f).empty());
}

TEST(LevelQueries, StyleCount) {
    bsp::BspFace f;
    for (auto [styles, n] : std::vector<std::pair<std::array<std::uint8_t, 4>, std::uint32_t>>{
             {{255, 0, 0, 0}, 0}, {{0, 255, 1, 1}, 1}, {{0, 1, 2, 255}, 3}, {{0, 1, 2, 3}, 4}}) {
        f.styles = styles;
        EXPECT_EQ(f.style_count(), n);
    }
}

TEST(LevelQueries, Extents) {
    auto b = floor_level();
    struct Case {
        const char* name;
        std::vector<Vec3> corners;
        std::array<float, 4> s_axis;
        std::int32_t luxel;
        bsp::LightmapExtents want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {"floor", square(0), {1, 0, 0, 0}, 16, {{0, 0}, {64, 64}, 16}},
        {"luxel 8", square(0), {1, 0, 0, 0}, 8, {{0, 0}, {64, 64}, 8}},
        {"luxel 0 counts as 1", square(0), {1, 0, 0, 0}, 0, {{0, 0}, {64, 64}, 1}},
        {"fractions", square(0, 1.5f, 30), {1, 0, 0, 0}, 16, {{0, 0}, {32, 32}, 16}},
        {"negative", square(0, -17, 3), {1, 0, 0, 0}, 16, {{-32, -32}, {48, 48}, 16}},
        {"offset", square(0), {1, 0, 0, 8}, 16, {{0, 0}, {80, 64}, 16}},
        {"NaN axis keeps zeros", square(0), {nan, 0, 0, 0}, 16, {{0, 0}, {0, 64}, 16}},
        {"overflow keeps zeros", square(0), {1e30f, 0, 0, 0}, 16, {{0, 0}, {0, 64}, 16}},
        {"saturated at the limit", square(0), {1e9f, 0, 0, 0}, 1, {{0, 0}, {2147483647, 64}, 1}},
        {"saturated past the limit", square(0, 64, 128), {-1e9f, 0, 0, 0}, 2, {{0, 64}, {0, 64}, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto level = floor_level();
        level.vertices = c.corners;
        level.texinfo[0].s_axis = c.s_axis;
        EXPECT_EQ(level.lightmap_extents(level.faces[0], c.luxel), c.want);
    }
    auto bad = b.faces[0];
    bad.texinfo = 5;
    EXPECT_EQ(b.lightmap_extents(bad, 4), (bsp::LightmapExtents{{0, 0}, {0, 0}, 4}));
    EXPECT_EQ(b.face_extents(0), (bsp::LightmapExtents{{0, 0}, {64, 64}, 16}));
    EXPECT_EQ(b.face_extents(7), (bsp::LightmapExtents{{0, 0}, {0, 0}, 16}));
}

TEST(LevelQueries, ExtentsRoundInSinglePrecision) {
    // s = 0.1 x 160 computed in double is 16.000000238..., which rounds to 16.0f: no extra luxel.
    auto b = floor_level();
    b.vertices = {{0, 0, 0}, {160, 0, 0}, {160, 16, 0}};
    b.faces[0].edge_count = 3;
    b.edges = {{0, 0}, {0, 1}, {1, 2}, {2, 0}};
    b.surfedges = {1, 2, 3};
    b.texinfo[0].s_axis = {0.1f, 0, 0, 0};
    EXPECT_EQ(b.lightmap_extents(b.faces[0], 16).extents[0], 16);
}

TEST(LevelQueries, LightmapSize) {
    struct Case {
        bsp::LightmapExtents e;
        std::array<std::uint32_t, 2> want;
    };
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::vector<Case> cases{
        {{{0, 0}, {64, 64}, 16}, {5, 5}},  {{{0, 0}, {64, 0}, 0}, {65, 1}},   {{{0, 0}, {-32, 15}, 16}, {0, 1}},
        {{{0, 0}, {max, 16}, 1}, {0, 17}}, {{{0, 0}, {max, 0}, 2}, {1073741824, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.size(), c.want);
    EXPECT_EQ((bsp::LightmapExtents{{0, 0}, {64, 32}, 16}.luxel_count()), 15u);
    auto coords = bsp::LightmapExtents{{-32, 16}, {64, 64}, 16}.luxel_coords(8, 24);
    EXPECT_EQ(coords, (std::array<float, 2>{2.5f, 0.5f}));
    EXPECT_EQ((bsp::LightmapExtents{{0, 0}, {0, 0}, 0}.luxel_coords(3, 4)), (std::array<float, 2>{3, 4}));
}

TEST(LevelQueries, LuxelSizeAndOffsets) {
    auto b = floor_level();
    for (int i = 0; i < 4; ++i) add_face(b, square(0), 0, 0, 100 + i);
    EXPECT_EQ(b.luxel_size(0), 16);
    EXPECT_TRUE(b.lmshift().empty());
    b.set_bspx_lump("LMSHIFT", Bytes{4, 0, 16, 17});
    EXPECT_EQ(b.luxel_size(0), 16);
    EXPECT_EQ(b.luxel_size(1), 1);
    EXPECT_EQ(b.luxel_size(2), 65536);
    EXPECT_EQ(b.luxel_size(3), 16);
    EXPECT_EQ(b.luxel_size(4), 16);  // beyond the lump
    EXPECT_EQ(b.lmshift().size(), 4u);
    EXPECT_EQ(b.face_extents(1).luxel_size, 1);
    b.set_bspx_lump("lmshift", Bytes{0, 0, 0, 0, 0});  // names are case-sensitive
    EXPECT_EQ(b.luxel_size(0), 16);

    EXPECT_EQ(b.face_lightofs(2), 101);
    EXPECT_EQ(b.face_lightofs(5), -1);
    b.set_lmoffset(std::vector<std::int32_t>{7, 8, 9});  // stored unchanged, but ignored
    ASSERT_NE(b.find_bspx_lump("LMOFFSET"), nullptr);
    EXPECT_EQ(b.find_bspx_lump("LMOFFSET")->data.size(), 12u);
    EXPECT_EQ(b.face_lightofs(2), 101);
    // A second LMOFFSET of the right length is ignored too: only the first counts.
    b.bspx.push_back({"LMOFFSET", i32_bytes({1, 2, 3, 4, 5})});
    EXPECT_EQ(b.face_lightofs(2), 101);
    b.set_lmoffset(std::vector<std::int32_t>{10, 20, -1, 40, 50});
    EXPECT_EQ(b.face_lightofs(1), 20);
    EXPECT_EQ(b.face_lightofs(2), -1);
    EXPECT_FALSE(b.face_has_lightmap(2));
    EXPECT_TRUE(b.face_has_lightmap(1));
    EXPECT_FALSE(b.face_has_lightmap(9));
    b.faces[1].styles[0] = 255;
    EXPECT_FALSE(b.face_has_lightmap(1));
    b.set_lmoffset({});
    EXPECT_EQ(b.face_lightofs(1), 2);  // the second LMOFFSET of five entries now counts
    b.set_lmoffset({});
    EXPECT_EQ(b.find_bspx_lump("LMOFFSET"), nullptr);
    EXPECT_EQ(b.face_lightofs(1), 100);
}

TEST(LevelQueries, TakeLump) {
    std::vector<bsp::BspxLump> lumps{{"A", Bytes{1}}, {"B", Bytes{2}}, {"A", Bytes{3}}, {"C", Bytes{4}}};
    auto a = bspx::take_lump(lumps, "A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->to_vector(), Bytes{1});
    ASSERT_EQ(lumps.size(), 3u);
    EXPECT_EQ(lumps[0].name, "B");
    EXPECT_EQ(lumps[1].name, "A");
    EXPECT_EQ(lumps[2].name, "C");
    EXPECT_FALSE(bspx::take_lump(lumps, "Z"));
}

TEST(LevelQueries, VisRowBytes) {
    bsp::Bsp b;
    EXPECT_EQ(b.vis_row_bytes(), 0u);
    b.leafs.resize(9);
    EXPECT_EQ(b.vis_row_bytes(), 1u);
    b.leafs.resize(10);
    EXPECT_EQ(b.vis_row_bytes(), 2u);
    b.models.resize(1);
    for (auto [v, want] : std::vector<std::pair<std::int32_t, std::uint64_t>>{{8, 1}, {9, 2}, {0, 0}, {-5, 0}, {1, 1}}) {
        b.models[0].visleafs = v;
        EXPECT_EQ(b.vis_row_bytes(), want) << v;
    }
}

// ---- point in solid ----

namespace {

// The plain walk, without remembering anything.
bool plain_in_solid(const bsp::Bsp& b, std::int32_t node, const Vec3& p, int depth = 0) {
    while (true) {
        if (node < 0) {
            auto leaf = static_cast<std::uint32_t>(~node);
            return leaf < b.leafs.size() && (b.leafs[leaf].contents == -2 || b.leafs[leaf].contents == -6);
        }
        if (static_cast<std::size_t>(node) >= b.nodes.size()) return false;
        const auto& n = b.nodes[node];
        if (n.plane < 0 || static_cast<std::size_t>(n.plane) >= b.planes.size()) return false;
        if (depth >= 128) return false;
        const auto& pl = b.planes[n.plane];
        const float d = (pl.normal[0] * p[0] + pl.normal[1] * p[1]) + pl.normal[2] * p[2] - pl.distance;
        if (d > 0.1f) node = n.children[0];
        else if (d < -0.1f) node = n.children[1];
        else {
            if (plain_in_solid(b, n.children[0], p, depth + 1)) return true;
            node = n.children[1];
        }
        ++depth;
    }
}

}  // namespace

TEST(LevelQueries, PointInSolidBasics) {
    // Node 0 splits on x = 0: front (x > 0) is leaf 1 (solid), back is node 1 splitting on y = 0:
    // front leaf 0 (empty), back leaf 2 (sky).
    bsp::Bsp b;
    b.planes = {{{1, 0, 0}, 0, 0}, {{0, 1, 0}, 0, 1}};
    b.nodes = {bsp::BspNode{0, {-2, 1}}, bsp::BspNode{1, {-1, -3}}};
    b.leafs = {bsp::BspLeaf{-1}, bsp::BspLeaf{-2}, bsp::BspLeaf{-6}};
    struct Case {
        Vec3 p;
        bool want;
    };
    for (auto c : std::vector<Case>{{{5, 5, 0}, true},
                                    {{-5, 5, 0}, false},
                                    {{-5, -5, 0}, true},
                                    {{0.05f, 5, 0}, true},  // on x = 0: the front side is solid
                                    {{-5, 0, 0}, true},     // on y = 0: the back side is sky
                                    {{-0.2f, 0.2f, 0}, false}})
        EXPECT_EQ(b.point_in_solid(0, c.p), c.want) << c.p[0] << " " << c.p[1];
    EXPECT_TRUE(b.point_in_solid(-2, {0, 0, 0}));  // starting at leaf 1
    EXPECT_FALSE(b.point_in_solid(-9, {0, 0, 0}));
    EXPECT_FALSE(b.point_in_solid(2, {0, 0, 0}));
    b.nodes[1].plane = 9;
    EXPECT_FALSE(b.point_in_solid(0, {-5, 5, 0}));
}

TEST(LevelQueries, PointInSolidDepthLimit) {
    // A chain of nodes all sending the point to the back, ending in a solid leaf.
    for (int length : {128, 129}) {
        bsp::Bsp b;
        b.planes = {{{1, 0, 0}, 0, 0}};
        b.leafs = {bsp::BspLeaf{-1}, bsp::BspLeaf{-2}};
        for (int i = 0; i < length; ++i)
            b.nodes.push_back(bsp::BspNode{0, {-1, i + 1 < length ? i + 1 : -2}});
        EXPECT_EQ(b.point_in_solid(0, {-5, 0, 0}), length <= 128) << length;
        EXPECT_EQ(b.point_in_solid(0, {0, 0, 0}), length <= 128) << length;  // on every plane
    }
}

TEST(LevelQueries, PointInSolidSharedNodesStayFast) {
    // 120 nodes, each leading to the next on both sides, the point on every plane: the plain
    // walk would take 2^120 steps.
    bsp::Bsp b;
    b.planes = {{{0, 0, 1}, 0, 0}};
    b.leafs = {bsp::BspLeaf{-1}, bsp::BspLeaf{-2}};
    const int n = 120;
    for (int i = 0; i < n; ++i) b.nodes.push_back(bsp::BspNode{0, {i + 1 < n ? i + 1 : -1, i + 1 < n ? i + 1 : -1}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.point_in_solid(0, {0, 0, 0}));
    b.nodes[n - 1].children[1] = -2;
    EXPECT_TRUE(b.point_in_solid(0, {0, 0, 0}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(LevelQueries, PointInSolidCycles) {
    // Node 0 lies under the point and leads back to itself in front: the walk goes down to the
    // depth limit, then takes the back child at every level.
    bsp::Bsp b;
    b.planes = {{{0, 0, 1}, 0, 0}};
    b.leafs = {bsp::BspLeaf{-1}, bsp::BspLeaf{-2}};
    b.nodes = {bsp::BspNode{0, {0, -2}}};
    EXPECT_TRUE(b.point_in_solid(0, {0, 0, 0}));
    EXPECT_FALSE(b.point_in_solid(0, {0, 0, 5}));  // in front: the cycle hits the depth limit
    b.nodes[0].children[1] = -1;
    EXPECT_FALSE(b.point_in_solid(0, {0, 0, 0}));
    // Two nodes on the plane pointing at each other on both sides, solid only at depth 128.
    b.nodes = {bsp::BspNode{0, {1, 1}}, bsp::BspNode{0, {0, 0}}};
    EXPECT_FALSE(b.point_in_solid(0, {0, 0, 0}));
}

TEST(LevelQueries, PointInSolidMatchesThePlainWalk) {
    // Random small graphs with shared nodes and back edges, planes through the origin or not.
    std::mt19937 rng(1234);
    int solid = 0, checked = 0;
    for (int round = 0; round < 400; ++round) {
        bsp::Bsp b;
        const int planes = 1 + static_cast<int>(rng() % 3), nodes = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < planes; ++i)
            b.planes.push_back({{static_cast<float>(rng() % 2), static_cast<float>(rng() % 2), 1},
                                static_cast<float>(rng() % 3) - 1.0f, 0});
        const int leaves = 4;
        for (int i = 0; i < leaves; ++i) b.leafs.push_back(bsp::BspLeaf{rng() % 4 == 0 ? -2 : -1});
        // Children lead to later nodes only (so the plain walk stays small), often to the same ones.
        auto child = [&](int i) -> std::int32_t {
            if (rng() % 3 == 0 || i + 1 >= nodes) return ~static_cast<std::int32_t>(rng() % (leaves + 1));
            return i + 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(nodes - i));
        };
        for (int i = 0; i < nodes; ++i)
            b.nodes.push_back(bsp::BspNode{static_cast<std::int32_t>(rng() % (planes + 1)), {child(i), child(i)}});
        for (Vec3 p : {Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{1, 0, -1}, Vec3{0.5f, 0, 0}}) {
            const bool want = plain_in_solid(b, 0, p);
            EXPECT_EQ(b.point_in_solid(0, p), want) << "round " << round;
            solid += want;
            ++checked;
        }
    }
    EXPECT_GT(solid, checked / 10);
    EXPECT_LT(solid, checked - checked / 10);
}

// ---- luxels and light ----

TEST(LevelQueries, LuxelPosition) {
    auto b = floor_level();
    const auto ext = b.face_extents(0);
    EXPECT_EQ(b.luxel_position(b.faces[0], ext, 1, 2), (Vec3{16, 32, 0}));
    EXPECT_EQ(b.luxel_position(b.faces[0], ext, 0, 0), (Vec3{0, 0, 0}));
    // A sloped plane z = x (normal (-1, 0, 1) / sqrt 2, distance 0) under the same axes.
    const float r = 1.0f / std::sqrt(2.0f);
    b.planes.push_back({{-r, 0, r}, 0, 5});
    auto sloped = b.faces[0];
    sloped.plane = 1;
    auto p = b.luxel_position(sloped, ext, 2, 1);
    ASSERT_TRUE(p);
    EXPECT_NEAR((*p)[0], 32, 1e-4);
    EXPECT_NEAR((*p)[1], 16, 1e-4);
    EXPECT_NEAR((*p)[2], 32, 1e-4);
    // The texture axes lie in a vertical plane parallel to the face plane's normal: no point.
    b.planes.push_back({{1, 0, 0}, 0, 0});
    auto wall = b.faces[0];
    wall.plane = 2;
    EXPECT_FALSE(b.luxel_position(wall, ext, 0, 0));
    wall.plane = 99;
    EXPECT_FALSE(b.luxel_position(wall, ext, 0, 0));
    wall.plane = 0;
    wall.texinfo = 99;
    EXPECT_FALSE(b.luxel_position(wall, ext, 0, 0));
}

TEST(LevelQueries, TraceDown) {
    auto b = floor_level();
    auto hit = b.trace_down({32, 32, 10}, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->face, 0u);
    EXPECT_EQ(hit->point, (Vec3{32, 32, 0}));
    EXPECT_FALSE(b.trace_down({100, 32, 10}, 100));  // outside the polygon
    EXPECT_FALSE(b.trace_down({32, 32, 10}, 5));     // too short
    EXPECT_FALSE(b.trace_down({32, 32, -1}, 100));   // below the floor

    // A higher floor that faces down through side 1 of a downward plane wins as the nearer hit.
    b.planes.push_back({{0, 0, -1}, -4, 2});
    add_face(b, square(4), 1, 1, 0);
    hit = b.trace_down({32, 32, 10}, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->face, 1u);
    EXPECT_EQ(hit->point[2], 4.0f);
    // Unlit faces take no part.
    b.faces[1].lightofs = -1;
    EXPECT_EQ(b.trace_down({32, 32, 10}, 100)->face, 0u);
    b.faces[1].lightofs = 0;
    b.faces[1].styles[0] = 255;
    EXPECT_EQ(b.trace_down({32, 32, 10}, 100)->face, 0u);

    // A vertical face is never hit.
    auto w = floor_level();
    w.planes[0] = {{0, 0.05f, 0.0998f}, 0, 0};
    w.faces[0].plane = 0;
    EXPECT_FALSE(w.trace_down({32, 32, 10}, 100));
    // Equal parameters: the earlier face stays.
    auto twice = floor_level();
    add_face(twice, square(0), 0, 0, 0);
    EXPECT_EQ(twice.trace_down({32, 32, 10}, 100)->face, 0u);
}

TEST(LevelQueries, SampleLightmap) {
    auto b = floor_level();
    // Luxel (x, y) holds 10x + 50y; at texture (24, 40) the luxel coords are (1.5, 2.5).
    auto s = b.sample_lightmap(0, {24, 40, 0});
    ASSERT_TRUE(s);
    const float want = (10 * 1.5f + 50 * 2.5f) / 255.0f;
    EXPECT_NEAR((*s)[0], want, 1e-6);
    EXPECT_EQ((*s)[0], (*s)[2]);
    // Clamped to the lightmap: beyond the far corner reads the last luxel.
    EXPECT_NEAR((*b.sample_lightmap(0, {500, 500, 0}))[0], (40 + 200) / 255.0f, 1e-6);
    EXPECT_EQ((*b.sample_lightmap(0, {-50, -50, 0}))[0], 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ((*b.sample_lightmap(0, {nan, 0, 0}))[0], 0.0f);

    // RGB data: three bytes per lighting byte.
    Bytes rgb;
    for (auto v : b.lighting) rgb.insert(rgb.end(), {v, static_cast<std::uint8_t>(255 - v), 0});
    auto c = b.sample_lightmap(0, {24, 40, 0}, std::span<const std::uint8_t>(rgb));
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0], want, 1e-6);
    EXPECT_NEAR((*c)[1], 1.0f - want, 1e-6);
    EXPECT_EQ((*c)[2], 0.0f);
    rgb.resize(rgb.size() - 1);
    EXPECT_FALSE(b.sample_lightmap(0, {60, 60, 0}, std::span<const std::uint8_t>(rgb)));

    // LMSHIFT does not change the sampling size.
    b.set_bspx_lump("LMSHIFT", Bytes{3});
    EXPECT_NEAR((*b.sample_lightmap(0, {24, 40, 0}))[0], want, 1e-6);

    b.lighting.resize(20);
    EXPECT_FALSE(b.sample_lightmap(0, {60, 60, 0}));
    EXPECT_TRUE(b.sample_lightmap(0, {0, 0, 0}));
    EXPECT_FALSE(b.sample_lightmap(1, {0, 0, 0}));
    b.faces[0].texinfo = 3;
    EXPECT_FALSE(b.sample_lightmap(0, {0, 0, 0}));
}

TEST(LevelQueries, LightAt) {
    // A black floor at z = 0 and a lit ledge at z = 20.
    auto b = floor_level();
    std::fill(b.lighting.begin(), b.lighting.end(), 0);
    b.planes.push_back({{0, 0, 1}, 20, 2});
    add_face(b, square(20), 1, 0, 25);
    b.lighting.resize(50, 255);
    const Vec3 p{32, 32, 10};
    EXPECT_EQ(b.light_at(p, 100, 0), (Vec3{0, 0, 0}));
    EXPECT_EQ(b.light_at(p, 100, 20), (Vec3{1, 1, 1}));
    EXPECT_EQ(b.light_at({32, 32, 30}, 100, 0), (Vec3{1, 1, 1}));
    EXPECT_FALSE(b.light_at({200, 200, 10}, 100, 20));
    // The raised trace misses: the black sample stands.
    EXPECT_EQ(b.light_at(p, 100, 500), (Vec3{0, 0, 0}));
}

TEST(LevelQueries, LightmapSpans) {
    auto b = floor_level();
    add_face(b, square(0), 0, 0, -1);  // unlit, but given an LMOFFSET entry
    add_face(b, square(0), 0, 0, 40);
    b.faces[2].styles = {0, 1, 255, 255};
    add_face(b, square(0), 0, 0, 90);
    b.faces[3].styles[0] = 255;  // no styles: no span
    b.set_bspx_lump("LMSHIFT", Bytes{4, 3, 3, 3});
    b.set_lmoffset(std::vector<std::int32_t>{0, 200, 500, 900});
    auto spans = b.lightmap_spans();
    ASSERT_EQ(spans.size(), 4u);
    // Face 0: both offsets 0, one span at its own luxel size (16): 5x5.
    EXPECT_EQ(spans[0], (bsp::LightmapSpan{0, 0, 5, 5, 1}));
    // Face 1: only the LMOFFSET span at luxel size 8: 9x9.
    EXPECT_EQ(spans[1], (bsp::LightmapSpan{1, 200, 9, 9, 1}));
    // Face 2: its own offset at size 16, then the LMOFFSET one at size 8, two styles each.
    EXPECT_EQ(spans[2], (bsp::LightmapSpan{2, 40, 5, 5, 2}));
    EXPECT_EQ(spans[3], (bsp::LightmapSpan{2, 500, 9, 9, 2}));
    EXPECT_EQ(bsp::lightmap_spans_end(spans), 500u + 81 * 2);
    EXPECT_EQ(bsp::lightmap_spans_end({}), 0u);
}

TEST(LevelQueries, CompactPlanes) {
    auto make = [] {
        bsp::Bsp b;
        for (int i = 0; i < 6; ++i) b.planes.push_back({{0, 0, 1}, static_cast<float>(i), 2});
        b.nodes = {bsp::BspNode{4}, bsp::BspNode{-3}};
        b.clipnodes = {bsp::ClipNode{1}, bsp::ClipNode{77}};
        b.faces.resize(2);
        b.faces[0].plane = 4;
        b.faces[1].plane = 1000;
        return b;
    };
    auto b = make();
    b.compact_planes();
    ASSERT_EQ(b.planes.size(), 2u);
    EXPECT_EQ(b.planes[0].distance, 1.0f);
    EXPECT_EQ(b.planes[1].distance, 4.0f);
    EXPECT_EQ(b.nodes[0].plane, 1);
    EXPECT_EQ(b.nodes[1].plane, -3);  // out of range: left as it is
    EXPECT_EQ(b.clipnodes[0].plane, 0);
    EXPECT_EQ(b.clipnodes[1].plane, 77);
    EXPECT_EQ(b.faces[0].plane, 1u);
    EXPECT_EQ(b.faces[1].plane, 1000u);

    auto all = make();
    all.planes.resize(5);
    all.nodes.push_back(bsp::BspNode{0});
    all.nodes.push_back(bsp::BspNode{2});
    all.faces[1].plane = 3;
    auto before = all;
    all.compact_planes();
    EXPECT_EQ(all.planes, before.planes);
    EXPECT_EQ(all.nodes, before.nodes);
    EXPECT_EQ(all.faces, before.faces);
}
