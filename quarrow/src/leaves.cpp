// Leaves, nodes, clip hulls and model bounds.

#include "quarrow/leaves.hpp"

#include <cmath>
#include <limits>

#include <mornet/invariant.hpp>

namespace quarrow::assemble {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The box is inside out, so the first grow replaces all six values. Growing another box by it
// changes nothing, and maxs.x < mins.x tells that nothing was added.
Box empty_box() { return {{inf, inf, inf}, {-inf, -inf, -inf}}; }

void grow(Box& into, const tandrel::Vec3& mins, const tandrel::Vec3& maxs) {
    // A NaN coordinate fails both comparisons and leaves the box as it was.
    for (int a = 0; a < 3; ++a) {
        if (mins[a] < into.mins[a]) into.mins[a] = mins[a];
        if (maxs[a] > into.maxs[a]) into.maxs[a] = maxs[a];
    }
}

// Reports a missing flag apart from a zero one. The leaf codes treat missing as open, so an empty
// span means that every leaf is taken as open.
bool flag_of(std::span<const std::uint8_t> flags, std::uint64_t leaf, bool& present) {
    present = leaf < flags.size();
    return present && flags[static_cast<std::size_t>(leaf)] != 0;
}

// Throws or returns the same value; it never cuts a count short.
std::uint32_t to_u32(std::size_t v, const char* what) {
    mornet::ensure(v <= std::numeric_limits<std::uint32_t>::max(), what);
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Gives 0 to 2 for a normal exactly along x, y or z, in either direction, and 3 to 5 for a slanted
// one by its largest component. Ties go to the earlier axis: (0.6, 0, 0.8) gives 5, and (0.7, 0.7,
// 0) gives 3.
std::int32_t plane_type(tandrel::Vec3 n) {
    if (n.x == 1.0f || n.x == -1.0f) return 0;
    if (n.y == 1.0f || n.y == -1.0f) return 1;
    if (n.z == 1.0f || n.z == -1.0f) return 2;
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az) return 3;
    if (ay >= az) return 4;
    return 5;
}

// A leaf whose flag is present and zero becomes code 1, the same as solid, whatever open kind it
// had. Kind 2 ignores the flags. So kind 3 gives 2 with its flag set or missing, and 1 with a zero
// flag.
std::uint8_t world_leaf_code(std::uint8_t kind, std::span<const std::uint8_t> flags, std::uint64_t leaf) {
    bool present = false;
    const bool f = flag_of(flags, leaf, present);
    switch (kind) {
        case 0: case 8: return present ? (f ? 0 : 1) : 0;
        case 2: return 5;
        case 3: return !present || f ? 2 : 1;
        case 4: return !present || f ? 3 : 1;
        case 5: return !present || f ? 4 : 1;
        default: return 1;  // solid, wall, fence
    }
}

// Differs from world_leaf_code in two ways: kinds 3 to 5 become 0 whatever their flag says, and
// kind 8 falls to the default and becomes 1.
std::uint8_t model_leaf_code(std::uint8_t kind, std::span<const std::uint8_t> flags, std::uint64_t leaf) {
    bool present = false;
    const bool f = flag_of(flags, leaf, present);
    switch (kind) {
        case 0: return present ? (f ? 0 : 1) : 0;
        case 2: return 5;
        case 3: case 4: case 5: return 0;
        default: return 1;  // solid and the detail kinds
    }
}

// Numbers start at 1, so 0 marks a leaf without one. Kinds 2, 6 and 7 are numbered even when their
// flag is zero, and kind 1 is not numbered. For kinds 0, 1, 2 with all flags zero the result is 0,
// 0, 1.
std::vector<std::uint32_t> number_leaves(const tandrel::BspTree& tree, std::span<const std::uint8_t> open) {
    std::vector<std::uint32_t> out(tree.leaves.size(), 0);
    std::uint32_t next = 1;
    for (std::size_t i = 0; i < tree.leaves.size(); ++i) {
        const std::uint8_t kind = tree.leaves[i].kind;
        bool numbered = false;
        if (kind == 2 || kind == 6 || kind == 7) {
            numbered = true;
        } else if (kind == 0 || kind == 3 || kind == 4 || kind == 5 || kind == 8) {
            numbered = i >= open.size() || open[i] != 0;
        }
        if (numbered) {
            // Stops before the counter can wrap to 0, which would read as no number.
            mornet::ensure(next != std::numeric_limits<std::uint32_t>::max(), "too many leaves to number");
            out[i] = next++;
        }
    }
    return out;
}

Box tree_box(const tandrel::BspTree& tree) {
    return {{tree.bounds[0], tree.bounds[1], tree.bounds[2]}, {tree.bounds[3], tree.bounds[4], tree.bounds[5]}};
}

Box node_bounds(const tandrel::BspTree& tree, std::uint64_t node) {
    Box box = empty_box();
    std::vector<tandrel::NodeRef> stack{tandrel::NodeRef::node(static_cast<std::uint32_t>(node))};
    std::uint64_t steps = 0;
    while (!stack.empty()) {
        const tandrel::NodeRef r = stack.back();
        stack.pop_back();
        // A tree below a node visits each of n nodes and at most n + 1 leaf references, 2n + 1
        // steps in all. Three nodes take at most 7 steps, well under the limit, so passing it
        // means a loop.
        mornet::ensure(++steps <= 2 * (tree.nodes.size() + tree.leaves.size()) + 2, "the tree's nodes form a cycle");
        if (r.is_leaf()) {
            if (r.index < tree.leaves.size()) grow(box, tree.leaves[r.index].mins, tree.leaves[r.index].maxs);
        } else if (r.index < tree.nodes.size()) {
            stack.push_back(tree.nodes[r.index].front);
            stack.push_back(tree.nodes[r.index].back);
        }
    }
    // A subtree with no leaf in range gets the bounds of the whole tree instead of an inside-out
    // box.
    return box.maxs.x < box.mins.x ? tree_box(tree) : box;
}

// Computes what node_bounds gives for every node, but reuses the children's boxes, so the whole
// tree costs one pass. Uses its own stack, so a deep tree cannot exhaust the call stack.
std::vector<Box> all_node_bounds(const tandrel::BspTree& tree) {
    const std::size_t n = tree.nodes.size();
    std::vector<Box> raw(n, empty_box());
    std::vector<std::uint8_t> state(n, 0);  // 0 new, 1 children pending, 2 done
    auto child_box = [&](const tandrel::NodeRef& c, Box& into) {
        if (c.is_leaf()) {
            if (c.index < tree.leaves.size()) grow(into, tree.leaves[c.index].mins, tree.leaves[c.index].maxs);
        } else if (c.index < n) {
            grow(into, raw[c.index].mins, raw[c.index].maxs);
        }
    };
    std::vector<std::uint32_t> stack;
    // Starting from every index also covers nodes that the root does not reach.
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] == 2) continue;
        stack.push_back(static_cast<std::uint32_t>(start));
        while (!stack.empty()) {
            const std::uint32_t i = stack.back();
            // A node is seen twice. The first time it stays on the stack below its new children;
            // the second time their boxes are finished and can be merged.
            if (state[i] == 0) {
                state[i] = 1;
                for (const auto& c : {tree.nodes[i].front, tree.nodes[i].back})
                    if (!c.is_leaf() && c.index < n) {
                        // State 1 belongs only to nodes on the path down to this one, so a child
                        // in that state is its own ancestor.
                        mornet::ensure(state[c.index] != 1, "the tree's nodes form a cycle");
                        if (state[c.index] == 0) stack.push_back(c.index);
                    }
            } else {
                stack.pop_back();
                // A node pushed by two parents before its first visit has a second entry, which
                // finds it finished.
                if (state[i] == 2) continue;
                child_box(tree.nodes[i].front, raw[i]);
                child_box(tree.nodes[i].back, raw[i]);
                state[i] = 2;
            }
        }
    }
    // The fallback waits until all boxes are merged. Applied earlier, one empty child would
    // stretch its parents to the bounds of the whole tree.
    const Box fallback = tree_box(tree);
    for (auto& b : raw)
        if (b.maxs.x < b.mins.x) b = fallback;
    return raw;
}

