/*
 * Turns partition items into brush records and builds the root region around them. Corners come
 * first, then planes are interned one item at a time, then each side's face is found by testing
 * corners against the stored planes, so faces depend on finished interning. On request, brushes
 * are sorted into a uniform grid and each face is clipped against nearby solid brushes; a face
 * with nothing left over is cleared. The root region wraps the brushes in six padded,
 * inward-facing sides. Records hold indices into the PlaneSet they were made with, so they only
 * make sense together with it.
 */
#include <tandrel-geometry/records.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include <mornet/numeric.hpp>
#include <tandrel-geometry/brush.hpp>

namespace tandrel {

// Undoes the flip that interning may have applied: intern_sides stores front = 0 when the set
// holds the opposite orientation, so flipping here gives back the side's own direction.
GeometryPlane inward_plane(const PlaneSet& planes, const BrushSide& side) {
    const GeometryPlane& stored = planes.at(side.plane);
    return side.front != 0 ? stored : stored.flipped();
}

namespace tree {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Box {
    // An empty box is inverted, so the first point added replaces both bounds and adding another
    // empty box changes nothing. finite() is false until something has been added.
    Vec3 mins{kInf, kInf, kInf};
    Vec3 maxs{-kInf, -kInf, -kInf};
    void add(Vec3 p) {
        for (int a = 0; a < 3; ++a) {
            mins[a] = std::min(mins[a], p[a]);
            maxs[a] = std::max(maxs[a], p[a]);
        }
    }
    void add(const Box& b) {
        for (int a = 0; a < 3; ++a) {
            mins[a] = std::min(mins[a], b.mins[a]);
            maxs[a] = std::max(maxs[a], b.maxs[a]);
        }
    }
    bool finite() const {
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(mins[a]) || !std::isfinite(maxs[a])) return false;
        }
        return true;
    }
};

Box box_of(std::span<const Vec3> points) {
    Box b;
    for (const Vec3& p : points) b.add(p);
    return b;
}

// Splits a polygon by an inward plane into the part inside (d >= -0.001) and the part outside
// (d <= 0.001); edges crossing from beyond 0.001 to below -0.001 give both a crossing point.
void split_inside_outside(const std::vector<Vec3>& poly, const GeometryPlane& plane, std::vector<Vec3>& inside,
                          std::vector<Vec3>& outside) {
    // Both outputs are cleared but keep their storage, so the caller can reuse them; neither may
    // be the same vector as poly.
    inside.clear();
    outside.clear();
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 p = poly[i], q = poly[(i + 1) % n];
        float d0 = plane.distance(p), d1 = plane.distance(q);
        // A corner within the tolerance goes to both parts. A polygon lying in the plane therefore
        // comes back whole on each side, while one merely touching it along an edge leaves only
        // two corners on the far side, which callers drop as fewer than three.
        if (d0 >= -ON_EPSILON) inside.push_back(p);
        if (d0 <= ON_EPSILON) outside.push_back(p);
        if ((d0 > ON_EPSILON && d1 < -ON_EPSILON) || (d0 < -ON_EPSILON && d1 > ON_EPSILON)) {
            // The signs differ and both distances exceed the tolerance, so the divisor cannot be
            // zero. With d0 = 2 and d1 = -6, t = 2 / 8 = 0.25, a quarter of the way from p to q.
            float t = d0 / (d0 - d1);
            Vec3 x{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t};
            inside.push_back(x);
            outside.push_back(x);
        }
    }
}

// Positions outside the grid are pulled to the border cell instead of being rejected. With origin
// 0, inv_cell 0.5 and 64 cells, v = 130 gives 65 and is clamped to 63. The saturating cast keeps
// huge values convertible before the clamp.
std::int64_t cell_of(float v, float origin, float inv_cell, std::int64_t cells) {
    auto c = mornet::saturating_cast<std::int64_t>(std::floor((v - origin) * inv_cell));
    return std::clamp<std::int64_t>(c, 0, cells - 1);
}

// x runs fastest, then y, then z. In a grid 4 cells wide and 3 deep, x = 1, y = 2, z = 1 gives (1
// * 3 + 2) * 4 + 1 = 21. Coordinates must already be clamped, as grid_range does.
std::uint64_t cell_index(const BuriedGrid& g, std::int64_t x, std::int64_t y, std::int64_t z) {
    return static_cast<std::uint64_t>((z * g.cells[1] + y) * g.cells[0] + x);
}

}  // namespace

