/*
 * Builds a coarser copy of a BSP tree. Splits with detail 0 are kept from the root down; the first
 * node with non-zero detail on a path, with everything below it, becomes one merged leaf, even if
 * structural splits lie deeper. An explicit stack drives the copy, and each entry says which
 * output node and slot gets the new reference. The input isn't modified, and its portals and
 * per-leaf brush lists aren't copied.
 */
#include "tandrel-geometry/vis_tree.hpp"

#include <mornet/invariant.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace tandrel::tree {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Merge priority by kind: the larger number wins when leaves collapse (kind 0 over all).
std::uint32_t merge_priority(std::uint8_t kind) {
    // Indexed by kind: kind 3 scores 6 and kind 8 scores 7, so a subtree holding both ends up as
    // kind 8 unless kind 0 is present. A score of 0, which unlisted kinds also get, can't replace
    // anything under the strict comparison in collapse.
    static constexpr std::array<std::uint32_t, 9> table{8, 0, 1, 6, 5, 4, 2, 3, 7};
    return kind < table.size() ? table[kind] : 0;
}

// Must run before a reference is used as an index, because the callers then subscript without a
// further check.
void check_ref(const BspTree& tree, NodeRef r) {
    if (r.is_leaf()) {
        if (r.index >= tree.leaves.size()) mornet::ensure_failed_index(r.index, tree.leaves.size(), "leaf index out of range");
    } else if (r.is_node()) {
        if (r.index >= tree.nodes.size()) mornet::ensure_failed_index(r.index, tree.nodes.size(), "node index out of range");
    } else {
        throw mornet::InvariantError("child reference is neither node nor leaf");
    }
}

// One leaf standing for everything under `start`, walked back children first.
TreeLeaf collapse(const BspTree& tree, NodeRef start, std::vector<NodeRef>& walk) {
    TreeLeaf out;
    // The box union below starts from TreeLeaf's default mins and maxs, so it relies on those
    // being neutral; zeros would stretch every box to the origin.
    out.kind = KIND_SOLID;
    std::optional<Vec3> first_centre, open_centre;
    walk.assign(1, start);
    std::size_t visits = 0;
    while (!walk.empty()) {
        const NodeRef r = walk.back();
        walk.pop_back();
        check_ref(tree, r);
        // More visits than entries means something was reached twice. With 1 node and 2 leaves the
        // fourth visit fails; without this a cycle would loop forever.
        mornet::ensure(++visits <= tree.nodes.size() + tree.leaves.size(), "node references form a cycle");
        if (r.is_node()) {
            const TreeNode& n = tree.nodes[r.index];
            walk.push_back(n.front);
            // Pushed last, so popped first: leaves are met back to front, which decides whose
            // centre counts as first.
            walk.push_back(n.back);
            continue;
        }
        const TreeLeaf& leaf = tree.leaves[r.index];
        if (merge_priority(leaf.kind) > merge_priority(out.kind)) out.kind = leaf.kind;
        out.outside = out.outside | leaf.outside;
        for (int a = 0; a < 3; ++a) {
            out.mins[a] = std::min(out.mins[a], leaf.mins[a]);
            out.maxs[a] = std::max(out.maxs[a], leaf.maxs[a]);
        }
        if (!first_centre) first_centre = leaf.centre;
        if (!open_centre && !solid_like(leaf.kind)) open_centre = leaf.centre;
    }
    // The centre is taken from a real leaf, preferably one that isn't solid-like, and isn't the
    // midpoint of the merged box.
    out.centre = open_centre ? *open_centre : (first_centre ? *first_centre : Vec3{});
    return out;
}

}  // namespace

BspTree vis_tree(const BspTree& tree) {
    BspTree out;
    // Copied whole, so the plane indices carried over by kept nodes stay valid.
    out.planes = tree.planes;
    out.bounds_planes = tree.bounds_planes;
    out.bounds = tree.bounds;

    struct Pending {
        NodeRef ref;
        std::uint32_t parent;  // output node, NONE for the root
        std::uint8_t slot;     // 0 front, 1 back
    };
    std::vector<Pending> stack{{tree.root, NONE, 0}};
    std::vector<NodeRef> walk;
    std::size_t visits = 0;
    while (!stack.empty()) {
        const Pending e = stack.back();
        stack.pop_back();
        check_ref(tree, e.ref);
        mornet::ensure(++visits <= tree.nodes.size() + tree.leaves.size(), "node references form a cycle");
        NodeRef made;
        if (e.ref.is_node() && tree.nodes[e.ref.index].detail == 0) {
            // A structural split stays; its back child is taken next.
            const TreeNode& n = tree.nodes[e.ref.index];
            const auto fresh = static_cast<std::uint32_t>(out.nodes.size());
            // Both children are placeholders until their stack entries are popped. Entries hold
            // the node's index because growing the vector can move its elements.
            out.nodes.push_back(TreeNode{NodeRef::leaf(0), NodeRef::leaf(0), n.plane, 0});
            // Keeps node_windings parallel to nodes, so the input needs a winding for every kept
            // node.
            out.node_windings.push_back(mornet::at(tree.node_windings, e.ref.index, "node section index out of range"));
            stack.push_back({n.front, fresh, 0});
            stack.push_back({n.back, fresh, 1});
            made = NodeRef::node(fresh);
        } else {
            const auto fresh = static_cast<std::uint32_t>(out.leaves.size());
            TreeLeaf leaf = collapse(tree, e.ref, walk);
            // Each merged leaf forms its own group, numbered by its index, which is why vis_groups
            // below equals the leaf count.
            leaf.vis_group = fresh;
            out.leaves.push_back(std::move(leaf));
            made = NodeRef::leaf(fresh);
        }
        if (e.parent == NONE) {
            out.root = made;
        } else if (e.slot == 0) {
            out.nodes[e.parent].front = made;
        } else {
            out.nodes[e.parent].back = made;
        }
    }

    out.node_count = out.nodes.size();
    out.leaf_count = out.leaves.size();
    out.solid_leaves = static_cast<std::uint64_t>(
        std::count_if(out.leaves.begin(), out.leaves.end(), [](const TreeLeaf& l) { return solid_like(l.kind); }));
    out.vis_groups = static_cast<std::uint32_t>(out.leaves.size());
    return out;
}

}  // namespace tandrel::tree
