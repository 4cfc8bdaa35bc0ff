#pragma once
// Leaves, nodes, clip hulls and models: how the trees become the level's leaf, node, mark
// surface and clip node records, and the leaf numbers the portal file shares.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <mornet/build.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/tree.hpp>

namespace quarrow::assemble {

// One collision hull: its tree and fill, whose keep bytes are the per-leaf open flags (1 unless
// the leaf's kind is 1, 2 or 6).
struct HullTree {
    tandrel::BspTree tree;
    tandrel::FillResult fill;
};

// Slot 0 (the point hull) is always empty; slot 1 the player hull, slot 2 the large hull.
using HullSlots = std::array<std::optional<HullTree>, 3>;

// A mins and maxs pair.
struct Box {
    tandrel::Vec3 mins, maxs;
};

// The level's type of a plane normal (0 to 2 axial, 3 to 5 by the dominant axis).
std::int32_t plane_type(tandrel::Vec3 normal);

// The contents code of a world leaf from its kind and open flag (`flags` past the end: absent).
std::uint8_t world_leaf_code(std::uint8_t kind, std::span<const std::uint8_t> flags, std::uint64_t leaf);
// The contents code of a brush model leaf from its kind and the model's fill flag.
std::uint8_t model_leaf_code(std::uint8_t kind, std::span<const std::uint8_t> flags, std::uint64_t leaf);

// Leaf numbers from 1 in leaf order, 0 for a leaf that gets none.
std::vector<std::uint32_t> number_leaves(const tandrel::BspTree& tree, std::span<const std::uint8_t> open);

// The box of every leaf below the node; the tree's box when no leaf has one.
Box node_bounds(const tandrel::BspTree& tree, std::uint64_t node);
// The same for every node at once.
std::vector<Box> all_node_bounds(const tandrel::BspTree& tree);

// Appends a hull's planes and clip records; returns its head value.
std::int32_t clip_hull(const HullTree& hull, std::vector<mornet::bsp::Plane>& planes,
                       std::vector<mornet::build::ClipRecord>& clips);

// The tree's own box.
Box tree_box(const tandrel::BspTree& tree);

// Model bounds finishing: coordinates within 0.001 of an integer become it, then each axis
// shrinks by min(1, half its extent) on both sides.
Box finish_bounds(Box box);

}  // namespace quarrow::assemble
