/*
 * Answers geometry and lighting questions about a loaded level straight from its arrays. Indices
 * read from the level are range-checked before use, so damaged data gives a shorter or empty
 * answer. Face corners feed the lightmap extents, the extents give the size and position of a
 * luxel grid, and light_at combines them by tracing down to a lit face and sampling its lightmap.
 * Most of the code only reads; the lump setters, take_lump and compact_planes change the level,
 * and the last one renumbers planes in every array that refers to them.
 */
#include "mornet/bsp.hpp"

#include "bsp_internal.hpp"
#include "mornet/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// Queries over a level that know the Quake conventions: face walks, lightmap frames, the BSPX
// lumps "LMSHIFT" (luxel size per face) and "LMOFFSET" (lighting offset per face), visibility row
// size, point in solid, luxel positions, the downward light trace and lightmap samples.

namespace mornet::bsp {
using namespace detail;

namespace {

constexpr std::string_view lmshift_name = "LMSHIFT";
constexpr std::string_view lmoffset_name = "LMOFFSET";
constexpr int max_walk_depth = 128;

float dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 axis3(const std::array<float, 4>& a) { return {a[0], a[1], a[2]}; }

bool solid_contents(std::int32_t c) { return c == contents_solid || c == contents_sky; }

// Calls `visit(surfedge value)` for each surfedge of the face whose index and edge are in range;
// stops at the first that is not, or when `visit` returns false.
template <class F>
void walk_face(const Bsp& b, const BspFace& face, F visit) {
    for (std::uint32_t i = 0; i < face.edge_count; ++i) {
        // The sum is made in 64 bits so that a large first_edge can't wrap round to a valid index.
        const std::uint64_t se = static_cast<std::uint64_t>(face.first_edge) + i;
        if (se > std::numeric_limits<std::uint32_t>::max() || se >= b.surfedges.size()) return;
        const std::int32_t v = b.surfedges[static_cast<std::size_t>(se)];
        // The sign of a surfedge gives the direction: 5 starts at the first vertex of edge 5, -5
        // at its second. Widening before the negation keeps the lowest 32-bit value from
        // overflowing.
        const std::uint64_t edge = v < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(v))
                                         : static_cast<std::uint64_t>(v);
        if (edge >= b.edges.size()) return;
        const auto& e = b.edges[static_cast<std::size_t>(edge)];
        if (!visit(v < 0 ? e[1] : e[0])) return;
    }
}

}  // namespace

// Corners in walking order. A bad surfedge, edge or vertex ends the list early, so callers must
// check how many they got.
std::vector<Vec3> Bsp::face_vertices(const BspFace& face) const {
    std::vector<Vec3> out;
    walk_face(*this, face, [&](std::uint32_t vertex) {
        if (vertex >= vertices.size()) return false;
        out.push_back(vertices[vertex]);
        return true;
    });
    return out;
}

// The indices are not compared with the vertex array, so this list can be longer than that of
// face_vertices for the same face and may hold values out of range.
std::vector<std::uint32_t> Bsp::face_vertex_indices(const BspFace& face) const {
    std::vector<std::uint32_t> out;
    walk_face(*this, face, [&](std::uint32_t vertex) {
        out.push_back(vertex);
        return true;
    });
    return out;
}

