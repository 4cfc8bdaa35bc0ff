/*
 * Turns brushes given as planes into polygons and renderable faces. brush_polygons intersects
 * triples of planes, keeps the points that lie inside the whole brush and orders them by angle
 * around each plane. faces_of normalises a brush's sides, feeds them to it and turns the polygons
 * into scaled faces, and build_brushes runs that per selected brush in parallel after checking the
 * scale. Record normals point into the brush, so a face carries the negated normal and the
 * reversed point order. Results are matched to sides by index, so a bad side is blanked in place
 * and not removed.
 */
#include <tandrel-geometry/brush.hpp>

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include <mornet/float_text.hpp>
#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

namespace tandrel {

std::string ScaleError::message() const { return "scale must be finite and greater than zero, got " + scale; }

ScaleError make_scale_error(float scale) { return ScaleError{mornet::text::plain(scale)}; }

// Ids are positions in names, dense and in first-seen order: interning "a", "b", "a" gives 0, 1,
// 0. The list and the map have to grow together, or a known name would get a second id.
std::uint32_t TextureNames::intern(std::string_view name) {
    std::string key(name);
    if (auto it = index.find(key); it != index.end()) return it->second;
    // The size becomes the new id, so the highest id handed out is 0xFFFFFFFE and the cast below
    // cannot truncate.
    mornet::ensure(names.size() < 0xFFFFFFFFull, "texture name table is full");
    auto fresh = static_cast<std::uint32_t>(names.size());
    names.push_back(key);
    index.emplace(std::move(key), fresh);
    return fresh;
}

namespace geometry {

namespace {

struct D3 {
    double x = 0, y = 0, z = 0;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double ddot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 dcross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 widen(Vec3 v) { return {v.x, v.y, v.z}; }

// Marks a record that is no plane. Negative zeros count as zero here, while a NaN component does
// not make a record void.
bool is_void(const PointNormal& r) { return r.normal.x == 0.0f && r.normal.y == 0.0f && r.normal.z == 0.0f; }

float clamp_centre(float v) {
    // Written as a negated test because v < -4096 would be false for NaN and let it through to the
    // min.
    if (!(v >= -4096.0f)) return -4096.0f;  // NaN too
    return std::min(v, 4096.0f);
}

struct Vertex {
    D3 position;
    std::vector<std::uint32_t> planes;
};

// Stable sort of positions by their angle key in the total order; insertion sort for short lists.
void sort_by_angle(std::vector<std::pair<double, D3>>& items) {
    // A plain < on doubles is no valid sort order once a NaN key is present, hence the total
    // comparison.
    auto less = [](const std::pair<double, D3>& a, const std::pair<double, D3>& b) {
        return mornet::total_cmp(a.first, b.first) < 0;
    };
    if (items.size() <= 20) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            auto item = items[i];
            std::size_t j = i;
            // The strict comparison stops at an equal key, so ties keep their input order as they
            // do in the stable_sort branch.
            while (j > 0 && less(item, items[j - 1])) {
                items[j] = items[j - 1];
                --j;
            }
            items[j] = item;
        }
    } else {
        std::stable_sort(items.begin(), items.end(), less);
    }
}

// Expects a finite scale above zero, which build_brushes has checked. The position argument is the
// brush's index in the caller's list and is stored in the faces.
std::vector<BrushFace> faces_of(const SourceBrush& brush, std::uint32_t position, float scale, float area_epsilon) {
    std::vector<PointNormal> records;
    records.reserve(brush.sides.size());
    for (const SourceSide& side : brush.sides) {
        Vec3 n = side.normal;
        float r = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A zero normal makes r infinite and an overflowing length makes it 0; both become the
        // zero vector. The record is still pushed, so records, polygons and brush.sides share the
        // index k.
        Vec3 unit = (std::isfinite(r) && r > 0.0f) ? n * r : Vec3{0, 0, 0};
        records.push_back({side.point, unit});
    }
    auto polygons = brush_polygons(records);

    std::vector<BrushFace> faces;
    for (std::size_t k = 0; k < brush.sides.size(); ++k) {
        const SourceSide& side = brush.sides[k];
        if (side.no_face != 0 || is_void(records[k]) || polygons[k].size() < 3) continue;
        BrushFace face;
        face.points.reserve(polygons[k].size());
        // The polygon runs counter-clockwise about the inward normal. Walking it backwards makes
        // it counter-clockwise about the outward normal stored below.
        for (auto it = polygons[k].rbegin(); it != polygons[k].rend(); ++it) face.points.push_back(*it * scale);
        face.s_axis = side.s_axis;
        face.t_axis = side.t_axis;
        // Dividing the axes undoes the scaling of the points in their dot product: at scale 2 a
        // coordinate 10 becomes 20 and an axis component 1 becomes 0.5, so the product stays 10.
        if (scale != 1.0f) {
            for (int a = 0; a < 3; ++a) {
                face.s_axis[a] /= scale;
                face.t_axis[a] /= scale;
            }
        }
        // Area of the scaled polygon: half the length of the summed fan cross products.
        Vec3 sum{0, 0, 0};
        const Vec3 q0 = face.points[0];
        for (std::size_t i = 1; i + 1 < face.points.size(); ++i) {
            sum = sum + cross(face.points[i] - q0, face.points[i + 1] - q0);
        }
        float area = 0.5f * std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
        // The limit applies to the area after scaling, so the same side may pass at one scale and
        // be dropped at another. An area equal to the limit is kept.
        if (!std::isfinite(area) || area < area_epsilon) continue;
        face.normal = -records[k].normal;
        face.texture = side.texture;
        face.brush = position;
        face.entity = brush.entity;
        face.no_draw = side.no_draw;
        face.fence = side.fence;
        face.kind = side.kind;
        faces.push_back(std::move(face));
    }
    return faces;
}

}  // namespace

// The result has one entry per record at the same index, left empty for void records and for
// planes that touch the brush in fewer than three vertices. The work grows with the number of
// plane triples times the number of planes.
std::vector<std::vector<Vec3>> brush_polygons(const std::vector<PointNormal>& records) {
    const std::size_t n = records.size();
    std::vector<std::vector<Vec3>> out(n);
    std::vector<std::uint32_t> live;
    live.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (!is_void(records[k])) live.push_back(static_cast<std::uint32_t>(k));
    }
    // Fewer than four planes cannot enclose a volume.
    if (live.size() < 4) return out;

