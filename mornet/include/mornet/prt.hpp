#pragma once
// The portal file (`.prt`, PRT1 or PRT2) that the compiler writes for the visibility compiler.

#include <array>
#include <cstdint>
#include <vector>

namespace mornet::prt {

struct PrtPortal {
    std::vector<std::array<float, 3>> points;  // written in the order given
    std::uint32_t first_cluster = 0;
    std::uint32_t second_cluster = 0;
};

struct PortalFileData {
    std::vector<PrtPortal> portals;
    std::vector<std::vector<std::uint32_t>> cluster_leaves;  // one leaf list per cluster
    std::uint64_t leaf_count = 0;
    std::uint64_t cluster_count = 0;
};

// The whole file text (ASCII): PRT1 when every cluster is exactly its own leaf, else PRT2.
std::vector<std::uint8_t> write_prt(const PortalFileData& data);

}  // namespace mornet::prt