// Projects the corners onto the two texture axes and widens the range to whole luxels. With luxel
// size 16 and s running from -10 to 70, the bounds are floor(-0.625) = -1 and ceil(4.375) = 5,
// giving texture_mins -16 and extents 96. An axis that can't be worked out keeps 0 for both.
LightmapExtents Bsp::lightmap_extents(const BspFace& face, std::int32_t luxel_size) const {
    const std::int32_t l = std::max(1, luxel_size);
    LightmapExtents out{{0, 0}, {0, 0}, l};
    if (face.texinfo >= texinfo.size()) return out;
    const auto& ti = texinfo[face.texinfo];

    // Texture coordinates in double precision from the single-precision inputs, then rounded.
    const float inf = std::numeric_limits<float>::infinity();
    std::array<float, 2> lo{inf, inf}, hi{-inf, -inf};
    for (const auto& v : face_vertices(face)) {
        for (int axis = 0; axis < 2; ++axis) {
            const auto& a = axis == 0 ? ti.s_axis : ti.t_axis;
            const double c = ((double(v[0]) * a[0] + double(v[1]) * a[1]) + double(v[2]) * a[2]) + double(a[3]);
            const float f = static_cast<float>(c);
            // A NaN coordinate fails both comparisons and so leaves the range alone.
            if (f < lo[axis]) lo[axis] = f;
            if (f > hi[axis]) hi[axis] = f;
        }
    }
    for (int axis = 0; axis < 2; ++axis) {
        // Still infinite when the face has no usable corner.
        if (!std::isfinite(lo[axis]) || !std::isfinite(hi[axis])) continue;
        const float fl = static_cast<float>(l);
        // Held in 64 bits because the difference of two 32-bit bounds, and their products with the
        // luxel size, can exceed 32 bits; the checks below then skip the axis instead of wrapping.
        const std::int64_t a = saturating_cast<std::int32_t>(std::floor(lo[axis] / fl));
        const std::int64_t b = saturating_cast<std::int32_t>(std::ceil(hi[axis] / fl));
        constexpr std::int64_t min32 = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t max32 = std::numeric_limits<std::int32_t>::max();
        const std::int64_t span = b - a;
        if (span < min32 || span > max32) continue;
        const std::int64_t ext = span * l, mins = a * l;
        if (ext < min32 || ext > max32 || mins < min32 || mins > max32) continue;
        out.extents[axis] = static_cast<std::int32_t>(ext);
        out.texture_mins[axis] = static_cast<std::int32_t>(mins);
    }
    return out;
}

LightmapExtents Bsp::face_extents(std::uint64_t face) const {
    if (face >= faces.size()) return LightmapExtents{};
    return lightmap_extents(faces[static_cast<std::size_t>(face)], luxel_size(face));
}

// A shift byte of 4 means 16 units per luxel and 5 means 32. A missing entry, or a shift above 16,
// falls back to 16.
std::int32_t Bsp::luxel_size(std::uint64_t face) const {
    auto shift = lmshift();
    if (face < shift.size() && shift[static_cast<std::size_t>(face)] <= 16)
        return std::int32_t{1} << shift[static_cast<std::size_t>(face)];
    return 16;
}

// The first lump of that name wins. The pointer is good only until the lump list changes.
const BspxLump* Bsp::find_bspx_lump(std::string_view name) const {
    for (const auto& x : bspx)
        if (x.name == name) return &x;
    return nullptr;
}

std::span<const std::uint8_t> Bsp::lmshift() const {
    const auto* x = find_bspx_lump(lmshift_name);
    return x ? x->data.span() : std::span<const std::uint8_t>{};
}

// Counts sample points, one more than the steps between them: extents 96 with luxel size 16 give
// 7. A count that is not positive or does not fit in 32 signed bits becomes 0.
std::array<std::uint32_t, 2> LightmapExtents::size() const {
    const std::int64_t l = std::max(1, luxel_size);
    std::array<std::uint32_t, 2> out{};
    for (int axis = 0; axis < 2; ++axis) {
        const std::int64_t n = extents[axis] / l + 1;
        out[axis] = (n > 0 && n <= std::numeric_limits<std::int32_t>::max()) ? static_cast<std::uint32_t>(n) : 0;
    }
    return out;
}

std::uint64_t LightmapExtents::luxel_count() const {
    auto s = size();
    // Both factors are below 2^31, so the 64-bit product can't overflow.
    return static_cast<std::uint64_t>(s[0]) * s[1];
}

// Turns texture coordinates into a fractional grid position: s 40 with texture_mins -16 and luxel
// size 16 gives 3.5. The result is not clamped to the grid.
std::array<float, 2> LightmapExtents::luxel_coords(float s, float t) const {
    const float l = static_cast<float>(std::max(1, luxel_size));
    return {(s - static_cast<float>(texture_mins[0])) / l, (t - static_cast<float>(texture_mins[1])) / l};
}

std::int32_t Bsp::face_lightofs(std::uint64_t face) const {
    if (face >= faces.size()) return -1;
    if (const auto* x = find_bspx_lump(lmoffset_name)) {
        const auto& d = x->data;
        // The lump counts only when it has exactly four bytes per face; otherwise the offset in
        // the face applies. When it does count, its value wins even if negative.
        if (d.size() == 4 * static_cast<std::uint64_t>(faces.size()) && 4 * face + 4 <= d.size())
            return get_i32(d.data() + 4 * face);
    }
    return faces[static_cast<std::size_t>(face)].lightofs;
}