    // Working origin: the mean of the planes' points, clamped to +-4096.
    Vec3 sum{0, 0, 0};
    for (auto k : live) sum = sum + records[k].point;
    const float count = static_cast<float>(live.size());
    // Working near the brush keeps the numbers small, so the fixed 1e-6 tolerances below still
    // mean something for a brush far from the origin.
    Vec3 c{clamp_centre(sum.x / count), clamp_centre(sum.y / count), clamp_centre(sum.z / count)};

    std::vector<D3> P(n), N(n);
    std::vector<double> d(n);
    for (auto k : live) {
        P[k] = widen(records[k].point - c);
        N[k] = widen(records[k].normal);
        d[k] = ddot(N[k], P[k]);
    }

    // Enumerate the brush's vertices: every triple of planes meeting in a point inside all planes.
    std::vector<Vertex> vertices;
    for (std::size_t a = 0; a < live.size(); ++a) {
        for (std::size_t b = a + 1; b < live.size(); ++b) {
            for (std::size_t e = b + 1; e < live.size(); ++e) {
                const std::uint32_t i = live[a], j = live[b], k = live[e];
                D3 jk = dcross(N[j], N[k]);
                double det = ddot(N[i], jk);
                // det is the triple product of the normals and nears zero when two planes are
                // almost parallel or all three share a direction, in which case there is no single
                // meeting point.
                if (std::fabs(det) < 1e-6) continue;
                D3 ki = dcross(N[k], N[i]), ij = dcross(N[i], N[j]);
                // Cramer's rule for N·X = d. Planes x=1, y=2 and z=3 with axis normals give det 1
                // and X = (1, 2, 3).
                D3 X = (jk * d[i] + ki * d[j] + ij * d[k]);
                X = {X.x / det, X.y / det, X.z / det};
                if (!std::isfinite(X.x) || !std::isfinite(X.y) || !std::isfinite(X.z)) continue;
                bool inside = true;
                for (auto m : live) {
                    // The slack is needed because rounding can put X slightly outside the very
                    // planes that define it.
                    if (ddot(N[m], X - P[m]) < -1e-6) {
                        inside = false;
                        break;
                    }
                }
                if (!inside) continue;
                Vertex* found = nullptr;
                for (Vertex& v : vertices) {
                    D3 delta = v.position - X;
                    // A corner shared by more than three planes turns up once per triple. The tip
                    // of a four-sided pyramid is found four times but stored once, with all four
                    // planes listed.
                    if (std::sqrt(ddot(delta, delta)) <= 1e-6) {
                        found = &v;
                        break;
                    }
                }
                if (found) {
                    for (auto plane : {i, j, k}) {
                        if (std::find(found->planes.begin(), found->planes.end(), plane) == found->planes.end()) {
                            found->planes.push_back(plane);
                        }
                    }
                } else {
                    vertices.push_back({X, {i, j, k}});
                }
            }
        }
    }

