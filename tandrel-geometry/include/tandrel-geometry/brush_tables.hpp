#pragma once
// The tables of one partition's brushes in the form the GPU kernels read them, the level-0
// region inputs laid out beside them, the checks made before they go up, and the upload,
// resident-lookup and scratch rules of the scorer's slots.

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <span>
#include <string_view>
#include <vector>

#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/plane.hpp>
#include <tandrel-geometry/score_gpu.hpp>

namespace tandrel {

using Box6 = std::array<float, 6>;  // min x y z, max x y z
using Span2 = std::array<std::uint32_t, 2>;
using Basis = std::array<float, 6>;  // right x y z, up x y z

// Brushes, planes, sides, faces and the level-0 regions.
struct BrushGroup {
    std::vector<Box6> bounds;
    std::vector<GeometryPlane> planes;
    std::vector<std::array<std::uint32_t, 8>> regions;  // live start, live count, sample step, candidate start, count, 0, 0, 0
    std::vector<std::uint32_t> live;
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint32_t> candidate_owner;
    std::vector<std::uint32_t> sides;
    std::vector<std::uint32_t> side_starts;
    std::vector<Vec3> corners;
    std::vector<std::uint32_t> corner_starts;
    std::vector<std::uint32_t> side_points;
    std::vector<std::uint32_t> side_point_starts;
    std::vector<std::uint32_t> brush_detail;
    std::vector<std::uint32_t> brush_solid;
    std::vector<std::uint32_t> region_phases;
    std::vector<Basis> plane_basis;
    std::vector<GeometryPlane> region_face_planes;
    std::vector<Span2> region_face_spans;
    SplitOptions options;
};

// Corners and inward planes per brush, and the regions' volumes.
struct CullBatch {
    std::vector<Vec3> points;
    std::vector<std::uint32_t> point_starts;
    std::vector<GeometryPlane> inward;
    std::vector<std::uint32_t> inward_starts;
    std::vector<GeometryPlane> facet_planes;
    std::vector<Vec3> vertices;
    std::vector<std::array<std::uint32_t, 4>> volumes;  // facet start, facet count, vertex start, vertex count
    std::vector<std::uint32_t> live;
    std::vector<std::uint32_t> live_owner;
};

// The facets the first level clips, with the host's choice per region.
struct FacetGroup {
    std::vector<Vec3> points;
    std::vector<std::uint32_t> starts;   // one more than facets
    std::vector<Span2> spans;            // per region
    std::vector<GeometryPlane> chosen;   // per region
    std::vector<Vec3> section_slots;     // 32 per region
    std::vector<std::uint32_t> section_counts;
    std::vector<GeometryPlane> facet_planes;  // per facet, its own plane
    std::vector<GeometryPlane> facet_cuts;    // per facet, its region's chosen plane
    std::vector<std::uint32_t> chosen_index;  // per region, the host's plane index or NO_PLANE_INDEX
    std::vector<std::uint32_t> buried;        // per region, 1 when the host found it inside a solid brush
};

inline constexpr std::uint32_t NO_PLANE_INDEX = 0xFFFFFFFFu;

// The host's ranking and the regions' boxes and bounds.
struct RegionState {
    std::vector<GeometryPlane> ranked_planes;
    std::vector<std::uint32_t> ranked_region;
    std::vector<std::uint32_t> ranked_index;
    std::vector<std::int32_t> ranked_score;
    std::vector<Span2> ranked_spans;
    std::vector<Box6> region_boxes;
    std::vector<GeometryPlane> bounding_planes;
    std::vector<Span2> bounding_spans;
    std::vector<Box6> world_boxes;
    std::vector<float> extents;
    std::vector<Basis> ranked_basis;
    std::vector<GeometryPlane> world_bounds;
};

struct BrushTables {
    BrushGroup brushes;
    CullBatch cull;
    FacetGroup facets;
    RegionState state;
};

namespace score_gpu {

// The resident tables by slot, in upload order.
enum class Table : std::uint8_t {
    bounds, planes, sides, side_starts, points, point_starts, inward, side_points, side_point_starts,
    brush_detail, brush_solid, inward_starts, world_box, world_bounds, extents, plane_basis,
};
std::string_view table_name(Table t);

// An in-plane basis: right = n x (the axis of n's smallest component), normalised; up = n x right.
Basis plane_basis(Vec3 normal);

// The seven checks before upload (none when `side_points` is empty); a broken one stops with
// its message.
void check_tables(const BrushGroup& brushes, const CullBatch& cull);

// Records of `floats` floats per element, widened on the GPU: 6 -> two vec4, 3 -> vec4.
enum class Element : std::uint8_t { box6, plane4, point3, single, word };

// Upload-if-changed into a resident slot: the slot's buffer is reused when the host copy equals
// `values` (floats by float equality, words bit for bit); else a new host-writable buffer.
Scored<BufferView> upload(ResidentTable& slot, Element kind, std::span<const std::uint32_t> values,
                          const gpu::GpuContext& context);
Scored<BufferView> upload_floats(ResidentTable& slot, Element kind, std::span<const float> values,
                                 const gpu::GpuContext& context);
// The view of a filled slot, or the error naming the table.
Scored<BufferView> resident(const ResidentTable& slot, Table t);

// A fresh host-writable buffer holding `values` in GPU form (an empty table becomes one zero
// word), checked against the device's per-buffer limit.
Scored<BufferView> fresh_buffer(Element kind, std::span<const std::uint32_t> values, const gpu::GpuContext& context,
                                std::string_view what);

// A view of exactly max(words, 1) words of the slot's buffer, growing it to the next power of
// two (capped at the device's limit); new buffers are queued in `unfilled` to be zeroed.
Scored<BufferView> scratch(ScratchSlots& slots, std::size_t slot, std::uint64_t words, const gpu::GpuContext& context);

// The GPU form of a table's values.
std::vector<std::uint32_t> gpu_form(Element kind, std::span<const std::uint32_t> values);

// Host tables as 32-bit values.
template <class T>
std::vector<std::uint32_t> words_of(const std::vector<T>& v) {
    static_assert(sizeof(T) % 4 == 0 && std::is_trivially_copyable_v<T>);
    std::vector<std::uint32_t> out(v.size() * (sizeof(T) / 4));
    if (!out.empty()) std::memcpy(out.data(), v.data(), out.size() * 4);
    return out;
}

}  // namespace score_gpu
}  // namespace tandrel
