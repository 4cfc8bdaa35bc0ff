#pragma once
// Solid prune: after the outside fill, every leaf the fill did not keep becomes solid, wholly
// solid subtrees collapse into one solid leaf, and nodes, sections, leaves and portals are
// renumbered into compact lists (back subtrees first).

#include <cstdint>
#include <span>

#include <tandrel-geometry/tree.hpp>

namespace tandrel {

struct PruneStats {
    std::uint64_t nodes_removed = 0;
    std::uint64_t leaves_removed = 0;
    std::uint64_t portals_dropped = 0;
    friend bool operator==(const PruneStats&, const PruneStats&) = default;
};

namespace prune {

// Prunes the tree with the fill's keep bytes (one per leaf; a leaf past the end, or a zero byte,
// is not kept). Rebuilds `nodes`, `node_windings`, `leaves`, `portals`, `root` and the leaves'
// visibility groups; the other build statistics stay as they were.
PruneStats prune_solid(BspTree& tree, std::span<const std::uint8_t> keep);

}  // namespace prune
}  // namespace tandrel
