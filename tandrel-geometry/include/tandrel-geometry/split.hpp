#pragma once
// The host's choice of a split plane for one region.

#include <cstdint>
#include <optional>
#include <vector>

#include <tandrel-geometry/records.hpp>
#include <tandrel-geometry/winding.hpp>

namespace tandrel {

struct ScoredSplit {
    std::int32_t score = 0;
    std::uint32_t plane = 0;
    friend constexpr bool operator==(const ScoredSplit&, const ScoredSplit&) = default;
};

struct ChosenSplit {
    std::uint32_t plane = 0;
    Winding section;
};

namespace tree {

// Candidates sampled per region and brushes counted per candidate.
inline constexpr std::size_t MAX_SCORED_CANDIDATES = 96;
inline constexpr std::size_t MAX_COUNTED_BRUSHES = 128;

std::optional<ChosenSplit> choose_split(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                                        const std::vector<std::uint32_t>& brushes, bool detail_pass);
std::vector<ScoredSplit> ranked_splits(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                                       const std::vector<std::uint32_t>& brushes, bool detail_pass);
std::optional<Winding> split_section(const GeometryPlane& plane, const BuildContext& ctx,
                                     const std::vector<RegionSide>& sides);
bool split_carries_face(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                        const std::vector<std::uint32_t>& brushes, std::uint32_t plane, bool detail_pass);
std::optional<Winding> face_fragment(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                                     const BrushRecord& brush, std::uint32_t plane);

// The score of one candidate plane by the count rule over the sampled brushes (exposed for the
// GPU planner's cross-checks).
std::int32_t count_score(const BuildContext& ctx, const GeometryPlane& plane, std::uint32_t plane_index,
                         const std::vector<std::uint32_t>& brushes, const std::vector<std::uint32_t>& facing);
// The score of one candidate by the volume rule over a region box.
std::int32_t volume_score(const GeometryPlane& plane, Vec3 mins, Vec3 maxs);

}  // namespace tree
}  // namespace tandrel