namespace {

// The corners and box of an item's brush, or nothing when it has no usable corners.
std::optional<BrushRecord> brush_corners(const PartitionItem& item) {
    std::vector<PointNormal> records;
    records.reserve(item.planes.size());
    // Each plane is passed as a point on it plus its normal; normal * dist is such a point as long
    // as the normal has unit length.
    for (const auto& p : item.planes) records.push_back({p.normal * p.dist, p.normal});
    auto polygons = geometry::brush_polygons(records);

    BrushRecord brush;
    brush.polygon_starts.reserve(polygons.size() + 1);
    for (const auto& poly : polygons) {
        brush.polygon_starts.push_back(static_cast<std::uint32_t>(brush.points.size()));
        brush.points.insert(brush.points.end(), poly.begin(), poly.end());
    }
    // The closing entry lets polygon s be read as the range from polygon_starts[s] to
    // polygon_starts[s + 1], the last one included. visible_sides takes polygon s as that of side
    // s, so the order of the polygons matters.
    brush.polygon_starts.push_back(static_cast<std::uint32_t>(brush.points.size()));
    if (brush.points.empty()) return std::nullopt;
    Box box = box_of(brush.points);
    if (!box.finite()) return std::nullopt;
    for (const Vec3& p : brush.points) {
        if (std::fabs(p.x) >= CORNER_LIMIT || std::fabs(p.y) >= CORNER_LIMIT || std::fabs(p.z) >= CORNER_LIMIT) {
            return std::nullopt;
        }
    }
    brush.mins = box.mins;
    brush.maxs = box.maxs;
    brush.detail = item.detail;
    brush.kind = item.kind;
    return brush;
}

// Interns the item's planes as the brush's sides, in order.
void intern_sides(BrushRecord& brush, const PartitionItem& item, PlaneSet& planes) {
    brush.sides.reserve(item.planes.size());
    for (GeometryPlane p : item.planes) {
        auto r = planes.intern(p);
        brush.sides.push_back({r.index, static_cast<std::uint8_t>(r.flipped ? 0 : 1)});
    }
}

// Per side, the corners on its stored plane (fewer than three: none).
void find_faces(BrushRecord& brush, const PlaneSet& planes) {
    brush.faces.assign(brush.sides.size(), {});
    for (std::size_t s = 0; s < brush.sides.size(); ++s) {
        const GeometryPlane& stored = planes.at(brush.sides[s].plane);
        auto& face = brush.faces[s];
        for (std::size_t i = 0; i < brush.points.size(); ++i) {
            if (std::fabs(stored.distance(brush.points[i])) <= ON_EPSILON) face.push_back(static_cast<std::uint32_t>(i));
        }
        if (face.size() < 3) face.clear();
    }
}

}  // namespace

// Corners are checked before interning, so a rejected item adds no planes to the set. Unlike
// prepare_brushes, this neither tests the item's kind and plane count nor sets the record's item
// index.
std::optional<BrushRecord> brush_from_item(const PartitionItem& item, PlaneSet& planes) {
    auto brush = brush_corners(item);
    if (!brush) return std::nullopt;
    intern_sides(*brush, item, planes);
    find_faces(*brush, planes);
    return brush;
}

// Sizes the grid from the solid brushes (kind 1) alone; without any, the default grid is returned.
// The longest extent sets a cubic cell of at least one unit: extents 512, 256 and 64 give a cell
// of 4 and 128, 64 and 16 cells.
BuriedGrid buried_grid(const std::vector<BrushRecord>& brushes) {
    Box box;
    bool any = false;
    for (const auto& b : brushes) {
        if (b.kind != 1) continue;
        any = true;
        box.add(Box{b.mins, b.maxs});
    }
    BuriedGrid grid;
    if (!any || !box.finite() || box.mins.x > box.maxs.x || box.mins.y > box.maxs.y || box.mins.z > box.maxs.z) {
        return grid;
    }
    Vec3 e;
    // A flat extent is widened to 1 so that each axis still gets at least one cell.
    for (int a = 0; a < 3; ++a) e[a] = std::max(box.maxs[a] - box.mins[a], 1.0f);
    float largest = std::max(e.x, std::max(e.y, e.z));
    grid.cell = std::max(1.0f, largest * (1.0f / 128.0f));
    for (int a = 0; a < 3; ++a) {
        auto n = mornet::saturating_cast<std::int64_t>(std::ceil(e[a] / grid.cell));
        grid.cells[a] = std::clamp<std::int64_t>(n, 1, 128);
    }
    grid.origin = box.mins;
    return grid;
}

