/*
 * Writes a level's portals as PRT text: the header counts, a line for each portal with its two
 * clusters and its points, and in PRT2 the leaves of each cluster.
 */
#include "mornet/prt.hpp"

#include "mornet/float_text.hpp"

#include <fmt/format.h>

#include <iterator>

namespace mornet::prt {

std::vector<std::uint8_t> write_prt(const PortalFileData& data) {
    // PRT1 when every cluster is exactly its own leaf.
    bool prt1 = data.leaf_count == data.cluster_count;
    // Clusters {0} and {1} over two leaves give PRT1. A single cluster {0, 1} gives PRT2, since
    // the leaf numbers then need their own lists.
    for (std::size_t i = 0; prt1 && i < data.cluster_leaves.size(); ++i) {
        const auto& c = data.cluster_leaves[i];
        prt1 = c.size() == 1 && c[0] == i;
    }

    std::string out = prt1 ? "PRT1\n" : "PRT2\n";
    auto it = std::back_inserter(out);
    fmt::format_to(it, "{}\n", data.leaf_count);
    if (!prt1) fmt::format_to(it, "{}\n", data.cluster_count);
    fmt::format_to(it, "{}\n", data.portals.size());
    for (const auto& p : data.portals) {
        fmt::format_to(it, "{} {} {}", p.points.size(), p.first_cluster, p.second_cluster);
        for (const auto& q : p.points)
            fmt::format_to(it, " ({} {} {})", text::plain(q[0]), text::plain(q[1]), text::plain(q[2]));
        out += " \n";
    }
    if (!prt1) {
        // No list length is written, so -1 ends each one: leaves 0 and 2 become "0 2 -1".
        for (const auto& c : data.cluster_leaves) {
            for (auto leaf : c) fmt::format_to(it, "{} ", leaf);
            out += "-1\n";
        }
    }
    return {out.begin(), out.end()};
}

}  // namespace mornet::prt
