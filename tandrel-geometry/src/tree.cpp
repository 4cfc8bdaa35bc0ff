#include <tandrel-geometry/tree.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <tandrel-geometry/split.hpp>

namespace tandrel {

std::uint32_t kind_priority(std::uint8_t kind) {
    static constexpr std::uint32_t table[9] = {8, 0, 1, 6, 5, 4, 2, 3, 7};
    return kind < 9 ? table[kind] : 9;  // unknown kinds never win
}

namespace tree {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kParallelAssign = 256;
// Scratch sets per serial builder: one per depth up to the depth limit, bounded so that an
// unusual limit cannot reserve unbounded memory (deeper levels use fresh lists).
constexpr std::size_t kMaxScratch = 258;

bool inside_brush(const BuildContext& ctx, const BrushRecord& b, Vec3 p) {
    for (const BrushSide& side : b.sides) {
        if (inward_plane(*ctx.planes, side).distance(p) < -ON_EPSILON) return false;
    }
    return true;
}

// The split of one region: plane, section, detail mark and, in a planned build, where the
// children continue.
struct Split {
    std::uint32_t plane = 0;
    Winding section;
    bool detail = false;
    std::array<std::optional<std::uint32_t>, 2> children;
};

struct Region {
    const std::vector<RegionSide>& sides;
    const std::vector<std::uint32_t>& brushes;
    std::uint32_t depth;
    bool detail_phase;
    bool follow;
    std::uint32_t position;
};

std::optional<Split> decide(const BuildContext& ctx, const Region& r) {
    if (ctx.plan == nullptr) {
        if (region_in_solid(ctx, r.sides, r.brushes)) return std::nullopt;
        SplitDecision d = decide_split(ctx, r.sides, r.brushes, r.depth, r.detail_phase);
        if (d.kind == SplitDecision::NONE) return std::nullopt;
        return Split{d.plane, std::move(d.section), d.kind == SplitDecision::DETAIL, {}};
    }
    const auto& levels = *ctx.plan;
    if (!r.follow || r.depth >= levels.size()) return std::nullopt;
    const PlanLevel& level = levels[r.depth];
    if (r.position >= level.size() || !level[r.position]) return std::nullopt;
    const RegionSplit& entry = *level[r.position];
    mornet::ensure(entry.plane >= 0, "planned split plane index is negative");
    auto plane = static_cast<std::uint32_t>(entry.plane);
    (void)ctx.plane(plane);  // range check
    return Split{plane, entry.section, entry.detail, entry.children};
}

// Unsplit planes of a leaf: visible brush-side planes that still cut the region by more than 0.1.
std::uint64_t unsplit_planes(const BuildContext& ctx, const Region& r) {
    std::vector<std::uint32_t> found;
    for (auto bi : r.brushes) {
        const BrushRecord& b = ctx.brush(bi);
        for (std::size_t k = 0; k < b.sides.size(); ++k) {
            if (!b.side_visible(k)) continue;
            const std::uint32_t index = b.sides[k].plane;
            if (std::find(found.begin(), found.end(), index) != found.end()) continue;
            const GeometryPlane& plane = ctx.plane(index);
            bool front = false, back = false;
            for (const auto& side : r.sides) {
                for (const Vec3& p : side.winding) {
                    float d = plane.distance(p);
                    front |= d > PLANESIDE_EPSILON;
                    back |= d < -PLANESIDE_EPSILON;
                }
                if (front && back) break;
            }
            if (front && back) found.push_back(index);
        }
    }
    return found.size();
}

NodeRef shifted(NodeRef ref, std::uint32_t nodes, std::uint32_t leaves) {
    return ref.is_leaf() ? NodeRef::leaf(ref.index + leaves) : NodeRef::node(ref.index + nodes);
}

std::uint32_t count32(std::size_t n) {
    mornet::ensure(n < 0xFFFFFFFFull, "tree has more than 2^32 nodes or leaves");
    return static_cast<std::uint32_t>(n);
}

// The builder of one serially built subtree, with one set of reusable lists per depth.
class SerialBuilder {
public:
    SerialBuilder(const BuildContext& ctx, std::uint32_t root_depth)
        : ctx_(ctx), root_depth_(root_depth), deepest_(root_depth),
          scratch_(std::min<std::size_t>(std::size_t(ctx.options.max_depth) + 2, kMaxScratch)) {}

