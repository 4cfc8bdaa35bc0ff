#pragma once
// The visibility tree: the world tree with every detail split removed. Structural splits stay
// nodes; each leaf under a structural split, and each subtree under a detail split, becomes one
// leaf. Its leaves are created in visibility-group order, so a full-tree leaf with group g lies
// in visibility leaf g.

#include <tandrel-geometry/tree.hpp>

namespace tandrel::tree {

// Derives the visibility tree of a finished (built, filled and pruned) tree; `tree` is unchanged.
BspTree vis_tree(const BspTree& tree);

}  // namespace tandrel::tree