bool Bsp::face_has_lightmap(std::uint64_t face) const {
    // The range test must come first, since the styles are read straight from the face. A first
    // style of 255 means that no light style is used.
    return face < faces.size() && face_lightofs(face) >= 0 && faces[static_cast<std::size_t>(face)].styles[0] != 255;
}

// An empty list removes the lump, which brings back the offsets stored in the faces. For the new
// values to take effect there must be one per face, as face_lightofs checks.
void Bsp::set_lmoffset(std::span<const std::int32_t> offsets) {
    if (offsets.empty()) {
        bspx::take_lump(bspx, lmoffset_name);
        return;
    }
    std::vector<std::uint8_t> data;
    data.reserve(offsets.size() * 4);
    for (auto o : offsets) put_i32(data, o);
    set_bspx_lump(lmoffset_name, std::move(data));
}

// Replaces the data in place, so the lump keeps its position; an unknown name is appended.
void Bsp::set_bspx_lump(std::string_view name, SharedBytes data) {
    for (auto& x : bspx)
        if (x.name == name) {
            x.data = std::move(data);
            return;
        }
    bspx.push_back({std::string(name), std::move(data)});
}

std::uint64_t Bsp::vis_row_bytes() const {
    if (!models.empty()) {
        const std::uint64_t v = static_cast<std::uint64_t>(std::max(0, models[0].visleafs));
        // One bit per leaf, rounded up to whole bytes: 9 leafs need 2 bytes.
        return (v + 7) / 8;
    }
    // Leaf 0 has no visibility bit, so this is (count - 1 + 7) / 8: 9 leafs need 1 byte, and an
    // empty array gives 0.
    return (static_cast<std::uint64_t>(leafs.size()) + 6) / 8;
}

// ---- point in solid ----

namespace {

// The walk from a node at a depth. A point on a splitting plane tries both sides, so a crafted
// graph whose children lead back to shared nodes could make the walk exponential; `no_solid`
// remembers for each node the smallest depth at which its walk found no solid (a walk from a
// deeper start has less budget and finds no more), so each node is expanded at most once per
// depth. A walk that finds solid ends the whole query, so only the misses need remembering.
struct SolidWalk {
    const Bsp& b;
    const Vec3& p;
    std::vector<std::uint8_t> no_solid;  // per node: smallest failed depth, or 255 when none

    // Where the walk leads from a node: 0 front, 1 back, 2 both (on the plane), -1 stop (false).
    int side(std::int32_t node) const {
        // walk and point_in_solid index the node array after this call without a test of their
        // own, so the range check here must stay.
        if (static_cast<std::uint64_t>(node) >= b.nodes.size()) return -1;
        const auto& n = b.nodes[static_cast<std::size_t>(node)];
        if (n.plane < 0 || static_cast<std::uint64_t>(n.plane) >= b.planes.size()) return -1;
        const auto& pl = b.planes[static_cast<std::size_t>(n.plane)];
        const float d = dot(pl.normal, p) - pl.distance;
        // Points within 0.1 units of the plane count as on it. The results 0 and 1 serve directly
        // as indices into the children.
        if (d > 0.1f) return 0;
        if (d < -0.1f) return 1;
        return 2;
    }
    bool leaf_solid(std::int32_t child) const {
        // A negative child is a leaf stored as its bitwise complement: -1 is leaf 0 and -2 is leaf
        // 1.
        const std::uint64_t leaf = static_cast<std::uint32_t>(~child);
        return leaf < b.leafs.size() && solid_contents(b.leafs[static_cast<std::size_t>(leaf)].contents);
    }
    bool walk(std::int32_t node, int depth) {
        if (node < 0) return leaf_solid(node);
        const int s = side(node);
        if (s < 0 || depth >= max_walk_depth) return false;
        auto& seen = no_solid[static_cast<std::size_t>(node)];
        // After a miss at depth 5, arriving at depth 9 stops here, while arriving at depth 3 walks
        // again with its larger budget. Depths stay below 128, so they fit a byte and never meet
        // the 255 marker.
        if (seen <= depth) return false;
        const auto& n = b.nodes[static_cast<std::size_t>(node)];
        bool found;
        if (s == 2) found = walk(n.children[0], depth + 1) || walk(n.children[1], depth + 1);
        else found = walk(n.children[s], depth + 1);
        if (!found) seen = static_cast<std::uint8_t>(std::min<int>(seen, depth));
        return found;
    }
};

}  // namespace