// Both ends of the range are inclusive. Boxes reaching past the grid map to its border cells, so a
// face outside the grid still gets a valid range to search.
CellRange grid_range(const BuriedGrid& grid, Vec3 mins, Vec3 maxs) {
    CellRange r;
    const float inv = 1.0f / grid.cell;
    for (int a = 0; a < 3; ++a) {
        r.low[a] = cell_of(mins[a], grid.origin[a], inv, grid.cells[a]);
        r.high[a] = cell_of(maxs[a], grid.origin[a], inv, grid.cells[a]);
    }
    return r;
}

// Returns one flag per side, 0 where other brushes cover the whole face. Needs faces from
// find_faces and cells built with the same grid. It only reads its inputs, which lets
// hide_buried_faces run it in parallel.
std::vector<std::uint8_t> visible_sides(const std::vector<BrushRecord>& brushes, const PlaneSet& planes,
                                        const BuriedGrid& grid, const BuriedCells& cells, std::uint32_t b) {
    const BrushRecord& brush = mornet::at(brushes, b, "brush index out of range");
    std::vector<std::uint8_t> flags(brush.sides.size(), 1);
    std::vector<std::uint32_t> candidates;
    std::vector<std::vector<Vec3>> fragments, next;
    std::vector<Vec3> piece, inside, outside;

    for (std::size_t s = 0; s < brush.sides.size(); ++s) {
        // A side without a face keeps flag 1; only a face that was actually clipped away gets 0.
        if (brush.faces[s].empty()) continue;
        // The face polygon: the side's own polygon (its corner list when that is degenerate).
        std::vector<Vec3> face;
        if (s + 1 < brush.polygon_starts.size() && brush.polygon_starts[s + 1] - brush.polygon_starts[s] >= 3) {
            face.assign(brush.points.begin() + brush.polygon_starts[s], brush.points.begin() + brush.polygon_starts[s + 1]);
        } else {
            for (auto i : brush.faces[s]) face.push_back(mornet::at(brush.points, i, "face corner out of range"));
        }
        Box fbox = box_of(face);

        // Neighbours from the grid cells under the face, then the large brushes. Brushes that
        // cannot cover the face are left out before sorting; the visiting order is unchanged.
        candidates.clear();
        auto consider = [&](std::uint32_t k) {
            if (k == b) return;
            const BrushRecord& other = mornet::at(brushes, k, "brush index out of range");
            if (other.kind != 1) return;
            // A detail brush may hide faces of other detail brushes, but never those of a brush
            // whose detail is 0.
            if (other.detail != 0 && brush.detail == 0) return;
            for (int a = 0; a < 3; ++a) {
                if (fbox.mins[a] > other.maxs[a] || fbox.maxs[a] < other.mins[a]) return;
            }
            candidates.push_back(k);
        };
        CellRange range = grid_range(grid, fbox.mins, fbox.maxs);
        for (auto z = range.low[2]; z <= range.high[2]; ++z) {
            for (auto y = range.low[1]; y <= range.high[1]; ++y) {
                for (auto x = range.low[0]; x <= range.high[0]; ++x) {
                    const auto c = cell_index(grid, x, y, z);
                    const auto first = mornet::at(cells.starts, c, "grid cell out of range");
                    const auto last = mornet::at(cells.starts, c + 1, "grid cell out of range");
                    for (auto i = first; i < last; ++i) consider(mornet::at(cells.brushes, i, "grid entry out of range"));
                }
            }
        }
        for (auto k : cells.large) consider(k);
        std::sort(candidates.begin(), candidates.end());
        // A brush is listed in each cell it overlaps, so one neighbour can turn up many times;
        // sorting brings the repeats together for removal and fixes the clipping order by brush
        // index.
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

        // The fragment lists keep their polygons' storage from one clip to the next: only the
        // first `live` entries of `fragments` (and `made` of `next`) are in use.
        std::size_t live = 1;
        if (fragments.empty()) fragments.emplace_back();
        fragments[0] = face;
        for (auto k : candidates) {
            const BrushRecord& other = brushes[k];
            // Keep only what lies outside `other`.
            std::size_t made = 0;
            for (std::size_t f = 0; f < live; ++f) {
                piece = fragments[f];
                for (const BrushSide& side : other.sides) {
                    // Each side cuts off the part beyond it, which survives, and passes the rest
                    // on to the next side. What is left after the last side lies within `other`
                    // and is dropped. A piece lying in one of these planes counts as outside too,
                    // so mere contact between faces hides nothing.
                    split_inside_outside(piece, inward_plane(planes, side), inside, outside);
                    if (outside.size() >= 3) {
                        if (next.size() <= made) next.emplace_back();
                        next[made++] = outside;
                    }
                    if (inside.size() < 3) break;
                    piece.swap(inside);
                }
            }
            fragments.swap(next);
            live = made;
            if (live == 0) break;
            // Too many fragments: drop the clipping so far and go on with the whole face against
            // the remaining candidates. This can leave a covered face visible, but cannot hide an
            // uncovered one.
            if (live > 32) {
                live = 1;
                fragments[0] = face;
            }
        }
        if (live == 0) flags[s] = 0;
    }
    return flags;
}

