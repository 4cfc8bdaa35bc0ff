#include <gtest/gtest.h>

#include "quarrow/assemble.hpp"
#include "quarrow/leaves.hpp"

using namespace quarrow::assemble;
using tandrel::NodeRef;
using tandrel::Vec3;

namespace {

tandrel::TreeLeaf leaf(std::uint8_t kind, Vec3 mins, Vec3 maxs) {
    tandrel::TreeLeaf l;
    l.kind = kind;
    l.mins = mins;
    l.maxs = maxs;
    return l;
}

std::uint32_t plane(tandrel::BspTree& t, Vec3 n, float d) {
    tandrel::GeometryPlane p{n, d};
    return t.planes.intern(p).index;
}

void portal(tandrel::BspTree& t, std::vector<Vec3> points, std::uint32_t a, std::uint32_t b, std::uint32_t p) {
    tandrel::Portal po;
    for (auto& v : points) po.winding.push_back(v);
    po.leaves = {a, b};
    po.plane = p;
    t.portals.push_back(po);
}

tandrel::BrushFace side(std::vector<Vec3> points, Vec3 normal) {
    tandrel::BrushFace s;
    s.points = std::move(points);
    s.normal = normal;
    return s;
}

}  // namespace

TEST(Leaves, NumbersAndCodes) {
    tandrel::BspTree t;
    for (std::uint8_t k : {0, 1, 2, 3, 3, 6, 7, 8, 0, 5}) t.leaves.push_back(leaf(k, {}, {}));
    const std::vector<std::uint8_t> open = {1, 1, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(number_leaves(t, open), (std::vector<std::uint32_t>{1, 0, 2, 3, 0, 4, 5, 6, 0, 7}));

    struct Case {
        std::uint8_t kind;
        std::vector<std::uint8_t> flags;
        std::uint8_t world, model;
    };
    const Case cases[] = {
        {0, {1}, 0, 0}, {0, {0}, 1, 1}, {0, {}, 0, 0}, {8, {1}, 0, 1}, {8, {0}, 1, 1}, {1, {1}, 1, 1},
        {2, {0}, 5, 5}, {3, {1}, 2, 0}, {3, {0}, 1, 0}, {3, {}, 2, 0}, {4, {1}, 3, 0}, {5, {0}, 1, 0},
        {5, {}, 4, 0},  {6, {1}, 1, 1}, {7, {1}, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world_leaf_code(c.kind, c.flags, 0), c.world) << int(c.kind);
        EXPECT_EQ(model_leaf_code(c.kind, c.flags, 0), c.model) << int(c.kind);
    }
    EXPECT_EQ(plane_type({1, 0, 0}), 0);
    EXPECT_EQ(plane_type({0, -1, 0}), 1);
    EXPECT_EQ(plane_type({0, 0, 1}), 2);
    EXPECT_EQ(plane_type({0.6f, 0.6f, 0.529f}), 3);
    EXPECT_EQ(plane_type({0.5f, 0.6f, 0.6f}), 4);
    EXPECT_EQ(plane_type({0.1f, 0.5f, 0.86f}), 5);
}

TEST(Leaves, BoundsFinishing) {
    auto b = finish_bounds({{-512, -512, -64}, {512, 512, 256}});
    EXPECT_EQ(b.mins, (Vec3{-511, -511, -63}));
    EXPECT_EQ(b.maxs, (Vec3{511, 511, 255}));
    auto c = finish_bounds({{10, 0.0005f, 0}, {10.6f, 4.9995f, 0}});
    EXPECT_NEAR(c.mins.x, 10.3f, 1e-5f);
    EXPECT_NEAR(c.maxs.x, 10.3f, 1e-5f);
    EXPECT_EQ(c.mins.y, 1.0f);
    EXPECT_EQ(c.maxs.y, 4.0f);
    EXPECT_EQ(c.mins.z, 0.0f);
}

// Two nodes on the plane z = 0 below a split at x = 0; floors of solid under open leaves.
TEST(Leaves, FacePlacementAndRecords) {
    tandrel::BspTree w;
    const auto px = plane(w, {1, 0, 0}, 0), pz = plane(w, {0, 0, 1}, 0), py = plane(w, {0, 1, 0}, 40);
    w.nodes.push_back({NodeRef::node(1), NodeRef::node(2), px, 0});
    w.nodes.push_back({NodeRef::leaf(0), NodeRef::leaf(1), pz, 0});
    w.nodes.push_back({NodeRef::leaf(2), NodeRef::leaf(3), pz, 0});
    w.leaves = {leaf(0, {0, -32, 0}, {32, 32, 32}), leaf(1, {0, -32, -32}, {32, 32, 0}),
                leaf(3, {-32, -32, 0}, {0, 32, 32}), leaf(1, {-32, -32, -32}, {0, 32, 0})};
    w.bounds = {-32, -32, -32, 32, 32, 32};
    w.root = NodeRef::node(0);
    // In portal order: a wall on a plane no node has, a floor in each half, a floor beyond both.
    portal(w, {{0, 40, -32}, {32, 40, -32}, {32, 40, 32}, {0, 40, 32}}, 0, 1, py);
    portal(w, {{0, -32, 0}, {32, -32, 0}, {32, 32, 0}, {0, 32, 0}}, 0, 1, pz);
    portal(w, {{-32, -32, 0}, {0, -32, 0}, {0, 32, 0}, {-32, 32, 0}}, 2, 3, pz);
    portal(w, {{100, -32, 0}, {132, -32, 0}, {132, 32, 0}, {100, 32, 0}}, 0, 1, pz);
    const std::vector<tandrel::BrushFace> sides = {
        side({{-64, -64, 0}, {200, -64, 0}, {200, 64, 0}, {-64, 64, 0}}, {0, 0, 1}),
        side({{-64, 40, -64}, {64, 40, -64}, {64, 40, 64}, {-64, 40, 64}}, {0, 1, 0}),
    };

    // A door: one solid leaf from x 10 to 10.6 and a water leaf.
    SubmodelBuild door;
    door.tree.nodes.push_back({NodeRef::leaf(0), NodeRef::leaf(1), plane(door.tree, {1, 0, 0}, 10.6f), 0});
    door.tree.leaves = {leaf(3, {10.6f, 0, 0}, {20, 5, 5}), leaf(1, {10, 0, 0}, {10.6f, 5, 5})};
    door.tree.bounds = {10, 0, 0, 20, 5, 5};
    door.tree.root = NodeRef::node(0);
    // A model tree with no solid leaf takes its tree's box.
    SubmodelBuild empty;
    empty.tree.leaves = {leaf(0, {0, 0, 0}, {1, 1, 1})};
    empty.tree.bounds = {-3, -3, -3, 3, 3, 3};

    AssembleInputs in;
    in.world = w;
    in.sides = &sides;
    in.open = {1, 0, 1, 0};
    in.models.push_back(std::move(door));
    in.models.push_back(std::move(empty));
    UntexturedTotals totals;
    in.untextured = &totals;
    auto [b, stats] = assemble(std::move(in));

    ASSERT_EQ(b.faces.size(), 4u);
    EXPECT_EQ(totals.count, 0u);
    // Node 1 holds the floor in its half and the one beyond both halves; node 2 its own floor;
    // the wall comes after all node faces and still counts for the world.
    EXPECT_EQ(b.nodes[0].face_count, 0u);
    EXPECT_EQ(b.nodes[1].first_face, 0u);
    EXPECT_EQ(b.nodes[1].face_count, 2u);
    EXPECT_EQ(b.nodes[2].first_face, 2u);
    EXPECT_EQ(b.nodes[2].face_count, 1u);
    EXPECT_EQ(b.models[0].face_count, 4);
    auto x_of = [&](std::uint32_t f) { return b.face_vertices(b.faces[f])[0][0]; };
    EXPECT_GE(x_of(0), 0.0f);
    EXPECT_GE(x_of(1), 100.0f);
    EXPECT_LE(x_of(2), 0.0f);
    EXPECT_EQ(b.planes[b.faces[3].plane].normal, (std::array<float, 3>{0, 1, 0}));

    // Solid leaves get no record; nodes point at leaf 0 for them.
    EXPECT_EQ(b.nodes[1].children, (std::array<std::int32_t, 2>{-2, -1}));
    EXPECT_EQ(b.nodes[2].children, (std::array<std::int32_t, 2>{-3, -1}));
    EXPECT_EQ(b.models[0].visleafs, 2);
    EXPECT_EQ(b.leafs[2].contents, mornet::bsp::contents_water);
    EXPECT_EQ(b.leafs[1].marksurface_count, 3u);  // both floors of leaf 0 and the wall
    EXPECT_EQ(b.leafs[2].marksurface_count, 1u);

    // The door: its leaves appended with brush model codes, water as empty space.
    EXPECT_EQ(b.leafs.size(), 3u + 2u + 1u);
    EXPECT_EQ(b.leafs[3].contents, mornet::bsp::contents_empty);
    EXPECT_EQ(b.leafs[4].contents, mornet::bsp::contents_solid);
    EXPECT_EQ(b.models[1].head_nodes[0], 3);
    EXPECT_NEAR(b.models[1].mins[0], 10.3f, 1e-5f);
    EXPECT_NEAR(b.models[1].maxs[0], 10.3f, 1e-5f);
    EXPECT_EQ(b.nodes[3].children, (std::array<std::int32_t, 2>{-4, -5}));
    // The model whose tree is one leaf heads at that leaf, bounded by the tree's box.
    EXPECT_EQ(b.models[2].head_nodes[0], -6);
    EXPECT_EQ(b.models[2].mins, (std::array<float, 3>{-3, -3, -3}));
    EXPECT_EQ(b.models[2].head_nodes[1], -1);
    EXPECT_EQ(stats.models, 3u);
    EXPECT_EQ(stats.owned, 0u);
    EXPECT_EQ(stats.leaves, 6u);
}
