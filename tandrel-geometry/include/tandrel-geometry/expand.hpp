#pragma once
// Partition items and their growth by a hull box.

#include <array>
#include <cstdint>
#include <vector>

#include <tandrel-geometry/plane.hpp>

namespace tandrel {

// One brush of a partition.
struct PartitionItem {
    std::vector<GeometryPlane> planes;  // facing into the brush
    std::uint8_t detail = 0;
    std::uint8_t kind = 0;              // contents kind; 0 is ignored by the partition
};

// A body's extent around its reference point: min x, y, z, then max x, y, z.
using HullBox = std::array<float, 6>;
inline constexpr HullBox PLAYER_HULL{-16, -16, -24, 16, 16, 32};
inline constexpr HullBox LARGE_HULL{-32, -32, -24, 32, 32, 64};

namespace geometry {

std::vector<GeometryPlane> offset_planes(const std::vector<GeometryPlane>& planes, const HullBox& box);
PartitionItem expand_brush(const PartitionItem& item, const HullBox& box);
std::vector<PartitionItem> expand_brushes(const std::vector<PartitionItem>& items, const HullBox& box);

}  // namespace geometry
}  // namespace tandrel
