/*
 * Checks the reduced tree in which each topmost detail subtree of a full tree becomes one leaf and
 * the structural nodes above stay. Inputs are described as nested splits and leaves, turned into a
 * full tree, reduced, and compared field by field. The full trees number their front children
 * first while the reduced ones take the back child first, so leaf numbers on the two sides do not
 * match. What links them is the visibility group, which equals the leaf's number in the reduced
 * tree.
 */
#include "tandrel-geometry/vis_tree.hpp"

#include "portal_rooms.hpp"

#include <gtest/gtest.h>

using namespace tandrel;

TEST(VisTree, SingleLeafAndDetailRoot) {
    for (bool detail_root : {false, true}) {
        // Two nested detail splits with leaves of kinds 0, 1 and 3 must shrink to one leaf of kind
        // 0, while the lone leaf simply keeps its kind 4.
        auto spec = detail_root ? rooms::split(0, 0, rooms::leaf(0), rooms::split(1, 0, rooms::leaf(1), rooms::leaf(3), true), true)
                                : rooms::leaf(4);
        const BspTree full = rooms::make_tree(spec);
        const BspTree vis = tree::vis_tree(full);
        EXPECT_EQ(vis.root, NodeRef::leaf(0));
        EXPECT_TRUE(vis.nodes.empty() && vis.node_windings.empty());
        ASSERT_EQ(vis.leaves.size(), 1u);
        EXPECT_EQ(vis.leaves[0].mins, (Vec3{-64, -64, -64}));
        EXPECT_EQ(vis.leaves[0].maxs, (Vec3{64, 64, 64}));
        EXPECT_EQ(vis.leaves[0].vis_group, 0u);
        EXPECT_EQ(vis.vis_groups, 1u);
        EXPECT_EQ(vis.leaf_count, 1u);
        EXPECT_EQ(vis.leaves[0].kind, detail_root ? 0 : 4);
    }
}

// The ranking runs opposite to the one make_leaf uses for overlapping brushes: there 1 wins over 2
// and 5 over 3, while here 2 and 3 win.
TEST(VisTree, DetailSubtreesMergeByPriority) {
    struct Case {
        std::uint8_t front, back;  // kinds of the two leaves under a detail split
        std::uint8_t merged;
        // The centre does not always come from the leaf that gives the kind. Front 2 with back 1
        // gives kind 2 from the front leaf but keeps the back leaf's centre, and so does 3 with 5.
        bool centre_from_front;
    };
    // The collapse walks the back child first.
    const Case cases[] = {
        {0, 1, 0, true}, {1, 0, 0, false}, {1, 2, 2, false}, {2, 1, 2, false},
        {8, 1, 8, true}, {1, 8, 8, false}, {3, 5, 3, false}, {3, 8, 8, false}, {6, 7, 7, false},
    };
    for (const Case& c : cases) {
        // A structural split at x = 0; its back half holds the detail split at y = 0.
        auto spec = rooms::split(0, 0, rooms::leaf(0),
                                 rooms::split(1, 0, rooms::leaf(c.front), rooms::leaf(c.back), true));
        const BspTree full = rooms::make_tree(spec);
        const BspTree vis = tree::vis_tree(full);
        ASSERT_EQ(vis.nodes.size(), 1u);
        ASSERT_EQ(vis.leaves.size(), 2u);
        // The back child is taken first, so the collapsed half is leaf 0.
        EXPECT_EQ(vis.nodes[0].back, NodeRef::leaf(0));
        EXPECT_EQ(vis.nodes[0].front, NodeRef::leaf(1));
        const TreeLeaf& merged = vis.leaves[0];
        EXPECT_EQ(merged.kind, c.merged) << int(c.front) << "/" << int(c.back);
        // In the full tree leaf 0 is the structural front half, leaf 1 the front and leaf 2 the
        // back of the detail split.
        const Vec3 expected = full.leaves[c.centre_from_front ? 1 : 2].centre;
        EXPECT_EQ(merged.centre, expected) << int(c.front) << "/" << int(c.back);
        // The box is the union of the two halves on either side of y = 0, so y spans -64 to 64
        // again while x still ends at the structural split.
        EXPECT_EQ(merged.mins, (Vec3{-64, -64, -64}));
        EXPECT_EQ(merged.maxs, (Vec3{0, 64, 64}));
        EXPECT_EQ(vis.solid_leaves, solid_like(c.merged) ? 1u : 0u);
    }
}

