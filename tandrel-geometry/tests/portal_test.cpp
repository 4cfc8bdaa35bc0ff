/*
 * Checks that the node sections of a BSP tree become portals, the polygons where two leaves touch.
 * Most tests build a small tree from nested splits, run build_portals on it and read what that
 * wrote into the tree: the portal list and, in each leaf, the indices of the portals that border
 * it. Two tests call a lower step directly, node_portals for one node and descend for one polygon.
 * The expected indices rely on leaves being numbered front side first.
 */
#include "tandrel-geometry/portal.hpp"

#include "portal_rooms.hpp"

#include <gtest/gtest.h>
#include <mornet/invariant.hpp>
#include <tbb/global_control.h>

#include <cmath>

using namespace tandrel;

TEST(Portals, SingleLeafHasNone) {
    BspTree tree = rooms::make_tree(rooms::leaf(0));
    auto totals = portal::build_portals(tree);
    EXPECT_EQ(totals.count, 0u);
    EXPECT_TRUE(tree.portals.empty());
    EXPECT_TRUE(tree.leaves[0].portals.empty());
}

TEST(Portals, BoxSplitOnceHasOnePortalFrontLeafFirst) {
    BspTree tree = rooms::make_tree(rooms::split(0, 0, rooms::leaf(0), rooms::leaf(0)));
    auto totals = portal::build_portals(tree);
    ASSERT_EQ(totals.count, 1u);
    ASSERT_EQ(tree.portals.size(), 1u);
    const Portal& p = tree.portals[0];
    EXPECT_EQ(p.plane, tree.nodes[0].plane);
    EXPECT_EQ(p.leaves[0], tree.nodes[0].front.index);
    EXPECT_EQ(p.leaves[1], tree.nodes[0].back.index);
    // The front leaf is on the side the plane's normal points to.
    EXPECT_GT(tree.planes.at(p.plane).distance(tree.leaves[p.leaves[0]].centre), 0);
    // Both leaves list the same portal by its index in tree.portals, so one portal serves both
    // directions.
    EXPECT_EQ(tree.leaves[0].portals, std::vector<std::uint32_t>{0});
    EXPECT_EQ(tree.leaves[1].portals, std::vector<std::uint32_t>{0});
    // The box spans -64 to 64 on y and z, so the section at x = 0 is the full 128 x 128 square.
    EXPECT_DOUBLE_EQ(totals.area, 128.0 * 128.0);
    EXPECT_EQ(p.winding.size(), 4u);
}

TEST(Portals, NodeWithoutUsableSectionMakesNone) {
    BspTree tree = rooms::make_tree(rooms::split(0, 0, rooms::leaf(0), rooms::leaf(0)));
    // Two points enclose no area. The node still has an entry for its section, so this gives an
    // empty result and not the error that a missing entry raises.
    tree.node_windings[0] = Winding{{0, -64, -64}, {0, 64, 64}};
    EXPECT_TRUE(portal::node_portals(tree, 0).empty());
}

