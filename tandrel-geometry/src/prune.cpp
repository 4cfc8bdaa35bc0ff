/*
 * Shrinks a BSP tree to the space worth keeping. Leaves not marked in keep are turned solid, apart
 * from solid-like ones that border kept space, and each subtree that is solid throughout becomes a
 * single leaf. The rest is rebuilt into new arrays, with remap carrying old leaf numbers to new
 * ones so that the portals can be filtered and renumbered. The tree's arrays are replaced only at
 * the end, and the visibility groups are numbered after that.
 */
#include "tandrel-geometry/prune.hpp"

#include <mornet/invariant.hpp>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace tandrel::prune {
namespace {

// Marks "no number yet" for leaves and portals, and "no parent" for the root.
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

std::uint32_t checked_node(const BspTree& tree, NodeRef r) {
    if (r.index >= tree.nodes.size()) mornet::ensure_failed_index(r.index, tree.nodes.size(), "node index out of range");
    return r.index;
}

// Whole-subtree solidity of every node (kind exactly 1 in every leaf), both children always
// evaluated; an explicit post-order walk.
std::vector<std::uint8_t> wholly_solid(const BspTree& tree) {
    std::vector<std::uint8_t> all_solid(tree.nodes.size(), 0);
    auto solid_ref = [&](NodeRef r) {
        if (r.is_leaf()) return tree.leaf(r.index).kind == KIND_SOLID;
        return all_solid[checked_node(tree, r)] != 0;
    };
    // A tree that is a single leaf has no node to judge.
    if (!tree.root.is_node()) return all_solid;
    struct Frame {
        std::uint32_t node;
        bool expanded;
    };
    // Each node is pushed twice: first to queue its children, then, expanded, to combine their
    // results once they are known. An explicit stack keeps deep trees from exhausting the call
    // stack.
    std::vector<Frame> stack{{tree.root.index, false}};
    std::size_t visits = 0;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        const TreeNode& n = tree.node(f.node);
        if (!f.expanded) {
            // In a proper tree each node is expanded once, so more expansions than nodes means
            // that some node was reached again.
            mornet::ensure(++visits <= tree.nodes.size(), "node references form a cycle");
            stack.push_back({f.node, true});
            for (NodeRef c : {n.back, n.front}) {
                if (c.is_node()) stack.push_back({c.index, false});
            }
            continue;
        }
        // Both sides are evaluated before they are combined, so a bad index on the back side is
        // caught even when the front is not solid.
        const bool front = solid_ref(n.front);
        const bool back = solid_ref(n.back);
        all_solid[f.node] = (front && back) ? 1 : 0;
    }
    return all_solid;
}

}  // namespace