    // Appends the node of a split at `depth` whose children regions are given, builds both
    // children and returns the reference that stands for the node.
    NodeRef push_node(const Split& split, std::uint32_t depth, bool child_detail, const std::vector<RegionSide>& fs,
                      const std::vector<RegionSide>& bs, const std::vector<std::uint32_t>& fb,
                      const std::vector<std::uint32_t>& bb) {
        const auto index = count32(nodes.size());
        nodes.push_back({NodeRef::leaf(0), NodeRef::leaf(0), split.plane, static_cast<std::uint8_t>(split.detail)});
        windings.push_back(split.section);
        NodeRef front = build({fs, fb, depth + 1, child_detail, split.children[0].has_value(),
                               split.children[0].value_or(0)});
        NodeRef back = build({bs, bb, depth + 1, child_detail, split.children[1].has_value(),
                              split.children[1].value_or(0)});
        if (ctx_.options.merge_solid_leaves && front.is_leaf() && back.is_leaf() &&
            back.index + 1 == leaves.size() && solid_like(leaves.at(front.index).kind) &&
            solid_like(leaves.at(back.index).kind)) {
            // Merge the solid siblings into the front leaf.
            TreeLeaf& keep = leaves.at(front.index);
            const TreeLeaf& gone = leaves.back();
            for (int a = 0; a < 3; ++a) {
                keep.mins[a] = std::min(keep.mins[a], gone.mins[a]);
                keep.maxs[a] = std::max(keep.maxs[a], gone.maxs[a]);
            }
            keep.outside = static_cast<std::uint8_t>(keep.outside | gone.outside);
            leaves.pop_back();
            mornet::ensure(index + 1 == nodes.size(), "merged node is not the last node");
            nodes.pop_back();
            windings.pop_back();
            return front;
        }
        nodes.at(index).front = front;
        nodes.at(index).back = back;
        return NodeRef::node(index);
    }

    NodeRef build(const Region& r) {
        deepest_ = std::max(deepest_, r.depth);
        auto split = decide(ctx_, r);
        if (!split) {
            if (r.depth >= ctx_.options.max_depth && !r.brushes.empty()) ++depth_capped;
            leaves.push_back(make_leaf(ctx_, r.sides, r.brushes));
            return NodeRef::leaf(count32(leaves.size() - 1));
        }
        // This depth's lists, reused from one node to the next.
        const std::size_t slot = r.depth - root_depth_;
        Lists fresh;
        Lists& lists = slot < scratch_.size() ? scratch_[slot] : fresh;
        const GeometryPlane& plane = ctx_.plane(split->plane);
        split_sides(r.sides, split->plane, plane, split->section, lists.front_sides, lists.back_sides);
        assign_brushes(ctx_, r.brushes, lists.front_sides, lists.back_sides, lists.front_brushes, lists.back_brushes);
        return push_node(*split, r.depth, r.detail_phase || split->detail, lists.front_sides, lists.back_sides,
                         lists.front_brushes, lists.back_brushes);
    }

    std::uint32_t deepest() const { return deepest_; }

