/*
 * Measures, cuts, tidies and creates polygons stored as closed point loops, where the last point
 * joins the first. Both cutting routines sort points by signed distance with one tolerance and
 * compute edge crossings the same way, then reject results whose area is too small. Large starting
 * squares come from a shared builder that lays them on a plane, ready to be cut down.
 */
#include <tandrel-geometry/winding.hpp>

#include <cmath>
#include <limits>

namespace tandrel::winding {

namespace {

enum Side : std::uint8_t { ON = 0, FRONT = 1, BACK = 2 };

// The band includes its limits: a distance of exactly ON_EPSILON is ON. A NaN also ends up ON, as
// both comparisons fail.
Side classify(float d) {
    if (d > ON_EPSILON) return FRONT;
    if (d < -ON_EPSILON) return BACK;
    return ON;
}

// The crossing point of an edge whose ends lie strictly on opposite sides, if one is made.
std::optional<Vec3> crossing(Vec3 p, Vec3 q, float dp, float dq) {
    float denom = dp - dq;
    if (std::fabs(denom) < CROSS_EPSILON) return std::nullopt;
    // The signs differ, so denom adds the two distances: dp = 3 and dq = -1 give t = 3 / 4, three
    // quarters of the way to q.
    float t = dp / denom;
    // Rounding must not place the point beyond either end of the edge.
    t = std::max(0.0f, std::min(1.0f, t));
    return Vec3{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t};
}

float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float length_squared(Vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

}  // namespace

// Sums a fan of triangles from the first point; a unit square gives 0.5 + 0.5. Magnitudes are
// added, so the result holds for flat convex loops, while a reflex corner would add area instead
// of removing it.
float area(std::span<const Vec3> points) {
    if (points.size() < 3) return 0.0f;
    float total = 0.0f;
    Vec3 p0 = points[0];
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        total += 0.5f * length(cross(points[i] - p0, points[i + 1] - p0));
    }
    return total;
}

SplitPieces split(const Winding& w, const GeometryPlane& plane) {
    const std::size_t n = w.size();
    // Classify the points, stopping once both sides have been seen.
    bool any_front = false, any_back = false;
    for (std::size_t i = 0; i < n && !(any_front && any_back); ++i) {
        Side s = classify(plane.distance(w[i]));
        any_front |= s == FRONT;
        any_back |= s == BACK;
    }
    if (!any_back && any_front) return {w, std::nullopt};
    if (!any_front && any_back) return {std::nullopt, w};
    // A winding lying in the plane goes whole to both sides, as does an empty one.
    if (!any_front && !any_back) return {w, w};

    Winding front, back;
    // Cutting a convex loop adds at most one point to a side: slicing a corner off a square leaves
    // 5 points and 3.
    front.reserve(n + 1);
    back.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 p = w[i], q = w[(i + 1) % n];
        float dp = plane.distance(p), dq = plane.distance(q);
        Side sp = classify(dp), sq = classify(dq);
        if (sp == ON) {
            front.push_back(p);
            back.push_back(p);
            continue;
        }
        (sp == FRONT ? front : back).push_back(p);
        // An ON end is added to both pieces on its own turn, so a crossing here would duplicate
        // it.
        if (sq == ON || sq == sp) continue;
        // Both pieces receive the identical point, so their shared edge matches exactly.
        if (auto x = crossing(p, q, dp, dq)) {
            front.push_back(*x);
            back.push_back(*x);
        }
    }
    // Either piece, or both, can be dropped here even though points were seen on each side.
    auto survives = [](const Winding& piece) {
        return piece.size() <= MAX_PIECE_POINTS && piece.size() >= 3 && area(piece) > PIECE_MIN_AREA;
    };
    SplitPieces out;
    if (survives(front)) out.front = std::move(front);
    if (survives(back)) out.back = std::move(back);
    return out;
}

// The points must not view the storage of out, which is cleared before they are read. On false,
// out may still hold a rejected piece, so callers must go by the return value.
bool clip_front(std::span<const Vec3> points, const GeometryPlane& plane, Winding& out) {
    out.clear();
    const std::size_t n = points.size();
    bool any_front = false, any_back = false;
    for (const Vec3& p : points) {
        Side s = classify(plane.distance(p));
        any_front |= s == FRONT;
        any_back |= s == BACK;
    }
    // Nothing lies behind, so the loop is copied uncut, and the area test doesn't apply. This
    // includes a loop lying in the plane.
    if (!any_back) {
        out.assign(points.begin(), points.end());
        return out.size() >= 3;
    }
    if (!any_front) return false;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 p = points[i], q = points[(i + 1) % n];
        float dp = plane.distance(p), dq = plane.distance(q);
        Side sp = classify(dp), sq = classify(dq);
        if (sp == ON) {
            out.push_back(p);
            continue;
        }
        if (sp == FRONT) out.push_back(p);
        if (sq != ON && sq != sp) {
            if (auto x = crossing(p, q, dp, dq)) out.push_back(*x);
        }
    }
    if (out.size() <= 2) return false;
    return area(out) > PIECE_MIN_AREA;
}