// A negative start node is taken as a leaf at once. Running out of depth or meeting a bad index
// answers false.
bool Bsp::point_in_solid(std::int32_t node, const Vec3& point) const {
    SolidWalk w{*this, point, {}};
    // A straight walk needs no memory; the first point on a plane switches to the remembering walk.
    int depth = 0;
    while (node >= 0) {
        const int s = w.side(node);
        if (s < 0 || depth >= max_walk_depth) return false;
        if (s == 2) {
            // walk indexes this array by node, so it must be sized first. The depth reached so far
            // is passed on, which keeps one limit for the whole path.
            w.no_solid.assign(nodes.size(), 255);
            return w.walk(node, depth);
        }
        node = nodes[static_cast<std::size_t>(node)].children[s];
        ++depth;
    }
    return w.leaf_solid(node);
}

// ---- luxels and light ----

std::optional<Vec3> Bsp::luxel_position(const BspFace& face, const LightmapExtents& ext, std::int32_t x,
                                        std::int32_t y) const {
    // Finds the point where three planes meet: the given s, the given t and the plane of the face.
    // With s along x, t along y, no texture offsets, the plane z = 64, luxel size 16 and zero
    // mins, luxel (2, 3) lands at (32, 48, 64).
    if (face.texinfo >= texinfo.size() || face.plane >= planes.size()) return std::nullopt;
    const auto& ti = texinfo[face.texinfo];
    const auto& pl = planes[face.plane];
    const std::int64_t l = ext.luxel_size;
    const float s = static_cast<float>(std::int64_t{x} * l + ext.texture_mins[0]);
    const float t = static_cast<float>(std::int64_t{y} * l + ext.texture_mins[1]);
    const Vec3 sa = axis3(ti.s_axis), ta = axis3(ti.t_axis), n = pl.normal;
    const Vec3 tn = cross(ta, n), ns = cross(n, sa), st = cross(sa, ta);
    const float det = dot(sa, tn);
    // A determinant near zero means the three planes have no single meeting point. The negated
    // comparison also catches NaN.
    if (!(std::fabs(det) >= 1e-9f)) return std::nullopt;
    const float r1 = s - ti.s_axis[3], r2 = t - ti.t_axis[3], r3 = pl.distance;
    Vec3 out;
    // Cramer's rule, written with the cross products of the other two normals.
    for (int i = 0; i < 3; ++i) out[i] = ((r1 * tn[i] + r2 * ns[i]) + r3 * st[i]) / det;
    return out;
}

// Tests every face against the downward segment and returns the nearest upward-facing one that has
// light. No tree is used, so the cost grows with the number of faces.
std::optional<LightHit> Bsp::trace_down(const Vec3& point, float distance) const {
    const Vec3 end{point[0], point[1], point[2] - distance};
    const Vec3 dir = sub(end, point);
    std::optional<LightHit> best;
    float best_t = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (f.lightofs < 0 || f.styles[0] == 255 || f.plane >= planes.size()) continue;
        Vec3 n = planes[f.plane].normal;
        float dist = planes[f.plane].distance;
        // A face on the back of its plane points the other way, so both normal and distance are
        // negated to describe the same plane seen from the face. Walls and ceilings drop out
        // because the normal must point up by more than 0.1.
        if (f.side == 0) {
            if (!(n[2] > 0.1f)) continue;
        } else {
            if (!(n[2] < -0.1f)) continue;
            n = {-n[0], -n[1], -n[2]};
            dist = -dist;
        }
        const float denom = dot(dir, n);
        if (!(std::fabs(denom) >= 1e-6f)) continue;
        // The fraction of the way down: from z = 100 with distance 200, a floor at z = 0 gives (0
        // - 100) / -200 = 0.5.
        const float t = (dist - dot(n, point)) / denom;
        if (!(t >= 0.0f && t <= 1.0f)) continue;
        const Vec3 hit{point[0] + t * dir[0], point[1] + t * dir[1], point[2] + t * dir[2]};
        const auto corners = face_vertices(f);
        if (corners.size() < 3) continue;
        bool pos = false, neg = false;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const Vec3& a = corners[k];
            const Vec3& b = corners[(k + 1) % corners.size()];
            // The sign tells on which side of this edge the hit lies. A hit inside a convex face
            // gives one sign throughout whatever the winding, and values within 0.1 count for
            // neither, so a point on a shared edge is accepted by both faces.
            const float c = dot(cross(sub(b, a), sub(hit, a)), n);
            if (c > 0.1f) pos = true;
            else if (c < -0.1f) neg = true;
        }
        if (pos && neg) continue;
        // With equal fractions the face with the lower index stays.
        if (!best || t < best_t) {
            best = LightHit{static_cast<std::uint32_t>(i), hit};
            best_t = t;
        }
    }
    return best;
}

