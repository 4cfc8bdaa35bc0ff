#pragma once
// Brush records, region-boundary sides and the shared context of one tree build, and the
// preparation that makes them from partition items.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/plane.hpp>
#include <tandrel-geometry/winding.hpp>

namespace tandrel {

// One split decision of a GPU plan: the children that continue in the next level (slots
// 2r and 2r + 1), the section polygon, the plane index and the detail-phase mark.
struct RegionSplit {
    std::array<std::optional<std::uint32_t>, 2> children;  // front, back
    Winding section;
    std::int32_t plane = 0;
    bool detail = false;
};
// One level of a plan: entry r describes region r of the level; absent = not split.
using PlanLevel = std::vector<std::optional<RegionSplit>>;

// One side of a brush record: a plane index and whether the stored plane faces the way of the
// side (into the brush).
struct BrushSide {
    std::uint32_t plane = 0;
    std::uint8_t front = 1;
};

struct BrushRecord {
    std::vector<BrushSide> sides;                   // one per item plane, in item order
    std::vector<Vec3> points;                       // side polygons concatenated (corners repeat)
    std::vector<std::uint8_t> side_flags;           // 1 visible, 0 buried; missing entries are visible
    std::vector<std::vector<std::uint32_t>> faces;  // per side, indices into `points` on its plane
    Vec3 mins, maxs;
    std::uint8_t detail = 0;
    std::uint8_t kind = 0;
    std::uint32_t item = 0;                         // index of the partition item it came from
    std::vector<std::uint32_t> polygon_starts;      // side k's own polygon is points[starts[k], starts[k+1])

    bool side_visible(std::size_t side) const { return side >= side_flags.size() || side_flags[side] != 0; }
};

inline constexpr std::uint32_t NO_SOURCE = 0xFFFFFFFFu;

// A region-boundary side: a plane facing into the region and its polygon.
struct RegionSide {
    GeometryPlane plane;
    Winding winding;
    std::uint32_t source = NO_SOURCE;  // plane index of the split that made it; NO_SOURCE for the outer box
    std::uint8_t outer = 0;            // 1 for a piece of an outer-box side
};

// Read-only state shared by every task of one build.
struct BuildContext {
    const std::vector<BrushRecord>* brushes = nullptr;
    std::vector<GeometryPlane> bounds_planes;
    const std::vector<PlanLevel>* plan = nullptr;  // absent in a host build
    const PlaneSet* planes = nullptr;
    Vec3 world_mins, world_maxs;
    SplitOptions options;

    const BrushRecord& brush(std::uint64_t i) const { return mornet::at(*brushes, i, "brush index out of range"); }
    const GeometryPlane& plane(std::uint64_t i) const { return planes->at(i); }
};

// The inward plane of a brush side: the stored plane, negated when `front` is 0.
GeometryPlane inward_plane(const PlaneSet& planes, const BrushSide& side);

// The buried-face grid: at most 128 cells per axis.
struct BuriedGrid {
    Vec3 origin;
    float cell = 1.0f;
    std::array<std::int64_t, 3> cells{1, 1, 1};
};
struct CellRange {
    std::array<std::int64_t, 3> low{}, high{};
};
// The solid brushes listed per grid cell, in compressed rows: cell c holds
// brushes[starts[c] .. starts[c + 1]); `large` lists the brushes that cover more than 64 cells.
struct BuriedCells {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> brushes;
    std::vector<std::uint32_t> large;
};

namespace tree {

// Corners at or beyond this magnitude keep an item from becoming a brush (f32 0x467D70A4).
inline constexpr float CORNER_LIMIT = 16220.16f;

std::vector<BrushRecord> prepare_brushes(const std::vector<PartitionItem>& items, PlaneSet& planes,
                                         bool hide_buried);
std::optional<BrushRecord> brush_from_item(const PartitionItem& item, PlaneSet& planes);
BuriedGrid buried_grid(const std::vector<BrushRecord>& brushes);
CellRange grid_range(const BuriedGrid& grid, Vec3 mins, Vec3 maxs);
// The side flags of brush `b` against the other solid brushes found through the grid.
std::vector<std::uint8_t> visible_sides(const std::vector<BrushRecord>& brushes, const PlaneSet& planes,
                                        const BuriedGrid& grid, const BuriedCells& cells, std::uint32_t b);
// Lists the solid brushes of every cell of the grid.
BuriedCells buried_cells(const std::vector<BrushRecord>& brushes, const BuriedGrid& grid);
// Runs the buried-face pass over all records.
void hide_buried_faces(std::vector<BrushRecord>& brushes, const PlaneSet& planes);
// The six outer-box sides: x low, x high, y low, y high, z low, z high.
std::vector<RegionSide> outer_box(const std::vector<BrushRecord>& brushes);

// The root region of a build over prepared records: its six outer-box sides and the context
// (bounds planes, world box, options) that every region of the build shares. The context
// points at `brushes` and `planes`, which must outlive it.
struct RootRegion {
    BuildContext ctx;
    std::vector<RegionSide> sides;
};
RootRegion root_region(const std::vector<BrushRecord>& brushes, const PlaneSet& planes, const SplitOptions& options,
                       const std::vector<PlanLevel>* plan = nullptr);

}  // namespace tree
}  // namespace tandrel
