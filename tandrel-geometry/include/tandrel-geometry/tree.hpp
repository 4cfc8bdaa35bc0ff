#pragma once
// The BSP tree records and the tree build.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/plane.hpp>
#include <tandrel-geometry/records.hpp>
#include <tandrel-geometry/winding.hpp>

namespace tandrel {

// A child reference: an interior node (tag 0) or a leaf (tag 1).
struct NodeRef {
    static constexpr std::uint32_t NODE = 0;
    static constexpr std::uint32_t LEAF = 1;
    std::uint32_t tag = LEAF;
    std::uint32_t index = 0;

    static constexpr NodeRef node(std::uint32_t i) { return {NODE, i}; }
    static constexpr NodeRef leaf(std::uint32_t i) { return {LEAF, i}; }
    constexpr bool is_leaf() const { return tag == LEAF; }
    constexpr bool is_node() const { return tag == NODE; }
    friend constexpr bool operator==(const NodeRef&, const NodeRef&) = default;
};

// An interior node.
struct TreeNode {
    NodeRef front;          // the side the plane's normal points to
    NodeRef back;
    std::uint32_t plane = 0;
    std::uint8_t detail = 0;
};

// Leaf contents kinds.
enum LeafKind : std::uint8_t {
    KIND_EMPTY = 0, KIND_SOLID = 1, KIND_SKY = 2, KIND_WATER = 3, KIND_SLIME = 4, KIND_LAVA = 5,
    KIND_DETAIL_WALL = 6, KIND_DETAIL_FENCE = 7, KIND_DETAIL_ILLUSIONARY = 8,
};
// Lower wins when several brushes contain a leaf's centre; kinds past 8 never win.
std::uint32_t kind_priority(std::uint8_t kind);
constexpr bool solid_like(std::uint8_t kind) { return kind == 1 || kind == 2 || kind == 6; }

inline constexpr std::uint32_t NO_VIS_GROUP = 0xFFFFFFFFu;

struct TreeLeaf {
    static constexpr float kUnset = std::numeric_limits<float>::infinity();
    std::vector<std::uint32_t> portals;   // indices into BspTree::portals
    std::vector<std::uint32_t> brushes;   // brush-record indices (see BspTree::brush_items)
    Vec3 centre;
    Vec3 mins{kUnset, kUnset, kUnset};      // +infinity until the leaf has points
    Vec3 maxs{-kUnset, -kUnset, -kUnset};
    std::uint32_t vis_group = NO_VIS_GROUP;
    std::uint8_t outside = 0;             // touches the outer box
    std::uint8_t kind = 0;
};

// The polygon through which two leaves touch; leaves[0] is reached through the making node's
// front child.
struct Portal {
    Winding winding;
    std::array<std::uint32_t, 2> leaves{};
    std::uint32_t plane = 0;
};

struct BspTree {
    PlaneSet planes;
    std::vector<TreeNode> nodes;
    std::vector<Winding> node_windings;          // parallel to nodes
    std::vector<GeometryPlane> bounds_planes;    // x low, x high, y low, y high, z low, z high
    std::vector<TreeLeaf> leaves;
    std::vector<Portal> portals;
    NodeRef root = NodeRef::leaf(0);
    std::uint64_t node_count = 0;
    std::uint64_t leaf_count = 0;
    std::uint64_t solid_leaves = 0;
    std::uint64_t depth_capped = 0;
    std::uint32_t vis_groups = 0;
    std::uint64_t dropped_items = 0;
    std::uint64_t unsplit_leaves = 0;
    std::uint64_t unsplit_sides = 0;
    std::uint64_t unscored = 0;
    std::uint64_t solid = 0;
    std::uint32_t depth = 0;
    std::array<float, 6> bounds{};               // mins x y z, maxs x y z

    // Brush record index -> partition item index. Leaf `brushes` hold record indices; items that
    // did not become brushes are skipped by the records, so use this to reach an item.
    std::vector<std::uint32_t> brush_items;

    std::uint32_t item_of_brush(std::uint64_t record) const {
        return mornet::at(brush_items, record, "brush record index out of range");
    }
    const TreeNode& node(std::uint64_t i) const { return mornet::at(nodes, i, "node index out of range"); }
    const TreeLeaf& leaf(std::uint64_t i) const { return mornet::at(leaves, i, "leaf index out of range"); }
    TreeNode& node(std::uint64_t i) { return mornet::at(nodes, i, "node index out of range"); }
    TreeLeaf& leaf(std::uint64_t i) { return mornet::at(leaves, i, "leaf index out of range"); }
};

// A plan the tree build refuses: the GPU left parts unsplit.
struct PlanRefusal {
    std::uint32_t unsplit = 0;
};

// What building one region returns before it is joined into the tree.
struct SubtreeResult {
    std::vector<TreeNode> nodes;
    std::vector<Winding> node_windings;
    std::vector<TreeLeaf> leaves;
    NodeRef root = NodeRef::leaf(0);
    std::uint64_t depth_capped = 0, unsplit_leaves = 0, unsplit_sides = 0, unscored = 0, solid = 0;
    std::uint32_t depth = 0;
};

// The outcome of a split decision for one region.
struct SplitDecision {
    enum Kind : std::uint8_t { NONE, STRUCTURAL, DETAIL };
    Kind kind = NONE;
    std::uint32_t plane = 0;
    Winding section;
};

namespace tree {

// Builds the tree of a partition on the host.
BspTree build(const std::vector<PartitionItem>& items, const SplitOptions& options);

// Builds the tree of a GPU plan, following its decisions, with the plan's plane set and brush
// records; refuses a plan that left parts unsplit.
tl::expected<BspTree, PlanRefusal> build_planned(const std::vector<PartitionItem>& items,
                                                 const SplitOptions& options,
                                                 const std::vector<PlanLevel>& levels, std::uint32_t unsplit,
                                                 PlaneSet planes, std::vector<BrushRecord> brushes);

// The common body: with `prepared` the plan's plane set and records are used, else the brushes
// are prepared here.
struct Prepared {
    PlaneSet planes;
    std::vector<BrushRecord> brushes;
};
BspTree build_from(const std::vector<PartitionItem>& items, const SplitOptions& options,
                   const std::vector<PlanLevel>* plan, std::optional<Prepared> prepared);

SplitDecision decide_split(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                           const std::vector<std::uint32_t>& brushes, std::uint32_t depth, bool detail_phase);
bool region_in_solid(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                     const std::vector<std::uint32_t>& brushes);
void split_sides(const std::vector<RegionSide>& sides, std::uint32_t plane_index, const GeometryPlane& plane,
                 const Winding& section, std::vector<RegionSide>& front, std::vector<RegionSide>& back);
void assign_brushes(const BuildContext& ctx, const std::vector<std::uint32_t>& brushes,
                    const std::vector<RegionSide>& front_sides, const std::vector<RegionSide>& back_sides,
                    std::vector<std::uint32_t>& front, std::vector<std::uint32_t>& back);
bool brush_touches_region(const BuildContext& ctx, const BrushRecord& brush, const std::vector<RegionSide>& sides);
TreeLeaf make_leaf(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                   const std::vector<std::uint32_t>& brushes);
// Numbers every leaf's vis_group (back children first; a leaf or detail split closes a group)
// and sets vis_groups.
void number_vis_groups(BspTree& tree);

// A text dump of a tree (nodes, windings, leaves, portals, counts) in exact float bits, for
// comparing builds.
std::string dump(const BspTree& tree);

}  // namespace tree
}  // namespace tandrel