void clean(Winding& w) {
    // Weld consecutive points closer than the weld distance.
    Winding list;
    list.reserve(w.size());
    for (const Vec3& p : w) {
        // Compares with the last kept point, not the previous input point, so a long run of tiny
        // steps still keeps a point now and then.
        if (!list.empty() && length_squared(p - list.back()) < WELD_SQUARED) continue;
        list.push_back(p);
    }
    // Drop closing copies of the first point.
    while (list.size() >= 2 && length_squared(list.back() - list.front()) < WELD_SQUARED) list.pop_back();
    // Remove collinear points while more than a triangle remains.
    std::size_t i = 0;
    while (list.size() >= 4 && i < list.size()) {
        std::size_t n = list.size();
        Vec3 prev = list[(i + n - 1) % n], cur = list[i], next = list[(i + 1) % n];
        if (length(cross(cur - prev, next - cur)) < COLLINEAR_LIMIT) {
            // The index stays put, because the next point has moved into this slot and must be
            // tested against the same predecessor.
            list.erase(i);
        } else {
            ++i;
        }
    }
    w = std::move(list);
}

// For each edge, finds the point farthest from that edge's line, then returns the smallest such
// distance. A 4 by 1 rectangle gives 1 from its long edges and 4 from its short ones, so the
// result is 1. Fewer than three points, or no usable edge, gives 0.
float min_width(const Winding& w) {
    const std::size_t n = w.size();
    if (n < 3) return 0.0f;
    const float start = std::numeric_limits<float>::max();
    float best = start;
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 a = w[i], b = w[(i + 1) % n];
        float len = length(b - a);
        if (len <= CROSS_EPSILON) continue;
        Vec3 u = Vec3{(b.x - a.x) / len, (b.y - a.y) / len, (b.z - a.z) / len};
        float widest = 0.0f;
        for (const Vec3& q : w) {
            Vec3 r = q - a;
            float along = dot(r, u);
            // Removing the part along the edge leaves the perpendicular offset.
            float dist = length(r - u * along);
            if (dist > widest) widest = dist;  // a NaN never compares greater
        }
        if (widest < best) best = widest;
    }
    return best == start ? 0.0f : best;
}

namespace {

Winding square(const GeometryPlane& plane, Vec3 c, float r) {
    Vec3 n = plane.normal;
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vec3 a;
    // Picks the axis of the smallest normal component, so the cross product with the normal can't
    // come out near zero for a unit normal.
    if (ax <= ay && ax <= az) {
        a = {1, 0, 0};
    } else if (az < ay) {
        a = {0, 0, 1};
    } else {
        a = {0, 1, 0};
    }
    Vec3 u = cross(n, a);
    float inv = 1.0f / length(u);
    if (std::isfinite(inv) && inv > 0.0f) {
        u = u * inv;
    } else {
        // A zero normal lands here, and all four corners then collapse onto c.
        u = {0, 0, 0};
    }
    Vec3 v = cross(n, u);
    Vec3 ru = u * r, rv = v * r;
    // The radius r is half a side. The corners run clockwise when seen from the side the normal
    // points to.
    return Winding{c - ru - rv, c - ru + rv, c + ru + rv, c + ru - rv};
}

}  // namespace

Winding for_plane(const GeometryPlane& plane) {
    // The plane's nearest point to the origin, provided the normal has unit length.
    Vec3 c = plane.normal * plane.dist;
    return square(plane, c, 16384.0f);
}

Winding for_plane_in_box(const GeometryPlane& plane, Vec3 mins, Vec3 maxs) {
    Vec3 m = (mins + maxs) * 0.5f;
    // Drops the box's midpoint onto the plane: normal (0,0,1), dist 2 and midpoint z 5 give an
    // offset of 3, so c has z 2.
    Vec3 c = m - plane.normal * (dot(plane.normal, m) - plane.dist);
    // No point of the box is farther than half its diagonal from the midpoint, and projection
    // can't lengthen that, so the square covers the plane's whole cross-section of the box at any
    // rotation. The small addition leaves a margin for rounding.
    float r = 0.5f * length(maxs - mins) + 0.001f;
    return square(plane, c, r);
}

}  // namespace tandrel::winding
