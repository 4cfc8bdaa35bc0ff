#pragma once
// Edge stitching of face polygons: corners within a tolerance of each other are welded onto one
// shared position, then every welded corner lying on another face's edge is inserted into that
// edge (T-junction removal). No face is split or dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tandrel-geometry/plane.hpp>

namespace tandrel::stitch {

using Point = Vec3;

struct StitchResult {
    // One entry per input face, in input order; none means the face keeps its own points (it
    // fell below three distinct points after welding).
    std::vector<std::optional<std::vector<Point>>> entries;
    std::uint64_t welded = 0;      // distinct corners that took an earlier corner's position
    std::uint64_t inserted = 0;    // points inserted into edges, over all faces
    std::uint64_t stitched = 0;    // faces that received at least one inserted point
    std::uint64_t degenerate = 0;  // faces returned as none
    std::uint64_t largest = 0;     // largest point count of a returned list
};

// Stitches borrowed point sequences with tolerance `tolerance`. A tolerance that is not a
// finite number above zero changes nothing: every face comes back as a copy of its points.
StitchResult stitch(std::span<const std::span<const Point>> faces, float tolerance);

// Same, for owned point lists.
StitchResult stitch_faces(const std::vector<std::vector<Point>>& faces, float tolerance);

}  // namespace tandrel::stitch
