#pragma once
// The partition trees of a compile: one item list into a `BspTree` (host build for small lists,
// the GPU plan for large ones), one collision hull (expanded, partitioned, filled and pruned),
// and the world tree built on the calling thread while the two collision hulls are built on two
// scoped threads.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/score_gpu.hpp>
#include <tandrel-geometry/tree.hpp>

#include "quarrow/brushes.hpp"
#include "quarrow/leaves.hpp"
#include "quarrow/options.hpp"

namespace quarrow::lib {

// The split planner the partition runs on.
using Planner = tandrel::GpuScorer;

// Lists longer than this are planned on the GPU; this many or fewer are built on the host.
inline constexpr std::uint64_t HOST_BUILD_LIMIT = 4999;

using assemble::HullSlots;
using assemble::HullTree;

struct WorldTrees {
    tandrel::BspTree world;
    HullSlots hulls;
};

// Partitions one item list; the error is one complete line. A planned list also emits the debug
// event "partition planned" (kind stat) with the item count and the six planner timings.
tl::expected<tandrel::BspTree, std::string> partition(Planner& planner, const std::vector<BrushItem>& items,
                                                      const tandrel::SplitOptions& options);

// Expands the items by the hull box, partitions them with the collision-hull options, builds the
// portals, fills from the seed points and prunes.
tl::expected<HullTree, std::string> build_hull_tree(Planner& planner, const std::vector<BrushItem>& items,
                                                    const tandrel::HullBox& box,
                                                    std::span<const tandrel::Vec3> seeds);

// The world tree on the calling thread, with the player and large hulls on two scoped threads
// when `hulls` is set and `noclip` is not.
tl::expected<WorldTrees, std::string> build_hulls(const Options& options, Planner& player,
                                                  const std::vector<BrushItem>& hull_items,
                                                  std::span<const tandrel::Vec3> seeds, Planner& large,
                                                  Planner& cached, const std::vector<BrushItem>& world_items);

// The thread and error discipline of `build_hulls`, with the three builds handed in: the hull
// builds run on two scoped threads (when `threads` is set) while `world` runs on the calling
// thread; the joins come before anything propagates. Errors in precedence player, large, world;
// a broken invariant in a hull thread becomes the "panicked" text, one in `world` is rethrown
// after both joins.
tl::expected<WorldTrees, std::string> run_hull_builds(bool threads,
                                                      const std::function<tl::expected<HullTree, std::string>()>& player,
                                                      const std::function<tl::expected<HullTree, std::string>()>& large,
                                                      const std::function<tl::expected<tandrel::BspTree, std::string>()>& world);

// One byte per leaf of the tree: 1 unless its kind is 1, 2 or 6.
std::vector<std::uint8_t> open_flags(const tandrel::BspTree& tree);

namespace test_hooks {

// For tests only (no program calls these): while set, `partition` also plans on the GPU every
// list of at least this many items, so that small levels exercise the planned path; lists above
// the host limit are planned whatever it says. Unset by default.
void plan_lists_from(std::optional<std::uint64_t> items);
std::optional<std::uint64_t> plans_lists_from();
// The same for every list, however short: `plan_lists_from(0)` or unset.
void plan_every_list(bool on);

}  // namespace test_hooks

}  // namespace quarrow::lib
