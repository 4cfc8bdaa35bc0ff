#include <gtest/gtest.h>

#include <cmath>

#include "quarrow/portal_texturing.hpp"

using namespace quarrow::assemble;
using tandrel::Vec3;

namespace {

std::vector<Vec3> square(float x0, float y0, float x1, float y1, float z = 0) {
    return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

// Two leaves split by the plane z = 0 (normal up): leaf 0 above, leaf 1 below, one portal.
tandrel::BspTree two_leaves(std::uint8_t above, std::uint8_t below, std::vector<Vec3> portal = square(-32, -32, 32, 32)) {
    tandrel::BspTree t;
    tandrel::GeometryPlane p{{0, 0, 1}, 0};
    const auto plane = t.planes.intern(p).index;
    t.nodes.push_back({tandrel::NodeRef::leaf(0), tandrel::NodeRef::leaf(1), plane, 0});
    t.leaves.resize(2);
    t.leaves[0].kind = above;
    t.leaves[1].kind = below;
    tandrel::Portal po;
    for (auto& v : portal) po.winding.push_back(v);
    po.leaves = {0, 1};
    po.plane = plane;
    t.portals.push_back(po);
    t.root = tandrel::NodeRef::node(0);
    return t;
}

tandrel::BrushFace side(std::vector<Vec3> points, std::uint8_t kind = 0, std::uint32_t brush = 0,
                        std::uint32_t entity = 0, Vec3 normal = {0, 0, 1}) {
    tandrel::BrushFace s;
    s.points = std::move(points);
    s.normal = normal;
    s.kind = kind;
    s.brush = brush;
    s.entity = entity;
    return s;
}

TexturedPortals run(const tandrel::BspTree& tree, const std::vector<tandrel::BrushFace>& sides,
                    std::vector<std::uint8_t> open = {1, 1}, ClassRule rule = ClassRule::World,
                    std::vector<std::uint32_t> items = {}) {
    static SidesByPlane index;
    index = sides_by_plane(sides);
    TexturingInputs in;
    in.open = open;
    in.rule = rule;
    in.sides = &sides;
    in.item_brushes = items;
    in.index = &index;
    return texture_portals(tree, in);
}

}  // namespace

TEST(PortalTexturing, FragmentsByLeafClasses) {
    struct Expect {
        Vec3 normal;
        std::uint32_t leaf;
    };
    struct Case {
        const char* name;
        std::uint8_t above, below;
        std::vector<std::uint8_t> open;
        std::vector<Expect> fragments;
    };
    const Vec3 up{0, 0, 1}, down{-0.0f, -0.0f, -1};
    const Case cases[] = {
        {"empty over solid", 0, 1, {1, 0}, {{up, 0}}},
        {"solid over empty", 1, 0, {0, 1}, {{down, 1}}},
        {"air over water", 0, 3, {1, 1}, {{down, 1}, {up, 0}}},
        {"fence over solid", 7, 1, {1, 0}, {{up, 0}}},
        {"wall over solid", 6, 1, {0, 0}, {{up, 0}}},
        {"water over water", 3, 3, {1, 1}, {}},
        {"solid over solid", 1, 1, {0, 0}, {}},
        {"an unflagged empty leaf is opaque", 0, 1, {0, 0}, {}},
        {"a leaf past the flags is opaque", 0, 1, {}, {}},
    };
    const std::vector<tandrel::BrushFace> sides = {side(square(-64, -64, 64, 64))};
    for (const auto& c : cases) {
        auto r = run(two_leaves(c.above, c.below), sides, c.open);
        ASSERT_EQ(r.fragments.size(), c.fragments.size()) << c.name;
        for (std::size_t i = 0; i < c.fragments.size(); ++i) {
            EXPECT_EQ(r.fragments[i].normal, c.fragments[i].normal) << c.name;
            EXPECT_EQ(r.fragments[i].leaf, c.fragments[i].leaf) << c.name;
            EXPECT_EQ(r.fragments[i].side, 0u) << c.name;
            EXPECT_EQ(r.fragments[i].points.size(), 4u) << c.name;
        }
        EXPECT_EQ(r.unsourced, 0u) << c.name;
    }
    // Brush model rule: no flags, water is translucent and empty is open.
    auto m = run(two_leaves(0, 3), sides, {}, ClassRule::BrushModel);
    EXPECT_EQ(m.fragments.size(), 2u);
    EXPECT_EQ(leaf_class(two_leaves(6, 7), 0, ClassRule::BrushModel, {}), 0);
    EXPECT_EQ(leaf_class(two_leaves(6, 7), 1, ClassRule::BrushModel, {}), 3);
    EXPECT_EQ(leaf_class(two_leaves(8, 8), 0, ClassRule::BrushModel, {}), 3);
    EXPECT_EQ(leaf_class(two_leaves(8, 8), 5, ClassRule::World, std::vector<std::uint8_t>{1, 1}), 0);
}

TEST(PortalTexturing, SourceChoice) {
    const auto tree = two_leaves(0, 1);
    struct Case {
        const char* name;
        std::vector<tandrel::BrushFace> sides;
        std::optional<std::uint64_t> source;
    };
    const Case cases[] = {
        {"solid beats water", {side(square(-64, -64, 64, 64), 0), side(square(-64, -64, 64, 64), 1)}, 0},
        {"water loses to sky", {side(square(-64, -64, 64, 64), 4), side(square(-64, -64, 64, 64), 1)}, 0},
        {"two solids: the higher index", {side(square(-64, -64, 64, 64)), side(square(-64, -64, 64, 64))}, 1},
        {"a side in the next distance step qualifies",
         {side(square(-64, -64, 64, 64, 0.03f))}, 0},
        {"no side covers the centroid, one overlaps",
         {side(square(8, 8, 64, 64)), side(square(-64, -64, -40, -40))}, 0},
        {"a neighbouring step does not count for overlaps", {side(square(8, 8, 64, 64, 0.03f))}, std::nullopt},
        {"nothing on the plane", {side(square(-64, -64, 64, 64, 5))}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = run(tree, c.sides, {1, 0});
        if (c.source) {
            ASSERT_EQ(r.fragments.size(), 1u) << c.name;
            EXPECT_EQ(r.fragments[0].side, *c.source) << c.name;
            EXPECT_EQ(r.unsourced, 0u) << c.name;
        } else {
            EXPECT_TRUE(r.fragments.empty()) << c.name;
            EXPECT_EQ(r.unsourced, 1u) << c.name;
            EXPECT_DOUBLE_EQ(r.unsourced_area, 64.0 * 64.0) << c.name;
        }
    }
    // Against a brush without drawable sides (all skip) no face is wanted, and no hole counted;
    // against a drawn brush whose sides miss the plane, the hole is counted.
    auto skip = two_leaves(0, 1);
    skip.leaves[1].brushes = {0};
    auto undrawn = run(skip, {side(square(-64, -64, 64, 64, 5), 0, 1)}, {1, 0});
    EXPECT_TRUE(undrawn.fragments.empty());
    EXPECT_EQ(undrawn.unsourced, 0u);
    auto drawn = run(skip, {side(square(-64, -64, 64, 64, 5), 0, 0)}, {1, 0});
    EXPECT_EQ(drawn.unsourced, 1u);
    // With the brushes at hand: a drawn brush whose face on the portal is a tool face (skip).
    std::vector<tandrel::SourceBrush> brushes(1);
    brushes[0].sides.resize(2);
    brushes[0].sides[0].normal = {0, 0, -1};
    brushes[0].sides[0].point = {0, 0, 0.05f};
    brushes[0].sides[0].no_face = 1;
    brushes[0].sides[1].normal = {0, 0, 1};
    brushes[0].sides[1].point = {0, 0, -64};
    const std::vector<tandrel::BrushFace> drawn_sides = {side(square(-64, -64, 64, 64, 5), 0, 0)};
    const SidesByPlane idx = sides_by_plane(drawn_sides);
    TexturingInputs tin;
    const std::vector<std::uint8_t> open = {1, 0};
    tin.open = open;
    tin.sides = &drawn_sides;
    tin.index = &idx;
    tin.brushes = &brushes;
    EXPECT_EQ(texture_portals(skip, tin).unsourced, 0u);
    brushes[0].sides[0].no_face = 0;
    EXPECT_EQ(texture_portals(skip, tin).unsourced, 1u);

    // A portal with two points adds to no statistic.
    auto thin = two_leaves(0, 1, {{0, 0, 0}, {1, 0, 0}});
    auto r = run(thin, {}, {1, 0});
    EXPECT_EQ(r.unsourced, 0u);
    EXPECT_TRUE(r.fragments.empty());
}

TEST(PortalTexturing, StraddlesAndPointInSide) {
    // Two sides split the portal between them: the first side's edge plane cuts the portal.
    auto r = run(two_leaves(0, 1), {side(square(-64, -64, 0, 64)), side(square(0, -64, 64, 64))}, {1, 0});
    EXPECT_EQ(r.straddled, 1u);
    auto whole = run(two_leaves(0, 1), {side(square(-64, -64, 64, 64))}, {1, 0});
    EXPECT_EQ(whole.straddled, 0u);

    const auto sq = square(0, 0, 10, 10);
    EXPECT_TRUE(point_in_side(sq, {0, 0, 1}, {5, 5, 100}));
    EXPECT_FALSE(point_in_side(sq, {0, 0, 1}, {11, 5, 0}));
    // A wall facing x projects onto y and z.
    const std::vector<Vec3> wall = {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}, {0, 0, 10}};
    EXPECT_TRUE(point_in_side(wall, {1, 0, 0}, {50, 5, 5}));
    EXPECT_FALSE(point_in_side(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}, {0.5f, 0, 0}));
}