    // Each record's polygon: its vertices ordered by angle about the record's normal.
    std::vector<std::pair<double, D3>> gathered;
    for (auto k : live) {
        gathered.clear();
        for (const Vertex& v : vertices) {
            if (std::find(v.planes.begin(), v.planes.end(), k) != v.planes.end()) gathered.push_back({0.0, v.position});
        }
        // The plane touches the brush along an edge or at a corner, or misses it, so it has no
        // polygon.
        if (gathered.size() < 3) continue;
        D3 m{0, 0, 0};
        for (auto& g : gathered) m = m + g.second;
        const double inv = static_cast<double>(gathered.size());
        m = {m.x / inv, m.y / inv, m.z / inv};
        const D3 nk = N[k];
        // The helper axis must not be near-parallel to the normal, or u would have almost no
        // length. With a unit normal and |x| at 0.9 or more, |y| is at most about 0.44.
        D3 axis = std::fabs(nk.x) < 0.9 ? D3{1, 0, 0} : D3{0, 1, 0};
        D3 u = dcross(axis, nk);
        double ul = std::sqrt(ddot(u, u));
        u = {u.x / ul, u.y / ul, u.z / ul};
        // u, v and the normal form a right-handed frame, so rising angles run counter-clockwise
        // about the normal.
        D3 v = dcross(nk, u);
        for (auto& g : gathered) {
            D3 r = g.second - m;
            g.first = std::atan2(ddot(r, v), ddot(r, u));
        }
        sort_by_angle(gathered);
        auto& poly = out[k];
        poly.reserve(gathered.size());
        for (auto& g : gathered) {
            Vec3 p{static_cast<float>(g.second.x), static_cast<float>(g.second.y), static_cast<float>(g.second.z)};
            poly.push_back(p + c);
        }
    }
    return out;
}

tl::expected<std::vector<BrushFace>, ScaleError> build_brushes(const std::vector<SourceBrush>& brushes, float scale,
                                                               float area_epsilon) {
    // Zero, negative, infinite and NaN scales all end here, before faces_of divides by the scale.
    if (!(std::isfinite(scale) && scale > 0.0f)) return tl::unexpected(make_scale_error(scale));
    std::vector<std::uint32_t> selected;
    for (std::size_t i = 0; i < brushes.size(); ++i) {
        if (brushes[i].wants_faces != 0) selected.push_back(mornet::saturating_cast<std::uint32_t>(double(i)));
    }
    // One job per brush; the per-brush lists are joined in input order.
    std::vector<std::vector<BrushFace>> per_brush(selected.size());
    // Jobs need no lock: per_brush already has its final size and a job writes just its own entry.
    tbb::parallel_for(std::size_t(0), selected.size(), [&](std::size_t s) {
        per_brush[s] = faces_of(brushes[selected[s]], selected[s], scale, area_epsilon);
    });
    std::size_t total = 0;
    for (auto& list : per_brush) total += list.size();
    std::vector<BrushFace> faces;
    faces.reserve(total);
    for (auto& list : per_brush) {
        for (auto& f : list) faces.push_back(std::move(f));
    }
    return faces;
}

}  // namespace geometry
}  // namespace tandrel
