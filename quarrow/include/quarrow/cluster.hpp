#pragma once
// Visibility clusters: the world's open leaves grouped by the visibility leaf they lie in.

#include <cstdint>
#include <span>
#include <vector>

#include <tandrel-geometry/tree.hpp>

namespace quarrow {

inline constexpr std::uint32_t NO_CLUSTER = 0xFFFFFFFFu;

struct ClusterMap {
    std::vector<std::uint32_t> leaf_cluster;                  // per world-tree leaf
    std::vector<std::vector<std::uint32_t>> cluster_members;  // per cluster: world leaves, ascending
    tandrel::BspTree vis_tree;                                // with its portals built
    std::vector<std::uint32_t> visleaf_cluster;               // per visibility leaf
};

namespace cluster {

// Derives and fills the visibility tree of the (pruned) world tree and numbers its reachable open
// leaves as clusters.
ClusterMap assign(const tandrel::BspTree& world, std::span<const tandrel::Vec3> seeds);

}  // namespace cluster
}  // namespace quarrow