    std::vector<TreeNode> nodes;
    std::vector<Winding> windings;
    std::vector<TreeLeaf> leaves;
    std::uint64_t depth_capped = 0;

private:
    struct Lists {
        std::vector<RegionSide> front_sides, back_sides;
        std::vector<std::uint32_t> front_brushes, back_brushes;
    };
    const BuildContext& ctx_;
    std::uint32_t root_depth_;
    std::uint32_t deepest_;
    std::vector<Lists> scratch_;
};

// What the fork-join levels build for one region, kept in parts until the whole tree is placed
// at once: a leaf or serially built subtree (`piece`), or a fork with its two halves. For a fork,
// `piece` holds only the five counts and the depth.
struct Built {
    SubtreeResult piece;
    bool fork = false;
    TreeNode node;  // a fork's plane and detail mark; its children are set when placed
    Winding section;
    std::unique_ptr<Built> front, back;
    std::size_t nodes = 0, leaves = 0;  // in the whole subtree
};

Built build_subtree(const BuildContext& ctx, const Region& r) {
    const bool capped = r.depth >= ctx.options.max_depth && !r.brushes.empty();
    auto split = decide(ctx, r);
    Built out;
    if (!split) {
        std::uint64_t unsplit = unsplit_planes(ctx, r);
        bool solid = region_in_solid(ctx, r.sides, r.brushes);
        out.piece.leaves.push_back(make_leaf(ctx, r.sides, r.brushes));
        out.piece.root = NodeRef::leaf(0);
        out.piece.depth_capped = capped ? 1 : 0;
        out.piece.unsplit_leaves = unsplit > 0 ? 1 : 0;
        out.piece.unsplit_sides = unsplit;
        out.piece.unscored = (solid || capped) ? 0 : 1;
        out.piece.solid = solid ? 1 : 0;
        out.piece.depth = r.depth;
        out.leaves = 1;
        return out;
    }

    std::vector<RegionSide> fs, bs;
    std::vector<std::uint32_t> fb, bb;
    const GeometryPlane& plane = ctx.plane(split->plane);
    split_sides(r.sides, split->plane, plane, split->section, fs, bs);
    assign_brushes(ctx, r.brushes, fs, bs, fb, bb);
    const bool child_detail = r.detail_phase || split->detail;

    if (r.depth >= ctx.options.parallel_depth) {
        SerialBuilder builder(ctx, r.depth);
        out.piece.root = builder.push_node(*split, r.depth, child_detail, fs, bs, fb, bb);
        out.piece.nodes = std::move(builder.nodes);
        out.piece.node_windings = std::move(builder.windings);
        out.piece.leaves = std::move(builder.leaves);
        out.piece.depth_capped = builder.depth_capped;
        out.piece.depth = std::max(r.depth, builder.deepest());
        out.nodes = out.piece.nodes.size();
        out.leaves = out.piece.leaves.size();
        return out;
    }

    // Fork the two children; they are joined in pre-order when the tree is placed.
    out.fork = true;
    out.front = std::make_unique<Built>();
    out.back = std::make_unique<Built>();
    tbb::parallel_invoke(
        [&] {
            *out.front = build_subtree(ctx, {fs, fb, r.depth + 1, child_detail, split->children[0].has_value(),
                                             split->children[0].value_or(0)});
        },
        [&] {
            *out.back = build_subtree(ctx, {bs, bb, r.depth + 1, child_detail, split->children[1].has_value(),
                                            split->children[1].value_or(0)});
        });
    out.node = {NodeRef::leaf(0), NodeRef::leaf(0), split->plane, static_cast<std::uint8_t>(split->detail)};
    out.section = std::move(split->section);
    out.nodes = 1 + out.front->nodes + out.back->nodes;
    out.leaves = out.front->leaves + out.back->leaves;
    const SubtreeResult& f = out.front->piece;
    const SubtreeResult& b = out.back->piece;
    out.piece.depth_capped = f.depth_capped + b.depth_capped;
    out.piece.unsplit_leaves = f.unsplit_leaves + b.unsplit_leaves;
    out.piece.unsplit_sides = f.unsplit_sides + b.unsplit_sides;
    out.piece.unscored = f.unscored + b.unscored;
    out.piece.solid = f.solid + b.solid;
    out.piece.depth = std::max(f.depth, b.depth);
    return out;
}

// A piece of the built tree and where its nodes and leaves go in the whole tree.
struct Placement {
    SubtreeResult* piece;
    std::uint32_t node_at, leaf_at;
};

// Places the forks of `b` (the subtree whose nodes start at `node_at` and leaves at `leaf_at`)
// and lists its pieces; returns the reference that stands for the subtree. Node numbers are
// pre-order: a fork, then its front half, then its back half.
NodeRef place_forks(Built& b, std::uint32_t node_at, std::uint32_t leaf_at, BspTree& tree,
                    std::vector<Placement>& pieces) {
    if (!b.fork) {
        pieces.push_back({&b.piece, node_at, leaf_at});
        return shifted(b.piece.root, node_at, leaf_at);
    }
    TreeNode& node = tree.nodes[node_at];
    node = b.node;
    tree.node_windings[node_at] = std::move(b.section);
    node.front = place_forks(*b.front, node_at + 1, leaf_at, tree, pieces);
    node.back = place_forks(*b.back, count32(node_at + 1 + b.front->nodes), count32(leaf_at + b.front->leaves), tree,
                            pieces);
    return NodeRef::node(node_at);
}

// Moves the built subtree into the tree's node, winding and leaf lists, the pieces in parallel.
NodeRef place(Built& built, BspTree& tree) {
    tree.nodes.resize(count32(built.nodes));
    tree.node_windings.resize(built.nodes);
    tree.leaves.resize(count32(built.leaves));
    std::vector<Placement> pieces;
    NodeRef root = place_forks(built, 0, 0, tree, pieces);
    tbb::parallel_for(std::size_t(0), pieces.size(), [&](std::size_t k) {
        SubtreeResult& piece = *pieces[k].piece;
        const std::uint32_t nodes_by = pieces[k].node_at, leaves_by = pieces[k].leaf_at;
        for (std::size_t i = 0; i < piece.nodes.size(); ++i) {
            TreeNode n = piece.nodes[i];
            n.front = shifted(n.front, nodes_by, leaves_by);
            n.back = shifted(n.back, nodes_by, leaves_by);
            tree.nodes[nodes_by + i] = n;
            tree.node_windings[nodes_by + i] = std::move(piece.node_windings[i]);
        }
        for (std::size_t i = 0; i < piece.leaves.size(); ++i) tree.leaves[leaves_by + i] = std::move(piece.leaves[i]);
    });
    return root;
}

}  // namespace

SplitDecision decide_split(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                           const std::vector<std::uint32_t>& brushes, std::uint32_t depth, bool detail_phase) {
    SplitDecision out;
    if (depth >= ctx.options.max_depth) return out;
    if (!detail_phase) {
        if (auto c = choose_split(ctx, sides, brushes, false)) {
            out.kind = SplitDecision::STRUCTURAL;
            out.plane = c->plane;
            out.section = std::move(c->section);
            return out;
        }
        bool any_detail = false;
        for (auto bi : brushes) any_detail |= ctx.brush(bi).detail != 0;
        if (!any_detail) return out;
    }
    if (auto c = choose_split(ctx, sides, brushes, true)) {
        out.kind = SplitDecision::DETAIL;
        out.plane = c->plane;
        out.section = std::move(c->section);
    }
    return out;
}

bool region_in_solid(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                     const std::vector<std::uint32_t>& brushes) {
    for (auto bi : brushes) {
        const BrushRecord& b = ctx.brush(bi);
        if (b.kind != 1) continue;
        bool all = true;
        for (const auto& side : sides) {
            for (const Vec3& p : side.winding) {
                if (!inside_brush(ctx, b, p)) {
                    all = false;
                    break;
                }
            }
            if (!all) break;
        }
        if (all) return true;
    }
    return false;
}

void split_sides(const std::vector<RegionSide>& sides, std::uint32_t plane_index, const GeometryPlane& plane,
                 const Winding& section, std::vector<RegionSide>& front, std::vector<RegionSide>& back) {
    front.clear();
    back.clear();
    for (const auto& side : sides) {
        auto pieces = winding::split(side.winding, plane);
        if (pieces.front) {
            winding::clean(*pieces.front);
            if (pieces.front->size() >= 3) front.push_back({side.plane, std::move(*pieces.front), side.source, side.outer});
        }
        if (pieces.back) {
            winding::clean(*pieces.back);
            if (pieces.back->size() >= 3) back.push_back({side.plane, std::move(*pieces.back), side.source, side.outer});
        }
    }
    front.push_back({plane, section, plane_index, 0});
    back.push_back({plane.flipped(), section, plane_index, 0});
}

bool brush_touches_region(const BuildContext& ctx, const BrushRecord& brush, const std::vector<RegionSide>& sides) {
    if (sides.empty()) return brush.sides.empty();
    for (const auto& side : sides) {
        bool any = false;
        for (const Vec3& p : brush.points) {
            if (side.plane.distance(p) > ON_EPSILON) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    for (const BrushSide& bs : brush.sides) {
        const GeometryPlane inward = inward_plane(*ctx.planes, bs);
        bool any = false;
        for (const auto& side : sides) {
            for (const Vec3& p : side.winding) {
                if (inward.distance(p) > ON_EPSILON) {
                    any = true;
                    break;
                }
            }
            if (any) break;
        }
        if (!any) return false;
    }
    return true;
}

void assign_brushes(const BuildContext& ctx, const std::vector<std::uint32_t>& brushes,
                    const std::vector<RegionSide>& front_sides, const std::vector<RegionSide>& back_sides,
                    std::vector<std::uint32_t>& front, std::vector<std::uint32_t>& back) {
    front.clear();
    back.clear();
    auto sides_of = [&](std::uint32_t bi) {
        const BrushRecord& b = ctx.brush(bi);
        return static_cast<std::uint8_t>((brush_touches_region(ctx, b, front_sides) ? 1 : 0) |
                                         (brush_touches_region(ctx, b, back_sides) ? 2 : 0));
    };
    if (brushes.size() < kParallelAssign) {
        for (auto bi : brushes) {
            auto m = sides_of(bi);
            if (m & 1) front.push_back(bi);
            if (m & 2) back.push_back(bi);
        }
        return;
    }
    // Large lists (the top levels) test their brushes in parallel and collect them in order.
    std::vector<std::uint8_t> marks(brushes.size());
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t(0), brushes.size(), [&](std::size_t i) { marks[i] = sides_of(brushes[i]); });
    });
    for (std::size_t i = 0; i < brushes.size(); ++i) {
        if (marks[i] & 1) front.push_back(brushes[i]);
        if (marks[i] & 2) back.push_back(brushes[i]);
    }
}