// Blends the four luxels around a point, from the RGB bytes if given and otherwise from the grey
// lighting bytes, scaled to 0..1. Only the first light style is read, using the offset in the face
// itself and 16-unit luxels. The point is not tested for lying on the face.
std::optional<Vec3> Bsp::sample_lightmap(std::uint64_t face_index, const Vec3& p,
                                         std::optional<std::span<const std::uint8_t>> rgb) const {
    if (face_index >= faces.size()) return std::nullopt;
    const auto& f = faces[static_cast<std::size_t>(face_index)];
    if (f.lightofs < 0 || f.styles[0] == 255 || f.texinfo >= texinfo.size()) return std::nullopt;
    const auto& ti = texinfo[f.texinfo];
    const auto ext = lightmap_extents(f, 16);
    auto size = ext.size();
    // At least 1, so that w - 1 and h - 1 below can't wrap.
    const std::uint64_t w = std::max<std::uint32_t>(size[0], 1), h = std::max<std::uint32_t>(size[1], 1);

    auto coord = [&](const std::array<float, 4>& a, std::int32_t mins) {
        float c = ((((a[0] * p[0] + a[1] * p[1]) + a[2] * p[2]) + a[3]) - static_cast<float>(mins)) / 16.0f;
        return c > 0.0f ? c : 0.0f;  // negative and NaN become 0
    };
    const float s = coord(ti.s_axis, ext.texture_mins[0]);
    const float t = coord(ti.t_axis, ext.texture_mins[1]);
    const std::uint64_t x0 = saturating_cast<std::uint64_t>(std::floor(s));
    const std::uint64_t y0 = saturating_cast<std::uint64_t>(std::floor(t));
    const float fx = s - std::trunc(s), fy = t - std::trunc(t);
    // At s = 2.25 the columns are 2 and 3 and the blend weight is 0.25. Past the last column both
    // clamp to it, which repeats the border luxel.
    const std::uint64_t xs[2] = {std::min(x0, w - 1), std::min(saturating_add(x0, 1), w - 1)};
    const std::uint64_t ys[2] = {std::min(y0, h - 1), std::min(saturating_add(y0, 1), h - 1)};

    std::array<Vec3, 4> c{};  // c00, c10, c01, c11
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // Rows follow one another: offset 100, width 6, column 2 and row 1 give luxel 108,
            // which starts at byte 324 in RGB data. Saturation turns an overflow into an index
            // that fails the bounds test.
            const std::uint64_t index =
                saturating_add(static_cast<std::uint64_t>(f.lightofs), saturating_add(saturating_mul(ys[j], w), xs[i]));
            Vec3& out = c[2 * j + i];
            if (rgb) {
                const std::uint64_t at = saturating_mul(index, 3);
                // Subtracting after the first test avoids the overflow that at + 3 could have.
                if (at >= rgb->size() || rgb->size() - at < 3) return std::nullopt;
                for (int k = 0; k < 3; ++k) out[k] = static_cast<float>((*rgb)[at + k]) / 255.0f;
            } else {
                if (index >= lighting.size()) return std::nullopt;
                const float v = static_cast<float>(lighting[index]) / 255.0f;
                out = {v, v, v};
            }
        }
    Vec3 out;
    for (int k = 0; k < 3; ++k)
        out[k] = (1 - fy) * ((1 - fx) * c[0][k] + fx * c[1][k]) + fy * ((1 - fx) * c[2][k] + fx * c[3][k]);
    return out;
}