TEST(PortalTexturing, PlaneKeySigns) {
    EXPECT_EQ(plane_key({0, 0, 1}, 64), plane_key({-0.0f, -0.0f, -1}, -64));
    EXPECT_EQ(plane_key({-1, 0, 0}, 2), (PlaneKey{8192, 0, 0, -64}));
    // A tiny negative x still flips, unlike the plane set's tolerance.
    EXPECT_EQ(plane_key({-0.0001f, 0, -1}, 5).z, 8192);
    EXPECT_EQ(plane_key({0, 0, 1}, 0.015625f).d, 1);
    EXPECT_EQ(plane_key({0, 0, 1}, NAN).d, 0);
}

TEST(PortalTexturing, ADoorKeepsItsOwnTextures) {
    // The door is entity 1 with brushes 3 and 4, both with a top side on z = 0; the world has
    // brush 0 there too. The door's tree lists its item 0, which is brush 3.
    std::vector<tandrel::BrushFace> sides = {side(square(-64, -64, 64, 64), 0, 0, 0),
                                             side(square(-64, -64, 64, 64), 0, 3, 1),
                                             side(square(-64, -64, 64, 64), 0, 4, 1)};
    auto tree = two_leaves(0, 1);
    tree.leaves[1].brushes = {0};
    const std::vector<std::uint32_t> side_entities = {0, 1, 1};
    const std::vector<std::uint32_t> door_items = {3, 4};
    UntexturedTotals totals;
    auto f = model_fragments(tree, sides, side_entities, 1, {}, door_items, totals);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].side, 1u);  // brush 3's side, though brush 4's has the higher index
    EXPECT_EQ(totals.count, 0u);

    // The world's table would have led the item elsewhere, and the higher index would win.
    const std::vector<std::uint32_t> world_items = {0};
    auto g = model_fragments(tree, sides, side_entities, 1, {}, world_items, totals);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].side, 2u);

    // A door with no side on the portal's plane counts one untextured portal.
    std::vector<tandrel::BrushFace> off = {side(square(-64, -64, 64, 64, 40), 0, 3, 1)};
    auto h = model_fragments(tree, off, std::vector<std::uint32_t>{1}, 1, {}, door_items, totals);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(totals.count, 1u);
    // A trigger, whose brushes give no sides at all, has no holes to count.
    auto trigger = model_fragments(tree, sides, side_entities, 7, {}, door_items, totals);
    EXPECT_TRUE(trigger.empty());
    EXPECT_EQ(totals.count, 1u);
}