// keep is indexed by the leaf numbers from before the call; leaves beyond its end count as not
// kept. Leaves, nodes and portals are renumbered, so indices held by the caller no longer apply
// afterwards.
PruneStats prune_solid(BspTree& tree, std::span<const std::uint8_t> keep) {
    const std::size_t leaf_count = tree.leaves.size();
    auto kept = [&](std::uint32_t leaf) { return leaf < keep.size() && keep[leaf] != 0; };

    // Leaves that face a kept leaf through one of their portals; every leaf on its own.
    std::vector<std::uint8_t> touches_kept(leaf_count, 0);
    tbb::parallel_for(std::size_t(0), leaf_count, [&](std::size_t i) {
        for (std::uint32_t q : tree.leaves[i].portals) {
            const Portal& p = mornet::at(tree.portals, q, "portal index out of range");
            // Picks the end that is not this leaf: for a portal between 4 and 9, leaf 4 gets 9 and
            // leaf 9 gets 4.
            const std::uint32_t other = p.leaves[0] != i ? p.leaves[0] : p.leaves[1];
            if (other >= leaf_count) mornet::ensure_failed_index(other, leaf_count, "leaf index out of range");
            if (kept(other)) {
                touches_kept[i] = 1;
                break;
            }
        }
    });

    // Unkept leaves turn solid, except solid-like leaves seen from kept space.
    tbb::parallel_for(std::size_t(0), leaf_count, [&](std::size_t i) {
        TreeLeaf& leaf = tree.leaves[i];
        // Such a leaf keeps its kind, so the surface seen from kept space does not vanish into
        // plain solid.
        if (solid_like(leaf.kind) && touches_kept[i]) return;
        if (!kept(static_cast<std::uint32_t>(i))) leaf.kind = KIND_SOLID;
    });

    // Has to follow the loop above, since it judges subtrees by the new kinds.
    const std::vector<std::uint8_t> all_solid = wholly_solid(tree);

    // Rebuild, back subtrees first; wholly solid subtrees become one solid leaf.
    std::vector<TreeNode> nodes;
    std::vector<Winding> sections;
    std::vector<TreeLeaf> leaves;
    nodes.reserve(tree.nodes.size());
    sections.reserve(tree.nodes.size());
    leaves.reserve(leaf_count);
    // Old leaf number to new one. Leaves that the walk below does not reach stay NONE, and their
    // portals are dropped.
    std::vector<std::uint32_t> remap(leaf_count, NONE);
    NodeRef root = NodeRef::leaf(0);

    struct Pending {
        NodeRef ref;
        std::uint32_t parent;  // new node number, NONE for the root
        std::uint8_t side;     // 0 front, 1 back
    };
    std::vector<Pending> stack{{tree.root, NONE, 0}};
    std::vector<NodeRef> walk;
    std::size_t visits = 0;
    while (!stack.empty()) {
        const Pending e = stack.back();
        stack.pop_back();
        // Each entry is a node or a leaf visited once, so the sum of both bounds the walk of a
        // proper tree.
        mornet::ensure(++visits <= tree.nodes.size() + leaf_count, "node references form a cycle");
        NodeRef made;
        mornet::ensure(e.ref.is_leaf() || e.ref.is_node(), "child reference is neither node nor leaf");
        if (e.ref.is_leaf()) {
            const std::uint32_t fresh = static_cast<std::uint32_t>(leaves.size());
            TreeLeaf& old = tree.leaf(e.ref.index);
            remap[e.ref.index] = fresh;
            // The portal list is left out on purpose: its numbers refer to the old portals, and it
            // is filled again at the end.
            TreeLeaf copy;
            copy.brushes = std::move(old.brushes);  // the old leaves are dropped below
            copy.centre = old.centre;
            copy.mins = old.mins;
            copy.maxs = old.maxs;
            copy.vis_group = old.vis_group;
            copy.outside = old.outside;
            copy.kind = old.kind;
            leaves.push_back(std::move(copy));
            made = NodeRef::leaf(fresh);
        } else if (!all_solid[checked_node(tree, e.ref)]) {
            const TreeNode& old = tree.node(e.ref.index);
            const std::uint32_t fresh = static_cast<std::uint32_t>(nodes.size());
            // The two children are placeholders; each is overwritten when its own stack entry is
            // handled and finds this node as parent. The plane index carries over because the
            // planes are not renumbered.
            nodes.push_back(TreeNode{NodeRef::leaf(0), NodeRef::leaf(0), old.plane, old.detail});
            // Pushed in step with nodes, so a node and its winding share one index.
            sections.push_back(std::move(mornet::at(tree.node_windings, e.ref.index, "node section index out of range")));
            // The stack hands out the last entry first, so pushing front before back visits the
            // back side first. A root with two leaves gives its back leaf number 0 and its front
            // leaf number 1.
            stack.push_back({old.front, fresh, 0});
            stack.push_back({old.back, fresh, 1});
            made = NodeRef::node(fresh);
        } else {
            // Collapse the whole subtree into one solid leaf.
            const std::uint32_t fresh = static_cast<std::uint32_t>(leaves.size());
            TreeLeaf solid;
            // This inner walk needs no cycle check of its own: wholly_solid has already run to its
            // end over the same nodes.
            walk.assign(1, e.ref);
            while (!walk.empty()) {
                const NodeRef r = walk.back();
                walk.pop_back();
                if (r.is_node()) {
                    const TreeNode& n = tree.node(r.index);
                    walk.push_back(n.front);
                    walk.push_back(n.back);
                    continue;
                }
                const TreeLeaf& old = tree.leaf(r.index);
                // Leaves of the subtree all get the same new number, which later exposes the
                // portals between them.
                remap[r.index] = fresh;
                for (int a = 0; a < 3; ++a) {
                    solid.mins[a] = std::min(solid.mins[a], old.mins[a]);
                    solid.maxs[a] = std::max(solid.maxs[a], old.maxs[a]);
                }
                solid.brushes.insert(solid.brushes.end(), old.brushes.begin(), old.brushes.end());
            }
            // unique removes only neighbouring duplicates, so a brush listed by several of the
            // leaves must be sorted together first.
            std::sort(solid.brushes.begin(), solid.brushes.end());
            solid.brushes.erase(std::unique(solid.brushes.begin(), solid.brushes.end()), solid.brushes.end());
            // Comes after the walk because the centre is derived from the merged bounds.
            solid.centre = (solid.mins + solid.maxs) * 0.5f;
            solid.vis_group = NO_VIS_GROUP;
            solid.outside = 0;
            solid.kind = KIND_SOLID;
            leaves.push_back(std::move(solid));
            made = NodeRef::leaf(fresh);
        }
        // Links the finished piece to its new parent, or makes it the root when it has none.
        if (e.parent == NONE) {
            root = made;
        } else if (e.side == 0) {
            nodes[e.parent].front = made;
        } else {
            nodes[e.parent].back = made;
        }
    }

    // Portals whose two leaves survive as different leaves, in old order: each is judged and
    // moved on its own, numbered by a running count in between.
    auto survivors = [&](const Portal& p) {
        const std::uint32_t a = mornet::at(remap, p.leaves[0], "portal leaf index out of range");
        const std::uint32_t b = mornet::at(remap, p.leaves[1], "portal leaf index out of range");
        return std::pair{a, b};
    };
    const std::size_t old_count = tree.portals.size();
    std::vector<std::uint32_t> number(old_count, NONE);
    tbb::parallel_for(std::size_t(0), old_count, [&](std::size_t i) {
        auto [a, b] = survivors(tree.portals[i]);
        // If old leaves 3 and 4 collapse into new leaf 1 and old leaf 7 becomes 2, the portal 3-4
        // maps to 1-1 and goes, while 4-7 becomes 1-2 and stays. The 0 is only a mark until the
        // count below replaces it.
        if (a != NONE && b != NONE && a != b) number[i] = 0;
    });
    std::uint32_t survived = 0;
    for (auto& n : number) {
        // Marks 0, NONE, 0 become 0, NONE, 1: survivors are numbered without gaps and keep their
        // old order. Doing this serially gives each parallel move below a target slot of its own.
        if (n != NONE) n = survived++;
    }
    const std::uint64_t dropped = old_count - survived;
    std::vector<Portal> portals(survived);
    tbb::parallel_for(std::size_t(0), old_count, [&](std::size_t i) {
        if (number[i] == NONE) return;
        Portal& p = tree.portals[i];
        // The pair is computed again from remap, which has not changed since the first pass.
        auto [a, b] = survivors(p);
        portals[number[i]] = Portal{std::move(p.winding), {a, b}, p.plane};
    });
    // Each leaf's list is sized once from its count, then filled in portal order.
    std::vector<std::uint32_t> counts(leaves.size(), 0);
    for (const Portal& p : portals) {
        ++counts[p.leaves[0]];
        ++counts[p.leaves[1]];
    }
    for (std::size_t l = 0; l < leaves.size(); ++l) leaves[l].portals.reserve(counts[l]);
    // Running through k upwards leaves each leaf's list in ascending order without a sort.
    for (std::uint32_t k = 0; k < survived; ++k) {
        leaves[portals[k].leaves[0]].portals.push_back(k);
        leaves[portals[k].leaves[1]].portals.push_back(k);
    }

    // The node count must be taken before the moves below replace the tree's arrays.
    PruneStats stats;
    stats.nodes_removed = tree.nodes.size() - nodes.size();
    stats.leaves_removed = leaf_count - leaves.size();
    stats.portals_dropped = dropped;

    tree.nodes = std::move(nodes);
    tree.node_windings = std::move(sections);
    tree.leaves = std::move(leaves);
    tree.portals = std::move(portals);
    tree.root = root;
    // Runs last because it works on the tree as a whole, which is consistent again only once the
    // root and arrays have been replaced.
    tree::number_vis_groups(tree);
    return stats;
}

}  // namespace tandrel::prune