// Appends the hull's planes and clip nodes to the shared arrays and returns the hull's head: an
// index into clips, or -1 for open and -2 for solid when the root is a leaf.
std::int32_t clip_hull(const HullTree& hull, std::vector<mornet::bsp::Plane>& planes,
                       std::vector<mornet::build::ClipRecord>& clips) {
    const tandrel::BspTree& tree = hull.tree;
    const auto& open = hull.fill.keep;
    // Taken before anything is appended, because the tree's own indices are shifted by it. With
    // 100 planes already present, the tree's plane 4 becomes 104.
    const std::uint32_t plane_base = to_u32(planes.size(), "too many planes");
    for (const auto& p : tree.planes.planes) planes.push_back({{p.normal.x, p.normal.y, p.normal.z}, p.dist, plane_type(p.normal)});
    const std::uint32_t clip_base = to_u32(clips.size(), "too many clip nodes");

    auto solid = [&](std::uint32_t leaf) {
        const std::uint8_t kind = mornet::at(tree.leaves, leaf, "hull leaf index out of range").kind;
        // A leaf beyond the mask counts as solid here, the reverse of the leaf codes, where a
        // missing flag counts as open.
        return tandrel::solid_like(kind) || leaf >= open.size() || open[leaf] == 0;
    };
    auto child = [&](const tandrel::NodeRef& r) {
        mornet::build::ClipChild c;
        if (r.is_leaf()) {
            c.is_leaf = 1;
            c.solid = solid(r.index) ? 1 : 0;
        } else {
            mornet::ensure(r.index < tree.nodes.size(), "hull node index out of range");
            // Children may refer to records not yet appended. This works because one record is
            // pushed per node in node order, so node i always lands at clip_base + i.
            c.index = to_u32(std::uint64_t(clip_base) + r.index, "too many clip nodes");
        }
        return c;
    };
    for (const auto& node : tree.nodes) {
        mornet::build::ClipRecord rec;
        rec.plane = to_u32(std::uint64_t(plane_base) + node.plane, "too many planes");
        rec.children = {child(node.front), child(node.back)};
        clips.push_back(rec);
    }
    if (tree.root.is_leaf()) return solid(tree.root.index) ? -2 : -1;
    // The head is signed, as negative values name leaf contents, so its range is half that of the
    // other indices.
    mornet::ensure(std::uint64_t(clip_base) + tree.root.index <= std::numeric_limits<std::int32_t>::max(),
                   "clip hull head out of range");
    return static_cast<std::int32_t>(clip_base + tree.root.index);
}

// Removes rounding noise and then draws each side in by one unit. Snapping comes first so that
// 63.9996 becomes 64 before the inset gives 63.
Box finish_bounds(Box box) {
    for (float* v : {&box.mins.x, &box.mins.y, &box.mins.z, &box.maxs.x, &box.maxs.y, &box.maxs.z}) {
        const float r = std::round(*v);
        if (std::fabs(*v - r) <= 0.001f) *v = r;
    }
    for (int a = 0; a < 3; ++a) {
        // Half the extent caps the inset, so a thin box shrinks to its middle and does not turn
        // inside out: 0 to 64 becomes 1 to 63, and 0 to 1 becomes 0.5 to 0.5.
        const float e = std::min(1.0f, (box.maxs[a] - box.mins[a]) * 0.5f);
        box.mins[a] += e;
        box.maxs[a] -= e;
    }
    return box;
}

}  // namespace quarrow::assemble