TEST(Portals, SliversMakeNone) {
    BspTree tree = rooms::make_tree(rooms::split(0, 0, rooms::leaf(0), rooms::leaf(0)));
    struct Case {
        const char* name;
        Winding polygon;
        bool portal;
    };
    const Case cases[] = {
        {"1 x 1 square", {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, true},
        {"0.15 x 10: two long edges", {{0, 0, 0}, {0, 0, 10}, {0, 0.15f, 10}, {0, 0.15f, 0}}, false},
        {"narrow triangle", {{0, 0, 0}, {0, 10, 0}, {0, 5, 0.05f}}, false},
        {"two points", {{0, 0, 0}, {0, 10, 0}}, false},
        {"collinear after clean", {{0, 0, 0}, {0, 5, 0}, {0, 10, 0}, {0, 10, 0}}, false},
    };
    for (const Case& c : cases) {
        std::vector<Portal> out;
        // Both sides are already leaves, so nothing is left to split the polygon and its shape
        // alone decides. Edge length cannot be the whole rule: the narrow triangle's edges are all
        // at least 5 long, yet it makes no portal.
        portal::descend(tree, c.polygon, 0, NodeRef::leaf(0), NodeRef::leaf(1), out);
        EXPECT_EQ(out.size(), c.portal ? 1u : 0u) << c.name;
    }
}

TEST(Portals, DescentSplitsAcrossTheOtherSide) {
    // x = 0 splits the box; the back half is split again at y = 0, so the section of the root
    // reaches two back leaves: one portal each, the front piece of the y split first.
    BspTree tree = rooms::make_tree(
        rooms::split(0, 0, rooms::leaf(0), rooms::split(1, 0, rooms::leaf(0), rooms::leaf(0))));
    portal::build_portals(tree);
    ASSERT_EQ(tree.portals.size(), 3u);
    EXPECT_EQ(tree.portals[0].leaves, (std::array<std::uint32_t, 2>{0, 1}));
    EXPECT_EQ(tree.portals[1].leaves, (std::array<std::uint32_t, 2>{0, 2}));
    // The y = 0 node comes after the root, so its own portal, between the two back leaves, is
    // last.
    EXPECT_EQ(tree.portals[2].leaves, (std::array<std::uint32_t, 2>{1, 2}));
    EXPECT_EQ(tree.leaves[0].portals, (std::vector<std::uint32_t>{0, 1}));
    rooms::expect_portals_well_formed(tree);
}

TEST(Portals, RoomsAreWellFormed) {
    for (bool hole : {false, true}) {
        for (bool halves : {false, true}) {
            BspTree tree = rooms::make_tree(rooms::room(hole, halves));
            auto totals = portal::build_portals(tree);
            EXPECT_EQ(totals.count, tree.portals.size());
            // Without this, an empty portal list could pass the well-formed check with nothing to
            // look at.
            EXPECT_GT(totals.count, 0u);
            rooms::expect_portals_well_formed(tree);
        }
    }
}

TEST(Portals, BrokenReferencesStop) {
    BspTree tree = rooms::make_tree(rooms::split(0, 0, rooms::leaf(0), rooms::leaf(0)));
    // Each fault goes into its own copy, so one throw cannot hide the other. The tree has leaves 0
    // and 1 only, which puts leaf 7 out of range.
    BspTree bad_leaf = tree;
    bad_leaf.nodes[0].back = NodeRef::leaf(7);
    EXPECT_THROW(portal::build_portals(bad_leaf), mornet::InvariantError);
    BspTree no_section = tree;
    no_section.node_windings.clear();
    EXPECT_THROW(portal::build_portals(no_section), mornet::InvariantError);
}

TEST(Portals, SameForOneAndManyWorkers) {
    auto kind_of = [](Vec3 c) -> std::uint8_t { return (std::fabs(c.x) + std::fabs(c.y * 0.5f)) < 30 ? 0 : 1; };
    const BspTree base = rooms::make_tree(rooms::grid(3, kind_of));
    auto run = [&](std::size_t workers) {
        // The limit holds while this object lives, so it covers the build below and ends with the
        // run. Each run copies the base tree, which has no portals yet.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        BspTree tree = base;
        portal::build_portals(tree);
        return tree;
    };
    // The second run with 8 workers catches an order that changes from run to run, which a single
    // comparison with one worker could miss by luck.
    const BspTree one = run(1), many = run(8), again = run(8);
    ASSERT_GT(one.portals.size(), 1000u);
    for (const BspTree* other : {&many, &again}) {
        ASSERT_EQ(one.portals.size(), other->portals.size());
        for (std::size_t i = 0; i < one.portals.size(); ++i) {
            EXPECT_EQ(one.portals[i].winding, other->portals[i].winding) << i;
            EXPECT_EQ(one.portals[i].leaves, other->portals[i].leaves) << i;
            EXPECT_EQ(one.portals[i].plane, other->portals[i].plane) << i;
        }
        for (std::size_t l = 0; l < one.leaves.size(); ++l) EXPECT_EQ(one.leaves[l].portals, other->leaves[l].portals);
    }
    rooms::expect_portals_well_formed(one);
}
