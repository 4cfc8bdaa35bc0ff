#pragma once
// Level 0 of a GPU-planned partition, laid out on the host: the brush records and plane set
// the planned tree uses, the brush tables, the root region with its host choice and ranking,
// and the counters and dispatch arguments the first GPU level starts from.

#include <array>
#include <cstdint>
#include <vector>

#include <tandrel-geometry/brush_tables.hpp>
#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/plane.hpp>
#include <tandrel-geometry/records.hpp>

namespace tandrel {

struct Level0 {
    BrushTables tables;
    PlaneSet planes;
    std::vector<BrushRecord> brushes;
};

namespace tree {

// Candidates kept per region and brushes counted per candidate on the GPU.
inline constexpr std::uint32_t MAX_REGION_CANDIDATES = 96;
inline constexpr std::uint32_t MAX_SCORE_BRUSHES = 128;
inline constexpr std::uint32_t SECTION_SLOTS = 32;

Level0 build_level(const std::vector<PartitionItem>& items, const SplitOptions& options);

// The first entry and every s-th after it, s = max(1, ceil(n / 96)).
std::vector<std::uint32_t> sample_candidates(const std::vector<std::uint32_t>& sorted_unique);
// max(ceil(live / 128), 1).
std::uint32_t sample_step(std::uint64_t live_count);
// Half the world box's diagonal plus 0.001.
float section_extent(const Box6& world_box);

}  // namespace tree

namespace score_gpu {

// Group counts of one dispatch: x at most 65535, y = ceil(groups / 65535) (at least 1).
std::array<std::uint32_t, 3> split_groups(std::uint64_t groups);

inline constexpr std::uint32_t INDIRECT_WORDS = 222;
enum ArgSlot : std::uint32_t {
    ARG_REGIONS = 0, ARG_REGION_WGS, ARG_REGION_SCAN, ARG_CHILDREN, ARG_CHILD_SCAN, ARG_ITEMS, ARG_ITEM_SCAN,
    ARG_CLIP, ARG_LARGE, ARG_CULL, ARG_LARGE_BATCH0,
};

// region_count, child_count, item_count, clip_count, depth of the first level.
std::array<std::uint32_t, 5> level0_counters(const BrushTables& tables);
// The 222-word indirect table of the first level.
std::vector<std::uint32_t> level0_arguments(const BrushTables& tables);

}  // namespace score_gpu
}  // namespace tandrel
