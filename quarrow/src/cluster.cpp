/*
 * Gives each visibility leaf that the fill reached a cluster number, and ties the world's leaves
 * to those numbers in both directions. assign derives a visibility tree from the world tree, adds
 * its portals and floods it from the seeds, then passes the numbers down to the world leaves
 * through their vis_group.
 */
#include "quarrow/cluster.hpp"

#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/vis_tree.hpp>

namespace quarrow::cluster {

ClusterMap assign(const tandrel::BspTree& world, std::span<const tandrel::Vec3> seeds) {
    ClusterMap out;
    out.vis_tree = tandrel::tree::vis_tree(world);
    tandrel::portal::build_portals(out.vis_tree);
    const auto reached = tandrel::fill::fill(out.vis_tree, seeds).keep;

    // Number the reached open visibility leaves in leaf order.
    out.visleaf_cluster.assign(out.vis_tree.leaves.size(), NO_CLUSTER);
    std::uint32_t clusters = 0;
    for (std::size_t i = 0; i < out.vis_tree.leaves.size(); ++i) {
        if (tandrel::solid_like(out.vis_tree.leaves[i].kind)) continue;
        // A leaf past the end of the fill's mask counts as unreached and keeps NO_CLUSTER.
        if (i >= reached.size() || reached[i] == 0) continue;
        out.visleaf_cluster[i] = clusters++;
    }

    // Each open world leaf joins the cluster of its visibility leaf.
    out.cluster_members.resize(clusters);
    out.leaf_cluster.assign(world.leaves.size(), NO_CLUSTER);
    for (std::size_t i = 0; i < world.leaves.size(); ++i) {
        const auto& leaf = world.leaves[i];
        if (tandrel::solid_like(leaf.kind)) continue;
        if (leaf.vis_group >= out.visleaf_cluster.size()) continue;
        const std::uint32_t c = out.visleaf_cluster[leaf.vis_group];
        if (c == NO_CLUSTER) continue;
        // Both directions are written together, so cluster_members[c] lists exactly the leaves
        // whose leaf_cluster is c, in ascending order.
        out.leaf_cluster[i] = c;
        out.cluster_members[c].push_back(static_cast<std::uint32_t>(i));
    }
    return out;
}

}  // namespace quarrow::cluster