TEST(PortalTexturing, ANearlyParallelSideFarFromTheOriginTexturesItsPortal) {
    // The floor portal lies on z = 0 around (3000, 3000). The brush side under it is tilted by
    // about 1e-4 about the y axis and passes through the portal's centre: its normal keys one
    // step away, and because the tilt is measured from the origin, its distance keys a dozen
    // steps away. At the portal the two planes are a few thousandths apart.
    tandrel::BspTree tree;
    tandrel::GeometryPlane floor{{0, 0, 1}, 0};
    const auto plane = tree.planes.intern(floor).index;
    tree.nodes.push_back({tandrel::NodeRef::leaf(0), tandrel::NodeRef::leaf(1), plane, 0});
    tree.leaves.resize(2);
    tree.leaves[0].kind = 0;
    tree.leaves[1].kind = 1;
    tree.leaves[1].brushes = {0};
    tandrel::Portal portal;
    for (auto& v : square(2968, 2968, 3032, 3032)) portal.winding.push_back(v);
    portal.leaves = {0, 1};
    portal.plane = plane;
    tree.portals.push_back(portal);
    tree.root = tandrel::NodeRef::node(0);

    auto tilted = [](float tilt, float lift) {
        const float r = 1.0f / std::sqrt(1.0f + tilt * tilt);
        const Vec3 n{tilt * r, 0, r};
        const float d = n.x * 3000.0f + n.z * lift;
        std::vector<Vec3> pts;
        for (const Vec3& p : square(2900, 2900, 3100, 3100)) pts.push_back({p.x, p.y, (d - n.x * p.x) / n.z});
        return side(pts, 0, 0, 0, n);
    };
    const auto near = tilted(0.00012f, 0.0f);
    ASSERT_EQ(plane_key(near.normal, tandrel::dot(near.normal, near.points[0])).x, 1);
    auto r = run(tree, {near}, {1, 0});
    ASSERT_EQ(r.fragments.size(), 1u);
    EXPECT_EQ(r.fragments[0].side, 0u);
    EXPECT_EQ(r.unsourced, 0u);

    // The same tilt half a unit below the portal is another surface: the portal stays a hole.
    auto below = run(tree, {tilted(0.00012f, -0.5f)}, {1, 0});
    EXPECT_TRUE(below.fragments.empty());
    EXPECT_EQ(below.unsourced, 1u);

    // When the solid leaf's brush has a tool face (skip) on the portal, the nearly coplanar side
    // of another brush lends nothing: no face is wanted there, and it is no hole.
    const std::vector<tandrel::BrushFace> other = {tilted(0.00012f, 0.0f)};
    std::vector<tandrel::BrushFace> moved = other;
    moved[0].brush = 1;
    std::vector<tandrel::SourceBrush> brushes(2);
    brushes[0].sides.resize(1);
    brushes[0].sides[0].normal = {0, 0, -1};
    brushes[0].sides[0].point = {3000, 3000, 0};
    brushes[0].sides[0].no_face = 1;
    const SidesByPlane idx = sides_by_plane(moved);
    const std::vector<std::uint8_t> open = {1, 0};
    TexturingInputs tin;
    tin.open = open;
    tin.sides = &moved;
    tin.index = &idx;
    tin.brushes = &brushes;
    auto skipped = texture_portals(tree, tin);
    EXPECT_TRUE(skipped.fragments.empty());
    EXPECT_EQ(skipped.unsourced, 0u);
}
