// Clusters over host-built rooms: reached open visibility leaves become clusters in leaf order, and
// each open world leaf joins the cluster of its visibility leaf.

#include <gtest/gtest.h>

#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>
#include <tandrel-geometry/tree.hpp>

#include "quarrow/cluster.hpp"
#include "tree_fixtures.hpp"

using namespace tandrel;
using quarrow::NO_CLUSTER;

namespace {

using tandrel::fixtures::box;

SplitOptions world_options() {
    SplitOptions o;
    o.merge_solid_leaves = false;
    return o;
}

// A sealed room split by a wall with a doorway, with detail crates on the floor.
std::vector<PartitionItem> two_rooms() {
    const float X = 256, Y = 128, Z = 128, T = 16;
    std::vector<PartitionItem> it;
    it.push_back(box({-X - T, -Y - T, -T}, {X + T, Y + T, 0}));
    it.push_back(box({-X - T, -Y - T, Z}, {X + T, Y + T, Z + T}));
    it.push_back(box({-X - T, -Y - T, 0}, {-X, Y + T, Z}));
    it.push_back(box({X, -Y - T, 0}, {X + T, Y + T, Z}));
    it.push_back(box({-X, -Y - T, 0}, {X, -Y, Z}));
    it.push_back(box({-X, Y, 0}, {X, Y + T, Z}));
    // The dividing wall at x = 0 with a doorway from y = -32 to 32.
    it.push_back(box({-8, -Y, 0}, {8, -32, Z}));
    it.push_back(box({-8, 32, 0}, {8, Y, Z}));
    it.push_back(box({-8, -32, 96}, {8, 32, Z}));
    it.push_back(box({-160, -64, 0}, {-128, -32, 32}, 1, 1));
    it.push_back(box({128, 32, 0}, {160, 64, 32}, 1, 1));
    return it;
}

struct World {
    BspTree tree;
    std::vector<Vec3> seeds;
};

World pruned_world(const std::vector<PartitionItem>& items, std::vector<Vec3> seeds) {
    World w{tree::build(items, world_options()), std::move(seeds)};
    portal::build_portals(w.tree);
    auto filled = fill::fill(w.tree, w.seeds);
    prune::prune_solid(w.tree, filled.keep);
    return w;
}

}  // namespace

TEST(Cluster, OpenLeavesJoinTheirVisibilityLeafCluster) {
    auto w = pruned_world(two_rooms(), {{-200, 0, 48}});
    auto map = quarrow::cluster::assign(w.tree, w.seeds);

    ASSERT_EQ(map.leaf_cluster.size(), w.tree.leaves.size());
    ASSERT_EQ(map.visleaf_cluster.size(), map.vis_tree.leaves.size());
    ASSERT_GT(map.cluster_members.size(), 1u);

    // Clusters are numbered without gaps in visibility-leaf order.
    std::uint32_t next = 0;
    for (auto c : map.visleaf_cluster)
        if (c != NO_CLUSTER) { EXPECT_EQ(c, next++); }
    EXPECT_EQ(next, map.cluster_members.size());

    // Every open world leaf has the cluster of its visibility leaf, and each member list is
    // ascending and holds exactly the leaves that name that cluster.
    std::vector<std::vector<std::uint32_t>> expect(map.cluster_members.size());
    for (std::uint32_t i = 0; i < w.tree.leaves.size(); ++i) {
        const auto& leaf = w.tree.leaves[i];
        if (solid_like(leaf.kind)) {
            EXPECT_EQ(map.leaf_cluster[i], NO_CLUSTER) << "solid leaf " << i;
            continue;
        }
        ASSERT_LT(leaf.vis_group, map.visleaf_cluster.size());
        EXPECT_EQ(map.leaf_cluster[i], map.visleaf_cluster[leaf.vis_group]) << "leaf " << i;
        if (map.leaf_cluster[i] != NO_CLUSTER) expect[map.leaf_cluster[i]].push_back(i);
    }
    EXPECT_EQ(map.cluster_members, expect);
    for (const auto& m : map.cluster_members) { EXPECT_FALSE(m.empty()); }

    // The visibility tree carries its portals.
    EXPECT_FALSE(map.vis_tree.portals.empty());
}

TEST(Cluster, SeedsInSolidKeepEveryOpenLeafAsACluster) {
    auto w = pruned_world(two_rooms(), {{-200, 0, 48}});
    // No seed falls in an open leaf, so the fill keeps every open leaf and each open visibility
    // leaf becomes a cluster.
    std::vector<Vec3> none{{0, 0, -8}};
    auto map = quarrow::cluster::assign(w.tree, none);
    std::size_t open = 0;
    for (const auto& leaf : map.vis_tree.leaves) open += !solid_like(leaf.kind);
    EXPECT_EQ(map.cluster_members.size(), open);
}

TEST(Cluster, ATreeWithoutOpenLeavesHasNoClusters) {
    BspTree tree;
    TreeLeaf solid;
    solid.kind = KIND_SOLID;
    solid.vis_group = 0;
    tree.leaves.push_back(solid);
    tree.root = NodeRef::leaf(0);
    tree.leaf_count = 1;
    tree.vis_groups = 1;
    std::vector<Vec3> seeds{{0, 0, 0}};
    auto map = quarrow::cluster::assign(tree, seeds);
    EXPECT_TRUE(map.cluster_members.empty());
    ASSERT_EQ(map.leaf_cluster.size(), 1u);
    EXPECT_EQ(map.leaf_cluster[0], NO_CLUSTER);
    for (auto c : map.visleaf_cluster) { EXPECT_EQ(c, NO_CLUSTER); }
}

TEST(Cluster, DetailSharesOneClusterWithTheLeavesAroundIt) {
    auto w = pruned_world(two_rooms(), {{-200, 0, 48}});
    auto map = quarrow::cluster::assign(w.tree, w.seeds);
    // Detail splits do not make clusters of their own: there are fewer clusters than open leaves.
    std::size_t open = 0;
    for (auto c : map.leaf_cluster) open += c != NO_CLUSTER;
    EXPECT_LT(map.cluster_members.size(), open);
}