TEST(VisTree, KeepsStructuralNodesAndMergesFlags) {
    auto spec = rooms::split(0, 0, rooms::split(1, 0, rooms::leaf(0), rooms::leaf(1)),
                             rooms::split(2, 0, rooms::leaf(0), rooms::leaf(0), true));
    BspTree full = rooms::make_tree(spec, {-64, -64, -64}, {64, 64, 64});
    // All flags are cleared first so that the single one set next is the only possible source of
    // an outside mark.
    for (auto& l : full.leaves) l.outside = 0;
    full.leaves[3].outside = 1;  // the back leaf of the detail split
    // Full leaf 0 becomes leaf 2 of the reduced tree without any merging, so its filled lists show
    // that portals and brushes are dropped even from a leaf that is kept.
    full.leaves[0].portals = {0};
    full.leaves[0].brushes = {5};
    const BspTree vis = tree::vis_tree(full);
    ASSERT_EQ(vis.nodes.size(), 2u);
    ASSERT_EQ(vis.node_windings.size(), 2u);
    // Output pre-order with back subtrees first: root, then the y split.
    EXPECT_EQ(vis.root, NodeRef::node(0));
    EXPECT_EQ(vis.nodes[0].back, NodeRef::leaf(0));
    EXPECT_EQ(vis.nodes[0].front, NodeRef::node(1));
    EXPECT_EQ(vis.nodes[1].plane, full.nodes[1].plane);
    EXPECT_EQ(vis.node_windings[1], full.node_windings[1]);
    ASSERT_EQ(vis.leaves.size(), 3u);
    EXPECT_EQ(vis.leaves[0].outside, 1);
    EXPECT_EQ(vis.leaves[1].kind, 1);  // back of the y split
    EXPECT_EQ(vis.leaves[2].outside, 0);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(vis.leaves[i].vis_group, i);
        EXPECT_TRUE(vis.leaves[i].portals.empty() && vis.leaves[i].brushes.empty());
    }
    EXPECT_EQ(vis.vis_groups, 3u);
    EXPECT_EQ(vis.node_count, 2u);
    EXPECT_EQ(vis.solid_leaves, 1u);
    EXPECT_TRUE(vis.portals.empty());
    EXPECT_EQ(vis.planes.planes, full.planes.planes);
    EXPECT_EQ(vis.bounds, full.bounds);
    EXPECT_EQ(vis.bounds_planes, full.bounds_planes);
    // The depth stays 0 although one structural node lies below another, so it must not be read as
    // the height of this tree.
    EXPECT_EQ(vis.depth, 0u);
}

TEST(VisTree, FullLeavesLieInTheirGroupsLeaf) {
    // A grid whose deeper splits are detail below a structural top.
    auto kind_of = [](Vec3 c) -> std::uint8_t { return c.x > c.y ? 1 : 0; };
    BspTree full = rooms::make_tree(rooms::grid(2, kind_of));
    for (std::size_t i = 0; i < full.nodes.size(); ++i) full.nodes[i].detail = (i % 3 == 1) ? 1 : 0;
    // The detail flags were changed after the tree was made, so the groups have to be numbered
    // again before they can be compared.
    tree::number_vis_groups(full);
    const BspTree vis = tree::vis_tree(full);
    EXPECT_EQ(vis.leaves.size(), full.vis_groups);
    for (const TreeLeaf& l : full.leaves) {
        ASSERT_LT(l.vis_group, vis.leaves.size());
        // Walking down the reduced tree with a full leaf's centre must end in the leaf whose
        // number is that leaf's group.
        EXPECT_EQ(rooms::leaf_of(vis, l.centre), l.vis_group);
    }
}
