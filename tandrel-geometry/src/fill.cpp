/*
 * Finds which open leaves of a tree can be reached from a set of points and whether the reach gets
 * outside. fill locates each point with leaf_at, then floods depth first through the portals
 * between open leaves. If it pops an outside leaf it reports a leak with the path back to a seed;
 * otherwise just the reached leaves are kept. With no points, no usable seed or a leak, all open
 * leaves are kept.
 */
#include "tandrel-geometry/fill.hpp"

#include <mornet/invariant.hpp>

#include <algorithm>
#include <cmath>
#include <limits>


namespace tandrel::fill {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Every open leaf kept, every solid-like leaf not: the answer when nothing was flooded.
void keep_all_open(const BspTree& tree, FillResult& r) {
    // Overwrites every flag, including those a partial flood has set. open_leaves must have been
    // counted before.
    for (std::size_t i = 0; i < tree.leaves.size(); ++i) r.keep[i] = solid_like(tree.leaves[i].kind) ? 0 : 1;
    r.kept = r.open_leaves;
}

std::uint32_t other_leaf(const Portal& p, std::uint32_t leaf) { return p.leaves[0] != leaf ? p.leaves[0] : p.leaves[1]; }

}  // namespace

std::uint32_t leaf_at(const BspTree& tree, Vec3 point) {
    NodeRef ref = tree.root;
    // A walk longer than the node count means the references loop.
    for (std::size_t steps = 0; ref.is_node(); ++steps) {
        mornet::ensure(steps <= tree.nodes.size(), "node references form a cycle");
        const TreeNode& n = tree.node(ref.index);
        const float d = tree.planes.at(n.plane).distance(point);
        // A point exactly on the plane goes to the front; a NaN distance goes to the back, so the
        // walk still ends in a leaf.
        ref = (d < 0 || std::isnan(d)) ? n.back : n.front;
    }
    mornet::ensure(ref.is_leaf(), "child reference is neither node nor leaf");
    if (ref.index >= tree.leaves.size()) mornet::ensure_failed_index(ref.index, tree.leaves.size(), "leaf index out of range");
    return ref.index;
}

FillResult fill(const BspTree& tree, std::span<const Vec3> points) {
    const std::size_t n = tree.leaves.size();
    FillResult r;
    // During the flood keep is also the visited mark, so no second array is needed.
    r.keep.assign(n, 0);
    for (const TreeLeaf& leaf : tree.leaves) {
        if (solid_like(leaf.kind)) {
            ++r.solid_leaves;
        } else {
            ++r.open_leaves;
        }
    }
    for (const Portal& p : tree.portals) {
        if (solid_like(tree.leaf(p.leaves[0]).kind)) continue;
        if (solid_like(tree.leaf(p.leaves[1]).kind)) continue;
        ++r.open_portals;
    }

    if (points.empty()) {
        keep_all_open(tree, r);
        r.outcome = FillOutcome::NoPoints;
        return r;
    }

    // For a reached leaf, the leaf and the portal it was entered through. Seeds keep NONE in both,
    // which is where the walk back along a leak ends.
    std::vector<std::uint32_t> parent(n, NONE), via(n, NONE), stack;

    // Seed the open leaves the points fall in, each once, in point order.
    for (const Vec3& p : points) {
        std::uint32_t leaf = leaf_at(tree, p);
        // Points inside solid leaves are ignored, and several points in one leaf seed it once.
        if (!solid_like(tree.leaves[leaf].kind) && r.keep[leaf] == 0) {
            r.keep[leaf] = 1;
            stack.push_back(leaf);
        }
    }
    if (stack.empty()) {
        keep_all_open(tree, r);
        r.outcome = FillOutcome::NoSeed;
        return r;
    }

    // Flood depth first; the outside test is made when a leaf is popped.
    while (!stack.empty()) {
        const std::uint32_t leaf = stack.back();
        stack.pop_back();
        const TreeLeaf& l = tree.leaves[leaf];
        if (l.outside) {
            r.leak = Leak{l.centre, leaf};
            // An outside leaf that is itself a seed has no entry portal, and its path is just its
            // own centre.
            if (via[leaf] != NONE) r.entry_portal = via[leaf];
            r.leak_path.push_back(l.centre);
            // The walk runs from the leak to the seed and is reversed afterwards. From seed A
            // through B to outside leaf C, the path becomes A, B, C with the portals A-B and B-C,
            // one portal fewer than centres.
            for (std::uint32_t c = leaf; parent[c] != NONE;) {
                r.leak_portals.push_back(via[c]);
                c = parent[c];
                r.leak_path.push_back(tree.leaf(c).centre);
                mornet::ensure(r.leak_path.size() <= n, "leak path loops");
            }
            std::reverse(r.leak_path.begin(), r.leak_path.end());
            std::reverse(r.leak_portals.begin(), r.leak_portals.end());
            keep_all_open(tree, r);
            r.outcome = FillOutcome::Leaked;
            return r;
        }
        for (std::uint32_t q : l.portals) {
            const Portal& portal = mornet::at(tree.portals, q, "portal index out of range");
            const std::uint32_t next = other_leaf(portal, leaf);
            const TreeLeaf& o = tree.leaf(next);
            if (solid_like(o.kind) || r.keep[next] != 0) continue;
            // Marked when pushed, not when popped, so a leaf with several portals enters the stack
            // once and its parent is never overwritten.
            r.keep[next] = 1;
            parent[next] = leaf;
            via[next] = q;
            stack.push_back(next);
        }
    }

    r.kept = static_cast<std::uint64_t>(std::count(r.keep.begin(), r.keep.end(), std::uint8_t{1}));
    r.outcome = FillOutcome::Sealed;
    return r;
}

}  // namespace tandrel::fill