// Samples the lit face below the point. If nothing is hit or the sample is fully black, it tries
// again from lift units higher with the same distance, so the segment ends higher too. A second
// sample is taken even when black; failing that, the first result stands.
std::optional<Vec3> Bsp::light_at(const Vec3& point, float distance, float lift,
                                  std::optional<std::span<const std::uint8_t>> rgb) const {
    std::optional<Vec3> first;
    if (auto hit = trace_down(point, distance)) {
        first = sample_lightmap(hit->face, hit->point, rgb);
        if (first && ((*first)[0] != 0.0f || (*first)[1] != 0.0f || (*first)[2] != 0.0f)) return first;
    }
    if (lift > 0) {
        const Vec3 raised{point[0], point[1], point[2] + lift};
        if (auto hit = trace_down(raised, distance))
            if (auto s = sample_lightmap(hit->face, hit->point, rgb)) return s;
    }
    return first;
}

// Lists the lighting ranges the faces refer to. A face whose LMOFFSET value differs from its own
// offset can have two: one at its own offset with 16-unit luxels, one at the lump's with the
// LMSHIFT size. Equal offsets give one span, and negative ones give none.
std::vector<LightmapSpan> Bsp::lightmap_spans() const {
    std::vector<LightmapSpan> out;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (f.styles[0] == 255) continue;
        const std::int32_t c = f.lightofs, b = face_lightofs(i);
        const std::uint64_t n = f.style_count();
        auto span = [&](std::int32_t offset, std::int32_t luxel) {
            auto size = lightmap_extents(f, luxel).size();
            out.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint64_t>(offset), size[0], size[1], n});
        };
        if (c >= 0) span(c, b != c ? 16 : luxel_size(i));
        if (b >= 0 && b != c) span(b, luxel_size(i));
    }
    return out;
}

// The end is counted in luxels, not RGB bytes: offset 100 with 6 by 5 luxels and 2 styles ends at
// 160. No spans give 0, and overflow sticks at the maximum.
std::uint64_t lightmap_spans_end(std::span<const LightmapSpan> spans) {
    std::uint64_t end = 0;
    for (const auto& s : spans)
        end = std::max(end, saturating_add(s.offset, saturating_mul(saturating_mul(s.width, s.height), s.style_count)));
    return end;
}

// ---- plane compaction ----

void Bsp::compact_planes() {
    std::vector<std::uint8_t> used(planes.size(), 0);
    auto mark = [&](std::int64_t p) {
        if (p >= 0 && static_cast<std::uint64_t>(p) < used.size()) used[static_cast<std::size_t>(p)] = 1;
    };
    for (const auto& n : nodes) mark(n.plane);
    for (const auto& c : clipnodes) mark(c.plane);
    for (const auto& f : faces) mark(f.plane);
    if (std::all_of(used.begin(), used.end(), [](std::uint8_t u) { return u != 0; })) return;

    // With four planes of which plane 1 is unused, this becomes 0, 0, 1, 2. The 0 of an unused
    // plane is never applied, because every reference in range was marked above.
    std::vector<std::uint32_t> renumber(planes.size(), 0);
    std::vector<Plane> kept;
    for (std::size_t i = 0; i < planes.size(); ++i)
        if (used[i]) {
            renumber[i] = static_cast<std::uint32_t>(kept.size());
            kept.push_back(planes[i]);
        }
    // References out of range are left as they are.
    auto in_range = [&](std::int64_t p) { return p >= 0 && static_cast<std::uint64_t>(p) < renumber.size(); };
    for (auto& n : nodes)
        if (in_range(n.plane)) n.plane = static_cast<std::int32_t>(renumber[static_cast<std::size_t>(n.plane)]);
    for (auto& c : clipnodes)
        if (in_range(c.plane)) c.plane = static_cast<std::int32_t>(renumber[static_cast<std::size_t>(c.plane)]);
    for (auto& f : faces)
        if (in_range(f.plane)) f.plane = renumber[f.plane];
    // Replaced last, once the references match the new numbering.
    planes = std::move(kept);
}

}  // namespace mornet::bsp

namespace mornet::bspx {
// Removes the first lump of that name and hands its data to the caller; the other lumps keep their
// order.
std::optional<bsp::SharedBytes> take_lump(std::vector<bsp::BspxLump>& lumps, std::string_view name) {
    for (auto it = lumps.begin(); it != lumps.end(); ++it)
        if (it->name == name) {
            // Moved out before the erase, which destroys the element.
            auto data = std::move(it->data);
            lumps.erase(it);
            return data;
        }
    return std::nullopt;
}
}  // namespace mornet::bspx
