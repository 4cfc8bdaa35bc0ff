/*
 * Turns compile results into output files: the level, a texinfo JSON file and the portal file.
 * portal_file_data first reduces the cluster map and the leaf numbers to what the portal file
 * holds, and write_outputs later takes that data and writes the files one after another. Leaf
 * numbers arrive counted from 1, with 0 for a leaf without a number, and leave counted from 0. A
 * leak decides whether the portal file is written or an old one removed.
 */
#include "quarrow/outputs.hpp"

#include <system_error>

#include <fmt/format.h>

#include <mornet/event.hpp>
#include <mornet/files.hpp>

#include "quarrow/lib.hpp"
#include "quarrow/leaves.hpp"

namespace quarrow::lib {
namespace {

using mornet::event::Field;

// Source name given with the events sent from this code.
constexpr const char* TARGET = "quarrow";

// False both for a leaf past the table and for one marked NO_CLUSTER. `cluster` is meaningful only
// when the result is true.
bool has_cluster(std::span<const std::uint32_t> visleaf_cluster, std::uint32_t leaf, std::uint32_t& cluster) {
    if (leaf >= visleaf_cluster.size()) return false;
    cluster = visleaf_cluster[leaf];
    return cluster != NO_CLUSTER;
}

}  // namespace

mornet::prt::PortalFileData portal_file_data(const ClusterMap& clusters, std::span<const std::uint32_t> leaf_numbers,
                                             std::uint64_t world_leaves) {
    mornet::prt::PortalFileData data;
    // The count is the highest number in use, not the size of the table, which also has entries
    // for unnumbered leaves. Numbers 1, 0, 2 give a count of 2, and an empty table gives 0.
    for (std::uint32_t n : leaf_numbers) data.leaf_count = std::max<std::uint64_t>(data.leaf_count, n);

    for (const auto& portal : clusters.vis_tree.portals) {
        std::uint32_t first = NO_CLUSTER, second = NO_CLUSTER;
        if (!has_cluster(clusters.visleaf_cluster, portal.leaves[0], first)) continue;
        if (!has_cluster(clusters.visleaf_cluster, portal.leaves[1], second)) continue;
        // A portal inside one cluster separates nothing at cluster level, so it is left out.
        if (first == second) continue;
        mornet::prt::PrtPortal out;
        out.points.reserve(portal.winding.size());
        for (const auto& p : portal.winding) out.points.push_back({p.x, p.y, p.z});
        out.first_cluster = first;
        out.second_cluster = second;
        data.portals.push_back(std::move(out));
    }

    data.cluster_leaves.reserve(clusters.cluster_members.size());
    for (const auto& members : clusters.cluster_members) {
        std::vector<std::uint32_t> leaves;
        leaves.reserve(members.size());
        for (std::uint32_t leaf : members) {
            // Zero has to be skipped before the subtraction below, where it would wrap round to
            // the largest 32-bit value.
            if (leaf >= leaf_numbers.size() || leaf_numbers[leaf] == 0) continue;
            leaves.push_back(leaf_numbers[leaf] - 1);
        }
        // Pushed even when no member had a number: the position in cluster_leaves is the cluster's
        // index, and dropping an empty list would shift the later ones.
        data.cluster_leaves.push_back(std::move(leaves));
    }
    data.cluster_count = clusters.cluster_members.size();

    mornet::event::emit(mornet::event::Level::Debug, TARGET, "vis tree",
                        {Field("kind", "stat"), Field("clusters", static_cast<std::uint32_t>(data.cluster_count)),
                         Field("leaves", world_leaves)});
    return data;
}

// Derives the leaf numbers from the open leaves, then hands over to the overload above. The total
// leaf count goes into its event alone, not into the data.
mornet::prt::PortalFileData portal_file_data(const tandrel::BspTree& world, std::span<const std::uint8_t> open,
                                             const ClusterMap& clusters) {
    const std::vector<std::uint32_t> numbers = assemble::number_leaves(world, open);
    return portal_file_data(clusters, numbers, world.leaves.size());
}

// Starts at 1 because model 0 is the world. A model counts when its second head node is not
// negative.
std::uint64_t hull_model_count(const mornet::bsp::Bsp& level) {
    std::uint64_t count = 0;
    for (std::size_t i = 1; i < level.models.size(); ++i)
        if (level.models[i].head_nodes[1] >= 0) ++count;
    return count;
}

// Writes the level, then the texinfo file, then the portal file, and returns at the first failure.
// Files already written by then stay in place.
tl::expected<void, std::string> write_outputs(const std::filesystem::path& map, const mornet::bsp::Bsp& level,
                                              const TexinfoFlags& flags, const std::optional<tandrel::Leak>& leak,
                                              const mornet::prt::PortalFileData& portals, const Options& options) {
    const auto level_path = output_path(map, "bsp");
    const std::vector<std::uint8_t> bytes = mornet::bsp::write(level);
    if (auto w = mornet::files::write_atomically(level_path, bytes); !w)
        return tl::unexpected(fmt::format("cannot write {}: {}", display_path(level_path), w.error()));

    auto texinfos = write_texinfo_json(map, flags);
    if (!texinfos) return tl::unexpected(std::move(texinfos.error()));
    mornet::event::stat(TARGET, fmt::format("wrote {}", display_path(output_path(map, "texinfo.json"))),
                        {Field("texinfos", *texinfos)});

    // The size is unsigned, so an empty model list must be caught before taking the world off.
    const std::uint64_t models = level.models.empty() ? 0 : level.models.size() - 1;
    mornet::event::stat(TARGET, "models with their own collision hull",
                        {Field("with_hull", hull_model_count(level)), Field("models", models)});
    mornet::event::stat(TARGET, fmt::format("wrote {}", display_path(level_path)));

    const auto prt_path = output_path(map, "prt");
    // Without -keepprt a leaking map gets no portal file, and one from an earlier run must go too,
    // or it would be paired with the new level.
    if (leak && !options.keepprt) {
        std::error_code ec;
        // Asked before the removal, which would make the answer no. symlink_status looks at the
        // link itself, so a link to a missing file still counts as existing.
        const bool existed = std::filesystem::exists(std::filesystem::symlink_status(prt_path, ec));
        std::filesystem::remove(prt_path, ec);  // a removal that fails changes nothing to report
        if (existed)
            mornet::event::stat(TARGET, fmt::format("removed {} because the map leaks, and -keepprt keeps it",
                                                    display_path(prt_path)));
        else
            mornet::event::stat(TARGET, fmt::format("no {} written (the map leaks)", display_path(prt_path)));
        return {};
    }
    // Reached when the map does not leak, or when it leaks and -keepprt is set.
    const std::vector<std::uint8_t> text = mornet::prt::write_prt(portals);
    if (auto w = mornet::files::write_atomically(prt_path, text); !w)
        return tl::unexpected(fmt::format("cannot write {}: {}", display_path(prt_path), w.error()));
    mornet::event::stat(TARGET, fmt::format("wrote {}", display_path(prt_path)),
                        {Field("portals", portals.portals.size()), Field("leaves", portals.leaf_count)});
    return {};
}

}  // namespace quarrow::lib
