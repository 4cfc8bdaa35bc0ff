#pragma once
// Hand-built trees of axis-aligned splits inside a box, for the portal, fill, prune and
// visibility-tree tests. Nodes are laid out in pre-order (front subtree first) and leaves are
// numbered in the order they are made, as the tree build leaves them.

#include <tandrel-geometry/tree.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <utility>
#include <memory>
#include <vector>

namespace rooms {

using tandrel::BspTree;
using tandrel::NodeRef;
using tandrel::Vec3;

struct Spec {
    int axis = -1;  // -1: a leaf
    float value = 0;
    bool detail = false;
    std::uint8_t kind = 0;
    std::vector<std::uint32_t> brushes;
    std::shared_ptr<Spec> front, back;
};
using SpecPtr = std::shared_ptr<Spec>;

inline SpecPtr leaf(std::uint8_t kind, std::vector<std::uint32_t> brushes = {}) {
    auto s = std::make_shared<Spec>();
    s->kind = kind;
    s->brushes = std::move(brushes);
    return s;
}
// Splits at coordinate `value` of `axis`; `front` is the side above it.
inline SpecPtr split(int axis, float value, SpecPtr front, SpecPtr back, bool detail = false) {
    auto s = std::make_shared<Spec>();
    s->axis = axis;
    s->value = value;
    s->detail = detail;
    s->front = std::move(front);
    s->back = std::move(back);
    return s;
}

namespace detail {

inline NodeRef build(BspTree& tree, const Spec& spec, Vec3 mins, Vec3 maxs, Vec3 outer_mins, Vec3 outer_maxs) {
    if (spec.axis < 0) {
        tandrel::TreeLeaf leaf;
        leaf.brushes = spec.brushes;
        leaf.mins = mins;
        leaf.maxs = maxs;
        leaf.centre = (mins + maxs) * 0.5f;
        leaf.kind = spec.kind;
        for (int a = 0; a < 3; ++a) {
            if (mins[a] == outer_mins[a] || maxs[a] == outer_maxs[a]) leaf.outside = 1;
        }
        tree.leaves.push_back(std::move(leaf));
        return NodeRef::leaf(static_cast<std::uint32_t>(tree.leaves.size() - 1));
    }
    const int a = spec.axis, u = (a + 1) % 3, v = (a + 2) % 3;
    tandrel::GeometryPlane plane;
    plane.normal[a] = 1;
    plane.dist = spec.value;
    const auto index = tree.planes.intern(plane).index;
    // The section: the box's cross-section in the plane.
    tandrel::Winding section;
    for (auto [su, sv] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 1}, std::pair{1, 0}}) {
        Vec3 p;
        p[a] = spec.value;
        p[u] = su ? maxs[u] : mins[u];
        p[v] = sv ? maxs[v] : mins[v];
        section.push_back(p);
    }
    const auto node = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.push_back(tandrel::TreeNode{NodeRef::leaf(0), NodeRef::leaf(0), index, std::uint8_t(spec.detail)});
    tree.node_windings.push_back(section);
    Vec3 front_mins = mins, back_maxs = maxs;
    front_mins[a] = spec.value;
    back_maxs[a] = spec.value;
    NodeRef front = build(tree, *spec.front, front_mins, maxs, outer_mins, outer_maxs);
    NodeRef back = build(tree, *spec.back, mins, back_maxs, outer_mins, outer_maxs);
    tree.nodes[node].front = front;
    tree.nodes[node].back = back;
    return NodeRef::node(node);
}

}  // namespace detail

// A tree over the box [mins, maxs] with the given splits.
inline BspTree make_tree(const SpecPtr& spec, Vec3 mins = {-64, -64, -64}, Vec3 maxs = {64, 64, 64}) {
    BspTree tree;
    tree.root = detail::build(tree, *spec, mins, maxs, mins, maxs);
    for (int a = 0; a < 3; ++a) {
        tandrel::GeometryPlane low, high;
        low.normal[a] = 1;
        low.dist = mins[a];
        high.normal[a] = -1;
        high.dist = -maxs[a];
        tree.bounds_planes.push_back(low);
        tree.bounds_planes.push_back(high);
    }
    tree.bounds = {mins.x, mins.y, mins.z, maxs.x, maxs.y, maxs.z};
    tree.node_count = tree.nodes.size();
    tree.leaf_count = tree.leaves.size();
    for (const auto& l : tree.leaves) tree.solid_leaves += tandrel::solid_like(l.kind) ? 1 : 0;
    return tree;
}

// A row of leaves along x: one leaf per kind, the cuts at `cuts` (ascending). The lowest leaf
// is the last one made.
inline SpecPtr row(const std::vector<float>& cuts, const std::vector<std::uint8_t>& kinds, std::size_t first = 0) {
    if (first == cuts.size()) return leaf(kinds[first]);
    return split(0, cuts[first], row(cuts, kinds, first + 1), leaf(kinds[first]));
}

// A box grid of 2^levels leaves per axis over the default box, kinds from `kind_of`.
template <class F>
SpecPtr grid(int levels, F kind_of, int axis = 0, Vec3 mins = {-64, -64, -64}, Vec3 maxs = {64, 64, 64},
             int depth = 0) {
    if (depth == 3 * levels) return leaf(kind_of((mins + maxs) * 0.5f));
    const float mid = (mins[axis] + maxs[axis]) * 0.5f;
    Vec3 fm = mins, bm = maxs;
    fm[axis] = mid;
    bm[axis] = mid;
    const int next = (axis + 1) % 3;
    return split(axis, mid, grid(levels, kind_of, next, fm, maxs, depth + 1),
                 grid(levels, kind_of, next, mins, bm, depth + 1));
}

