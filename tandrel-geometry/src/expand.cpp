/*
 * Grows brushes by a box, giving the positions at which the box's origin still makes it touch the
 * brush. offset_planes moves the planes outwards, and expand_brush then adds axis-aligned planes
 * where slanted ones would reach past the grown bounds. Plane normals point inwards, so a smaller
 * dist means a larger brush.
 */
#include <tandrel-geometry/expand.hpp>

#include <cmath>
#include <limits>

#include <tandrel-geometry/brush.hpp>

namespace tandrel::geometry {

namespace {

std::vector<PointNormal> records_of(const std::vector<GeometryPlane>& planes) {
    std::vector<PointNormal> records;
    records.reserve(planes.size());
    // With a unit normal, normal * dist is a point on the plane.
    for (const auto& p : planes) records.push_back({p.normal * p.dist, p.normal});
    return records;
}

}  // namespace

// For a box from -16 to 16 in x, the plane with normal (1, 0, 0) and dist 0 moves to -16, and the
// one with normal (-1, 0, 0) and dist -10 moves to -26, so x from 0 to 10 becomes -16 to 26.
std::vector<GeometryPlane> offset_planes(const std::vector<GeometryPlane>& planes, const HullBox& box) {
    std::vector<GeometryPlane> moved;
    moved.reserve(planes.size());
    for (const auto& p : planes) {
        // The box corner farthest along the normal.
        Vec3 c{p.normal.x < 0 ? box[0] : box[3], p.normal.y < 0 ? box[1] : box[4], p.normal.z < 0 ? box[2] : box[5]};
        moved.push_back({p.normal, p.dist - (p.normal.z * c.z + (p.normal.x * c.x + p.normal.y * c.y))});
    }
    return moved;
}

PartitionItem expand_brush(const PartitionItem& item, const HullBox& box) {
    PartitionItem out;
    out.planes = offset_planes(item.planes, box);
    out.detail = 0;
    out.kind = item.kind;

    // Box of the input brush's corners.
    const float inf = std::numeric_limits<float>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const auto& poly : brush_polygons(records_of(item.planes))) {
        for (const Vec3& p : poly) {
            for (int a = 0; a < 3; ++a) {
                if (p[a] < lo[a]) lo[a] = p[a];
                if (p[a] > hi[a]) hi[a] = p[a];
            }
        }
    }
    // No corner was found, so lo and hi still hold their infinities; the moved planes are returned
    // without bevels.
    if (!(hi.x >= lo.x)) return out;

    // Corners of the moved brush, duplicates kept.
    std::vector<Vec3> corners;
    for (const auto& poly : brush_polygons(records_of(out.planes))) corners.insert(corners.end(), poly.begin(), poly.end());

    // Axial bevels wherever the moved planes reach past the grown bounds.
    const GeometryPlane bevels[6] = {
        {{1, 0, 0}, lo.x - box[3]},      {{-1, -0.0f, -0.0f}, -(hi.x - box[0])},
        {{0, 1, 0}, lo.y - box[4]},      {{-0.0f, -1, -0.0f}, -(hi.y - box[1])},
        {{0, 0, 1}, lo.z - box[5]},      {{-0.0f, -0.0f, -1}, -(hi.z - box[2])},
    };
    for (const auto& bevel : bevels) {
        // When the moved planes yield no corners there is nothing to test against, and all six
        // bevels are added.
        bool needed = corners.empty();
        for (const Vec3& p : corners) {
            if (needed) break;
            // A negative distance is outside the bevel. The 0.001 margin avoids adding a plane
            // that rounding alone would call for.
            if (bevel.distance(p) < -0.001f) needed = true;
        }
        if (needed) out.planes.push_back(bevel);
    }
    return out;
}

std::vector<PartitionItem> expand_brushes(const std::vector<PartitionItem>& items, const HullBox& box) {
    std::vector<PartitionItem> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(expand_brush(item, box));
    return out;
}

}  // namespace tandrel::geometry