// Packs the per-cell brush lists into one array: cell c owns the entries from starts[c] up to
// starts[c + 1]. Both passes share each_cell, so the counts always match what is placed.
BuriedCells buried_cells(const std::vector<BrushRecord>& brushes, const BuriedGrid& grid) {
    const auto total = static_cast<std::size_t>(grid.cells[0] * grid.cells[1] * grid.cells[2]);
    BuriedCells out;
    out.starts.assign(total + 1, 0);
    // Two passes over the solid brushes: count per cell, then place in brush order.
    auto each_cell = [&](auto&& visit) {
        for (std::size_t i = 0; i < brushes.size(); ++i) {
            const auto& b = brushes[i];
            if (b.kind != 1) continue;
            CellRange r = grid_range(grid, b.mins, b.maxs);
            std::int64_t covered = 1;
            for (int a = 0; a < 3; ++a) covered *= r.high[a] - r.low[a] + 1;
            // A brush over more than 64 cells goes to the large list, which every face checks,
            // instead of filling the cells. A 4 by 4 by 4 range still goes in cells; 5 by 4 by 4,
            // with 80, does not.
            if (covered > 64) {
                visit(i, std::nullopt);
                continue;
            }
            for (auto z = r.low[2]; z <= r.high[2]; ++z)
                for (auto y = r.low[1]; y <= r.high[1]; ++y)
                    for (auto x = r.low[0]; x <= r.high[0]; ++x) visit(i, std::optional(cell_index(grid, x, y, z)));
        }
    };
    each_cell([&](std::size_t, std::optional<std::uint64_t> c) {
        // Counting one slot ahead lets the running sum turn counts into start offsets: counts 2,
        // 0, 3 become starts 0, 2, 2, 5.
        if (c) ++out.starts[*c + 1];
    });
    for (std::size_t c = 0; c < total; ++c) out.starts[c + 1] += out.starts[c];
    out.brushes.resize(out.starts[total]);
    // Separate write positions, one per cell, so that starts stays intact while the entries are
    // placed.
    std::vector<std::uint32_t> fill(out.starts.begin(), out.starts.end() - 1);
    each_cell([&](std::size_t i, std::optional<std::uint64_t> c) {
        if (c) {
            out.brushes[fill[*c]++] = static_cast<std::uint32_t>(i);
        } else {
            out.large.push_back(static_cast<std::uint32_t>(i));
        }
    });
    return out;
}

void hide_buried_faces(std::vector<BrushRecord>& brushes, const PlaneSet& planes) {
    BuriedGrid grid = buried_grid(brushes);
    BuriedCells cells = buried_cells(brushes, grid);
    std::vector<std::vector<std::uint8_t>> flags(brushes.size());
    const auto& shared = brushes;
    // Each task writes only its own flags slot. Faces are cleared after the loop, so no task sees
    // a brush changing under it.
    tbb::parallel_for(std::size_t(0), brushes.size(), [&](std::size_t i) {
        flags[i] = visible_sides(shared, planes, grid, cells, static_cast<std::uint32_t>(i));
    });
    for (std::size_t i = 0; i < brushes.size(); ++i) {
        for (std::size_t s = 0; s < flags[i].size(); ++s) {
            if (flags[i][s] == 0) brushes[i].faces[s].clear();
        }
        brushes[i].side_flags = std::move(flags[i]);
    }
}

