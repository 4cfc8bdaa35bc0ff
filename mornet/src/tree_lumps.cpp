// Installing the node, leaf and mark surface lists of a compile into its level.

#include "mornet/build.hpp"

#include <utility>

namespace mornet::build {

void TreeLumps::install(bsp::Bsp& level) {
    level.nodes = std::move(nodes);
    level.leafs = std::move(leafs);
    level.marksurfaces = std::move(marksurfaces);
    nodes.clear();
    leafs.clear();
    marksurfaces.clear();
}

}  // namespace mornet::build
