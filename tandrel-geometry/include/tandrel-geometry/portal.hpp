#pragma once
// Portals: the convex polygons through which the leaves of a finished tree touch. Each node's
// section is pushed down both of its subtrees at once; what reaches a leaf on both sides is a
// portal between those two leaves.

#include <cstdint>
#include <vector>

#include <tandrel-geometry/tree.hpp>

namespace tandrel::portal {

// Portals shorter than this on three edges, narrower, or smaller make no portal.
inline constexpr float MIN_EDGE = 0.2f;
inline constexpr float MIN_AREA = 0.01f;
inline constexpr float MIN_WIDTH = 0.1f;

struct PortalTotals {
    std::uint64_t count = 0;  // portals made
    double area = 0;          // their summed area, in portal order
};

// Makes every portal of the tree: replaces `tree.portals` (numbered by node, then by descent
// order) and appends each portal's number to its two leaves' lists.
PortalTotals build_portals(BspTree& tree);

// The portals made from one node's section, in the order the descent emits them.
std::vector<Portal> node_portals(const BspTree& tree, std::uint32_t node);

// Pushes `polygon` (lying in plane `plane`) down towards two leaves from `first` and `second`,
// appending the accepted portals to `out`.
void descend(const BspTree& tree, const Winding& polygon, std::uint32_t plane, NodeRef first, NodeRef second,
             std::vector<Portal>& out);

// Splits `polygon` by interior node `node`'s plane and descends with the node replaced by each
// of its children, front piece first. `node_first` says whether the node stood first.
void descend_through(const BspTree& tree, const Winding& polygon, std::uint32_t plane, NodeRef node, NodeRef other,
                     bool node_first, std::vector<Portal>& out);

}  // namespace tandrel::portal
