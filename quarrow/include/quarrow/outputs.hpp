#pragma once
// The portal file's content, built from the world tree's clusters, and the files a compile
// writes beside the map: the level, `texinfo.json` and the portal file (or, for a leaking map,
// the removal of an older one).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <mornet/bsp.hpp>
#include <mornet/prt.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/tree.hpp>

#include "quarrow/cluster.hpp"
#include "quarrow/options.hpp"
#include "quarrow/texinfo_flags.hpp"

namespace quarrow::lib {

// The portal file data of the world: `leaf_numbers` holds the level leaf number of every world
// tree leaf (0 = none). Portals of the visibility tree that join two different clusters, cluster
// leaf lists as level leaf numbers minus one. Emits "vis tree" with `world_leaves`.
mornet::prt::PortalFileData portal_file_data(const ClusterMap& clusters,
                                             std::span<const std::uint32_t> leaf_numbers,
                                             std::uint64_t world_leaves);

// The same, numbering the world tree's leaves as the level does.
mornet::prt::PortalFileData portal_file_data(const tandrel::BspTree& world, std::span<const std::uint8_t> open,
                                             const ClusterMap& clusters);

// The number of models after the first that carry a collision hull (head node 1 not negative).
std::uint64_t hull_model_count(const mornet::bsp::Bsp& level);

// Writes the level, then `texinfo.json`, then the portal file (or removes an older one when the
// map leaks and `keepprt` is not set). Stops at the first failure, leaving what was written.
tl::expected<void, std::string> write_outputs(const std::filesystem::path& map, const mornet::bsp::Bsp& level,
                                              const TexinfoFlags& flags, const std::optional<tandrel::Leak>& leak,
                                              const mornet::prt::PortalFileData& portals, const Options& options);

}  // namespace quarrow::lib