// A sealed room [-32, 32]^3 inside walls 16 thick, inside a void reaching the box [-64, 64]^3.
// With `hole` the wall above x = 32 is empty; with `halves` the room is split at y = 0.
// Wall leaves carry brush numbers 10 + their place (x high, x low, y high, ...).
inline SpecPtr room(bool hole = false, bool halves = false, std::uint8_t wall_kind = 1) {
    SpecPtr inner = halves ? split(1, 0, leaf(0), leaf(0)) : leaf(0);
    SpecPtr shell = split(2, 32, leaf(wall_kind, {14}), split(2, -32, inner, leaf(wall_kind, {15})));
    shell = split(1, 32, leaf(wall_kind, {12}), split(1, -32, shell, leaf(wall_kind, {13})));
    shell = split(0, 32, leaf(hole ? 0 : wall_kind, {10}), split(0, -32, shell, leaf(wall_kind, {11})));
    SpecPtr world = split(2, 48, leaf(0), split(2, -48, shell, leaf(0)));
    world = split(1, 48, leaf(0), split(1, -48, world, leaf(0)));
    return split(0, 48, leaf(0), split(0, -48, world, leaf(0)));
}

// The leaf a point lies in, by descending the hand-built tree.
inline std::uint32_t leaf_of(const BspTree& tree, Vec3 p) {
    NodeRef r = tree.root;
    while (r.is_node()) {
        const auto& n = tree.nodes.at(r.index);
        r = tree.planes.at(n.plane).distance(p) < 0 ? n.back : n.front;
    }
    return r.index;
}

// Checks what every portal list must satisfy: each portal's two leaves touch across its plane
// (its making node is their lowest common ancestor, the first leaf under the front child), the
// portals run in node order and then in descent order, and each leaf lists its portals once,
// in number order. Only a tree as the build leaves it (front subtrees first) has its portals in
// node order.
inline void expect_portals_well_formed(const BspTree& tree, bool in_build_order = true) {
    const std::uint32_t none = 0xFFFFFFFFu;
    std::vector<std::uint32_t> node_parent(tree.nodes.size(), none), leaf_parent(tree.leaves.size(), none);
    std::vector<std::uint8_t> leaf_side(tree.leaves.size(), 0), node_side(tree.nodes.size(), 0);
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        for (auto [child, side] : {std::pair{tree.nodes[i].front, 0}, std::pair{tree.nodes[i].back, 1}}) {
            if (child.is_leaf()) {
                leaf_parent[child.index] = i;
                leaf_side[child.index] = std::uint8_t(side);
            } else {
                node_parent[child.index] = i;
                node_side[child.index] = std::uint8_t(side);
            }
        }
    }
    // Ancestors of a leaf with the side taken at each.
    auto ancestors = [&](std::uint32_t leaf) {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> up;
        std::uint32_t n = leaf_parent[leaf];
        std::uint8_t side = leaf_side[leaf];
        while (n != none) {
            up.push_back({n, side});
            side = node_side[n];
            n = node_parent[n];
        }
        return up;
    };
    std::vector<std::uint32_t> seen(tree.leaves.size(), 0);
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> last{0, 0, 0};
    for (std::uint32_t q = 0; q < tree.portals.size(); ++q) {
        const auto& p = tree.portals[q];
        const auto a = ancestors(p.leaves[0]), b = ancestors(p.leaves[1]);
        std::uint32_t common = none;
        std::uint8_t side_a = 0, side_b = 0;
        for (auto [na, sa] : a) {
            for (auto [nb, sb] : b) {
                if (na == nb && common == none) {
                    common = na;
                    side_a = sa;
                    side_b = sb;
                }
            }
            if (common != none) break;
        }
        ASSERT_NE(common, none) << "portal " << q;
        EXPECT_EQ(tree.nodes[common].plane, p.plane) << "portal " << q;
        EXPECT_EQ(side_a, 0) << "portal " << q << ": first leaf not under the front child";
        EXPECT_EQ(side_b, 1) << "portal " << q;
        std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> key{common, p.leaves[0], p.leaves[1]};
        if (q > 0 && in_build_order) {
            EXPECT_LT(last, key) << "portal " << q << " out of order";
        }
        last = key;
        const auto& plane = tree.planes.at(p.plane);
        for (Vec3 v : p.winding) {
            EXPECT_NEAR(plane.distance(v), 0.0f, 0.01f) << "portal " << q;
            for (std::uint32_t l : p.leaves) {
                for (int ax = 0; ax < 3; ++ax) {
                    EXPECT_GE(v[ax], tree.leaves[l].mins[ax] - 0.01f) << "portal " << q;
                    EXPECT_LE(v[ax], tree.leaves[l].maxs[ax] + 0.01f) << "portal " << q;
                }
            }
        }
        ++seen[p.leaves[0]];
        ++seen[p.leaves[1]];
    }
    for (std::uint32_t l = 0; l < tree.leaves.size(); ++l) {
        const auto& list = tree.leaves[l].portals;
        EXPECT_EQ(list.size(), seen[l]) << "leaf " << l;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& p = tree.portals.at(list[i]);
            EXPECT_TRUE(p.leaves[0] == l || p.leaves[1] == l) << "leaf " << l;
            if (i > 0) {
                EXPECT_LT(list[i - 1], list[i]) << "leaf " << l;
            }
        }
    }
}

}  // namespace rooms