TreeLeaf make_leaf(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                   const std::vector<std::uint32_t>& brushes) {
    TreeLeaf leaf;
    Vec3 sum{0, 0, 0};
    std::uint64_t count = 0;
    for (const auto& side : sides) {
        for (const Vec3& p : side.winding) {
            sum = sum + p;
            ++count;
            for (int a = 0; a < 3; ++a) {
                leaf.mins[a] = std::min(leaf.mins[a], p[a]);
                leaf.maxs[a] = std::max(leaf.maxs[a], p[a]);
            }
        }
        if (side.outer != 0) leaf.outside = 1;
    }
    if (count > 0) {
        const float n = static_cast<float>(count);
        leaf.centre = {sum.x / n, sum.y / n, sum.z / n};
    }
    leaf.kind = 0;
    for (auto bi : brushes) {
        const BrushRecord& b = ctx.brush(bi);
        if (kind_priority(b.kind) < kind_priority(leaf.kind) && inside_brush(ctx, b, leaf.centre)) leaf.kind = b.kind;
    }
    leaf.brushes = brushes;
    return leaf;
}

void number_vis_groups(BspTree& tree) {
    std::vector<NodeRef> stack{tree.root}, walk;
    std::uint32_t g = 0;
    while (!stack.empty()) {
        NodeRef ref = stack.back();
        stack.pop_back();
        if (ref.is_node() && tree.node(ref.index).detail == 0) {
            stack.push_back(tree.node(ref.index).front);
            stack.push_back(tree.node(ref.index).back);
            continue;
        }
        // A leaf or a detail split: its whole subtree is one group.
        walk.assign(1, ref);
        while (!walk.empty()) {
            NodeRef w = walk.back();
            walk.pop_back();
            if (w.is_leaf()) {
                tree.leaf(w.index).vis_group = g;
            } else {
                mornet::ensure(w.is_node(), "node reference with an unknown tag");
                walk.push_back(tree.node(w.index).front);
                walk.push_back(tree.node(w.index).back);
            }
        }
        ++g;
    }
    tree.vis_groups = g;
}