std::vector<BrushRecord> prepare_brushes(const std::vector<PartitionItem>& items, PlaneSet& planes, bool hide_buried) {
    // Corners of every eligible item in parallel; planes interned in item order; faces in parallel.
    mornet::ensure(items.size() < 0xFFFFFFFFull, "more than 2^32 partition items");
    std::vector<std::optional<BrushRecord>> made(items.size());
    tbb::parallel_for(std::size_t(0), items.size(), [&](std::size_t i) {
        const auto& item = items[i];
        // Fewer than four planes cannot enclose a volume. Skipped items leave their slot empty.
        if (item.kind == 0 || item.planes.size() < 4) return;
        made[i] = brush_corners(item);
    });
    std::vector<BrushRecord> brushes;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!made[i]) continue;
        BrushRecord& b = *made[i];
        intern_sides(b, items[i], planes);
        // Rejected items leave gaps, so a brush's position differs from its item's; the item index
        // is kept for the way back.
        b.item = static_cast<std::uint32_t>(i);
        brushes.push_back(std::move(b));
    }
    const PlaneSet& stored = planes;
    tbb::parallel_for(std::size_t(0), brushes.size(), [&](std::size_t i) { find_faces(brushes[i], stored); });
    if (hide_buried) hide_buried_faces(brushes, planes);
    return brushes;
}

std::vector<RegionSide> outer_box(const std::vector<BrushRecord>& brushes) {
    Box box;
    for (const auto& b : brushes) box.add(Box{b.mins, b.maxs});
    if (brushes.empty() || !box.finite()) box = Box{{-8192, -8192, -8192}, {8192, 8192, 8192}};
    float largest = std::max(box.maxs.x - box.mins.x, std::max(box.maxs.y - box.mins.y, box.maxs.z - box.mins.z));
    // The margin is 5 percent of the longest extent but at least 64, which applies up to an extent
    // of 1280. The fallback box, 16384 wide, gets 819.2 on each side.
    float pad = std::max(64.0f, 0.05f * largest);
    for (int a = 0; a < 3; ++a) {
        box.mins[a] -= pad;
        box.maxs[a] += pad;
    }
    std::vector<RegionSide> sides;
    for (int a = 0; a < 3; ++a) {
        Vec3 axis{0, 0, 0};
        axis[a] = 1;
        GeometryPlane low{axis, box.mins[a]};
        // The low plane faces up the axis and the high one is flipped to face down it, so the
        // fronts of all six point into the box.
        GeometryPlane high = GeometryPlane{axis, box.maxs[a]}.flipped();
        for (const auto& p : {low, high}) {
            RegionSide side;
            side.plane = p;
            side.winding = winding::for_plane(p);
            side.source = NO_SOURCE;
            side.outer = 1;
            sides.push_back(std::move(side));
        }
    }
    for (std::size_t i = 0; i < sides.size(); ++i) {
        for (std::size_t j = 0; j < sides.size(); ++j) {
            if (i == j || same_surface(sides[i].plane, sides[j].plane)) continue;
            auto pieces = winding::split(sides[i].winding, sides[j].plane);
            // Each winding starts as the plane's own large polygon and is cut down to the box's
            // rectangle by keeping the front of the other planes. Without a front piece the
            // winding stays as it was.
            if (pieces.front) sides[i].winding = std::move(*pieces.front);
        }
        winding::clean(sides[i].winding);
    }
    return sides;
}

RootRegion root_region(const std::vector<BrushRecord>& brushes, const PlaneSet& planes, const SplitOptions& options,
                       const std::vector<PlanLevel>* plan) {
    RootRegion root;
    root.sides = outer_box(brushes);
    BuildContext& ctx = root.ctx;
    // The context keeps pointers to the brushes, planes and plan, so these must outlive the
    // returned region and stay in place.
    ctx.brushes = &brushes;
    ctx.planes = &planes;
    ctx.plan = plan;
    ctx.options = options;
    Box world;
    for (const auto& side : root.sides) {
        ctx.bounds_planes.push_back(side.plane);
        // World bounds come from the clipped windings and so include the padding added by
        // outer_box.
        world.add(box_of(side.winding.points()));
    }
    ctx.world_mins = world.mins;
    ctx.world_maxs = world.maxs;
    return root;
}

}  // namespace tree
}  // namespace tandrel