BspTree build_from(const std::vector<PartitionItem>& items, const SplitOptions& options,
                   const std::vector<PlanLevel>* plan, std::optional<Prepared> prepared) {
    BspTree tree;
    std::vector<BrushRecord> brushes;
    if (prepared) {
        tree.planes = std::move(prepared->planes);
        brushes = std::move(prepared->brushes);
    } else {
        brushes = prepare_brushes(items, tree.planes, options.mark_faces);
    }
    std::uint64_t eligible = 0;
    for (const auto& item : items) eligible += (item.kind != 0 && item.planes.size() >= 4) ? 1 : 0;
    tree.dropped_items = eligible >= brushes.size() ? eligible - brushes.size() : 0;

    // The outer box bounds the root region.
    RootRegion root = root_region(brushes, tree.planes, options, plan);
    const BuildContext& ctx = root.ctx;
    tree.bounds_planes = ctx.bounds_planes;
    tree.bounds = {ctx.world_mins.x, ctx.world_mins.y, ctx.world_mins.z,
                   ctx.world_maxs.x, ctx.world_maxs.y, ctx.world_maxs.z};

    std::vector<std::uint32_t> all(brushes.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    Built built = build_subtree(ctx, {root.sides, all, 0, false, true, 0});
    const SubtreeResult& result = built.piece;

    tree.root = place(built, tree);
    tree.node_count = tree.nodes.size();
    tree.leaf_count = tree.leaves.size();
    for (const auto& leaf : tree.leaves) tree.solid_leaves += solid_like(leaf.kind) ? 1 : 0;
    tree.depth_capped = result.depth_capped;
    tree.unsplit_leaves = result.unsplit_leaves;
    tree.unsplit_sides = result.unsplit_sides;
    tree.unscored = result.unscored;
    tree.solid = result.solid;
    tree.depth = result.depth;
    tree.brush_items.reserve(brushes.size());
    for (const auto& b : brushes) tree.brush_items.push_back(b.item);
    number_vis_groups(tree);
    return tree;
}

BspTree build(const std::vector<PartitionItem>& items, const SplitOptions& options) {
    return build_from(items, options, nullptr, std::nullopt);
}

tl::expected<BspTree, PlanRefusal> build_planned(const std::vector<PartitionItem>& items, const SplitOptions& options,
                                                 const std::vector<PlanLevel>& levels, std::uint32_t unsplit,
                                                 PlaneSet planes, std::vector<BrushRecord> brushes) {
    if (unsplit != 0) return tl::unexpected(PlanRefusal{unsplit});
    return build_from(items, options, &levels, Prepared{std::move(planes), std::move(brushes)});
}

}  // namespace tree
}  // namespace tandrel
