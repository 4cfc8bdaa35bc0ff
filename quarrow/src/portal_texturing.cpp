// Portal texturing: face fragments from the portals between leaves of different classes.

#include "quarrow/portal_texturing.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <mornet/event.hpp>
#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

namespace quarrow::assemble {
namespace {

using tandrel::Vec3;

constexpr const char* target = "quarrow::assemble";

// Rounds to the nearest step, halves away from zero. With a scale of 32 a distance of 64.02 gives
// 2048.64 and so step 2049.
std::int64_t quantise(float v, float scale) { return mornet::saturating_cast<std::int64_t>(std::round(v * scale)); }

// Moves a key to its neighbour but stays put at the ends of the range, where the addition would be
// signed overflow. The two tests suffice because callers move by at most one.
std::int64_t step(std::int64_t d, std::int64_t by) {
    if (by > 0 && d == std::numeric_limits<std::int64_t>::max()) return d;
    if (by < 0 && d == std::numeric_limits<std::int64_t>::min()) return d;
    return d + by;
}

// The unit normal, or nothing when the reciprocal of its length is not a positive finite number.
std::optional<Vec3> normalised(Vec3 n) {
    // A zero vector makes r infinite, an overflowing length makes it 0, and a NaN fails the
    // comparison. The test below turns all three away.
    const float r = 1.0f / std::sqrt((n.x * n.x + n.y * n.y) + n.z * n.z);
    if (!(r > 0.0f) || !std::isfinite(r)) return std::nullopt;
    return Vec3{n.x * r, n.y * r, n.z * r};
}

// Sides with fewer than three points or no usable normal are left out, so no lookup through the
// index returns them. The distance is taken from the first point with the unit normal, which keeps
// both parts of the key in the same scale.
void index_side(SidesByPlane& index, const tandrel::BrushFace& side, std::uint64_t i) {
    if (side.points.size() < 3) return;
    const auto n = normalised(side.normal);
    if (!n) return;
    index[plane_key(*n, tandrel::dot(side.points[0], *n))].push_back(i);
}

// The brush of an entry of a leaf's brush list: record -> item (through the tree) -> brush.
std::uint64_t leaf_brush(const tandrel::BspTree& tree, std::uint32_t record, std::span<const std::uint32_t> table) {
    // Both lookups fall back to the number they were given when it lies past the table. With an
    // empty table the item number itself is the brush number.
    const std::uint64_t item = record < tree.brush_items.size() ? tree.brush_items[record] : record;
    return item < table.size() ? table[static_cast<std::size_t>(item)] : item;
}

// The leaf's records must go through leaf_brush before comparing, because `brush` is a brush
// number and the records need not be.
bool leaf_lists_brush(const tandrel::BspTree& tree, std::uint32_t leaf, std::uint64_t brush,
                      std::span<const std::uint32_t> table) {
    if (leaf >= tree.leaves.size()) return false;
    for (std::uint32_t r : tree.leaves[leaf].brushes)
        if (leaf_brush(tree, r, table) == brush) return true;
    return false;
}

// Sums triangles that share the first corner, which is right for convex polygons. A 4 by 4 square
// gives 8 + 8 = 16, and fewer than three points give 0.
double fan_area(std::span<const Vec3> p) {
    double area = 0;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
        const Vec3 c = tandrel::cross(p[i] - p[0], p[i + 1] - p[0]);
        area += static_cast<double>(0.5f * std::sqrt((c.x * c.x + c.y * c.y) + c.z * c.z));
    }
    return area;
}

// What one portal contributes. An unsourced portal carries an area and no fragments, while
// `straddles` is set only for a portal that found a source.
struct PortalOutcome {
    std::vector<FaceFragment> fragments;
    bool straddles = false;
    bool unsourced = false;
    double area = 0;
};

// Works out single portals from shared data. After construction nothing in it changes, which lets
// texture_portals call portal() from several threads without locks. It holds references, so the
// tree and the inputs must outlive it.
class Texturer {
public:
    // Marks the brushes that own a side. The table grows to the highest such brush, so a number
    // past its end also means no side. `sides` must not be null, which texture_portals checks
    // first.
    Texturer(const tandrel::BspTree& tree, const TexturingInputs& in) : tree_(tree), in_(in) {
        for (const auto& s : *in.sides) {
            if (s.brush >= drawn_.size()) drawn_.resize(std::size_t(s.brush) + 1, 0);
            drawn_[s.brush] = 1;
        }
    }

    // Compares the classes of the two leaves, finds a side to texture the boundary and emits one
    // or two fragments. An empty outcome means that no face is wanted, which differs from a hole,
    // where `unsourced` is set.
    PortalOutcome portal(std::size_t index) const {
        PortalOutcome out;
        const tandrel::Portal& portal = tree_.portals[index];
        const std::uint32_t a = portal.leaves[0], b = portal.leaves[1];
        const std::uint8_t ca = leaf_class(tree_, a, in_.rule, in_.open), cb = leaf_class(tree_, b, in_.rule, in_.open);
        if (ca == cb) return out;
        const std::vector<Vec3> points(portal.winding.begin(), portal.winding.end());
        if (points.size() < 3) return out;

        // The mean of the corners lies within a convex winding, so it serves as the sample point
        // for deciding which side covers the portal.
        Vec3 centroid{0, 0, 0};
        for (const auto& p : points) centroid = centroid + p;
        const auto n = static_cast<float>(points.size());
        centroid = {centroid.x / n, centroid.y / n, centroid.z / n};

        // The leaf of the higher class owns the face. The plane's normal is kept when that is leaf
        // `a` and reversed when it is leaf `b`.
        const bool owner_a = ca > cb;
        const tandrel::GeometryPlane& plane = tree_.planes.at(portal.plane);
        const Vec3 normal = owner_a ? plane.normal : -plane.normal;

        // Built from the plane as stored, not from `normal`: plane_key gives both directions the
        // same key, so ownership has no effect on the lookup.
        const PlaneKey key = plane_key(plane.normal, plane.dist);
        // The cheap lookup around the portal's own key comes first. The wider near_source runs
        // only after the checks for unwanted faces, so it cannot put a texture where none should
        // be.
        auto source = find_source(key, a, b, centroid, points);
        if (!source) {
            // Against brushes that have no drawable side at all (skip, clip and the other tool
            // textures) no face is wanted: that is no hole. A tool face on the portal is the
            // designer's choice, and holds over a nearly coplanar side of another brush.
            if (only_undrawn_brushes(a, b) || on_tool_face(a, b, plane, centroid)) return out;
            source = near_source(key, a, b, centroid);
        }
        if (!source) {
            // Asking first avoids building the fields when debug events are off.
            if (mornet::event::enabled(mornet::event::Level::Debug, target))
                mornet::event::debug(target, "a portal on this plane found no brush side to texture it",
                                     {{"kind", "hole"},
                                      {"x", centroid.x},
                                      {"y", centroid.y},
                                      {"z", centroid.z},
                                      {"corners", static_cast<std::uint64_t>(points.size())},
                                      {"portals", static_cast<std::uint64_t>(tree_.portals.size())}});
            out.unsourced = true;
            out.area = fan_area(points);
            return out;
        }

        // Looks at sides under the exact key, without the neighbouring distances. The result is a
        // statistic: the portal is not split and its fragments keep the one source.
        if (auto it = in_.index->find(key); it != in_.index->end())
            for (std::uint64_t s : it->second)
                if (side_straddles(side(s), points)) {
                    out.straddles = true;
                    break;
                }

        const std::uint32_t owner = owner_a ? a : b, other = owner_a ? b : a;
        // When both classes are 2 or more, the boundary gets a face from either side. Classes 3
        // and 2 give a reversed fragment for the class 2 leaf and then the owner's; classes 3 and
        // 0 give the owner's alone.
        if (std::min(ca, cb) >= 2) out.fragments.push_back({points, *source, -normal, other});
        out.fragments.push_back({points, *source, normal, owner});
        return out;
    }

private:
    // Whether the two leaves list brushes, and none of them has a side in the side list.
    bool only_undrawn_brushes(std::uint32_t a, std::uint32_t b) const {
        // Stays false when neither leaf lists a brush. The answer is then no, and a portal without
        // a source can still be reported as a hole.
        bool any = false;
        for (std::uint32_t leaf : {a, b}) {
            if (leaf >= tree_.leaves.size()) continue;
            for (std::uint32_t r : tree_.leaves[leaf].brushes) {
                const std::uint64_t brush = leaf_brush(tree_, r, in_.item_brushes);
                if (brush < drawn_.size() && drawn_[static_cast<std::size_t>(brush)]) return false;
                any = true;
            }
        }
        return any;
    }

    // Whether a brush of either leaf has a tool face (one that never gets a side) in the portal's
    // plane, within 0.1 of the centroid.
    bool on_tool_face(std::uint32_t a, std::uint32_t b, const tandrel::GeometryPlane& plane, Vec3 centroid) const {
        // The brush list is optional. Without it no tool face can be recognised, and the search
        // goes on.
        if (!in_.brushes) return false;
        for (std::uint32_t leaf : {a, b}) {
            if (leaf >= tree_.leaves.size()) continue;
            for (std::uint32_t r : tree_.leaves[leaf].brushes) {
                const std::uint64_t brush = leaf_brush(tree_, r, in_.item_brushes);
                if (brush >= in_.brushes->size()) continue;
                for (const auto& face : (*in_.brushes)[static_cast<std::size_t>(brush)].sides) {
                    if (!face.no_face) continue;
                    const auto n = normalised(face.normal);
                    // 0.999 allows a tilt of about 2.5 degrees. The absolute value accepts faces
                    // pointing either way along the portal's normal.
                    if (!n || std::fabs(tandrel::dot(*n, plane.normal)) < 0.999f) continue;
                    if (std::fabs(tandrel::dot(*n, centroid - face.point)) < 0.1f) return true;
                }
            }
        }
        return false;
    }

    // Checked access: an index outside the side list is reported with this message.
    const tandrel::BrushFace& side(std::uint64_t s) const { return mornet::at(*in_.sides, s, "brush side index out of range"); }

    // The best candidate of one pass: lowest priority, then highest side index.
    template <class Test>
    std::optional<std::uint64_t> best(std::span<const std::vector<std::uint64_t>* const> lists, Test&& passes) const {
        std::optional<std::uint64_t> found;
        std::uint32_t found_priority = 0;
        for (const auto* list : lists) {
            if (!list) continue;
            for (std::uint64_t s : *list) {
                if (!passes(s)) continue;
                const std::uint32_t p = texture_priority(side(s), in_.side_classes, s);
                // The full tie rule makes the choice independent of the order of the lists and of
                // the entries within them. With priorities 6, 0, 0 for sides 2, 5, 9 the result is
                // side 9.
                if (!found || p < found_priority || (p == found_priority && s > *found)) {
                    found = s;
                    found_priority = p;
                }
            }
        }
        return found;
    }

    // Tries three passes from strict to loose and stops at the first that yields a side, so a poor
    // priority in an early pass still beats a good one in a later pass.
    std::optional<std::uint64_t> find_source(const PlaneKey& key, std::uint32_t a, std::uint32_t b, Vec3 centroid,
                                             const std::vector<Vec3>& points) const {
        // Buckets for the distance one step below, equal and one step above. Nearly equal
        // distances can round apart: 64.015 gives 2048 and 64.016 gives 2049, so the neighbours
        // have to be searched too.
        const std::vector<std::uint64_t>* lists[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < 3; ++k) {
            PlaneKey q = key;
            q.d = step(key.d, k - 1);
            if (auto it = in_.index->find(q); it != in_.index->end()) lists[k] = &it->second;
        }
        auto covers_centroid = [&](std::uint64_t s) {
            const auto& sd = side(s);
            return point_in_side(sd.points, sd.normal, centroid);
        };
        // Pass 1: a side of a brush in either leaf that covers the centroid.
        if (auto s = best(lists, [&](std::uint64_t s) {
                const std::uint64_t brush = side(s).brush;
                return (leaf_lists_brush(tree_, a, brush, in_.item_brushes) ||
                        leaf_lists_brush(tree_, b, brush, in_.item_brushes)) &&
                       covers_centroid(s);
            }))
            return s;
        // Pass 2: any side that covers the centroid.
        if (auto s = best(lists, covers_centroid)) return s;
        // Pass 3: exact plane only, any overlap of corners.
        const std::vector<std::uint64_t>* exact[1] = {lists[1]};
        // Tests corners both ways, because a small side may lie wholly inside the portal and then
        // contains none of the portal's corners.
        if (auto s = best(exact, [&](std::uint64_t s) {
                const auto& sd = side(s);
                for (const auto& p : points)
                    if (point_in_side(sd.points, sd.normal, p)) return true;
                for (const auto& p : sd.points)
                    if (point_in_side(points, sd.normal, p)) return true;
                return false;
            }))
            return s;
        return std::nullopt;
    }

    std::optional<std::uint64_t> near_source(const PlaneKey& key, std::uint32_t a, std::uint32_t b, Vec3 centroid) const {
        auto covers_centroid = [&](std::uint64_t s) {
            const auto& sd = side(s);
            return point_in_side(sd.points, sd.normal, centroid);
        };
        // Last, before leaving a hole: a side whose normal rounds to a neighbouring step (the
        // tree keeps the first of nearly equal planes, which on a diagonal can key one step
        // away from the side's own). The distance of such a side is measured from the origin,
        // so far from it a tilt below one step moves the distance by many steps: the keys are
        // searched over the distances the side can have when its plane passes by the centroid,
        // and a side qualifies when it lies within `near_plane` of the centroid and covers it.
        constexpr float near_plane = 0.1f;
        // Rounding moves a normal component by at most half a step, 1/16384, so the distance
        // shifts by at most the sum of the coordinates over 16384. For a centroid at (4096, 4096,
        // 0) that is 0.5, and with 0.1 and one distance step of 1/32 the reach is 0.63125.
        const float reach = (std::fabs(centroid.x) + std::fabs(centroid.y) + std::fabs(centroid.z)) / 16384.0f +
                            near_plane + 1.0f / 32.0f;
        std::vector<const std::vector<std::uint64_t>*> near;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    // The 27 combinations include the unshifted normal, whose wider distance range
                    // find_source did not cover.
                    PlaneKey q{step(key.x, dx), step(key.y, dy), step(key.z, dz), 0};
                    const Vec3 n{static_cast<float>(q.x) / 8192.0f, static_cast<float>(q.y) / 8192.0f,
                                 static_cast<float>(q.z) / 8192.0f};
                    const float at = tandrel::dot(n, centroid);
                    // Repeats the sign rule of plane_key, since the index holds keys in that form
                    // alone. A shifted normal can change sign even when `key` had the right one.
                    const bool flip = q.x < 0 || (q.x == 0 && q.y < 0) || (q.x == 0 && q.y == 0 && q.z < 0);
                    if (flip) q = {-q.x, -q.y, -q.z, 0};
                    const std::int64_t lo = quantise(at - reach, 32.0f), hi = quantise(at + reach, 32.0f);
                    // Bounds the work per normal. The limit is met at a reach of about 64, where
                    // the centroid's coordinates add up to about a million.
                    if (!(hi - lo < 4096)) continue;
                    for (std::int64_t d = lo; d <= hi; ++d) {
                        // `at` was computed with the normal before flipping, so the distance has
                        // to be negated along with it.
                        q.d = flip ? -d : d;
                        if (auto it = in_.index->find(q); it != in_.index->end()) near.push_back(&it->second);
                    }
                }
        if (near.empty()) return std::nullopt;
        // The keys are merely a coarse filter. This measures the centroid's distance from the
        // side's real plane, with the unrounded normal, before testing coverage.
        auto by_centroid = [&](std::uint64_t s) {
            const auto& sd = side(s);
            const auto n = normalised(sd.normal);
            return n && std::fabs(tandrel::dot(*n, centroid) - tandrel::dot(*n, sd.points[0])) <= near_plane &&
                   covers_centroid(s);
        };
        // Prefers brushes listed by the two leaves, as the first pass of find_source does, and
        // then falls back to any brush.
        if (auto s = best(near, [&](std::uint64_t s) {
                const std::uint64_t brush = side(s).brush;
                return (leaf_lists_brush(tree_, a, brush, in_.item_brushes) ||
                        leaf_lists_brush(tree_, b, brush, in_.item_brushes)) &&
                       by_centroid(s);
            }))
            return s;
        return best(near, by_centroid);
    }

    const tandrel::BspTree& tree_;
    const TexturingInputs& in_;
    std::vector<std::uint8_t> drawn_;  // per brush: it has at least one side
};

}  // namespace

// The result depends on the order of the fields, so swapped components normally hash apart. The
// multiplication wraps by design of unsigned arithmetic, and the last shift folds high bits into
// the low ones.
std::size_t PlaneKeyHash::operator()(const PlaneKey& k) const noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::int64_t v : {k.x, k.y, k.z, k.d}) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001B3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Flips the plane so that the first nonzero component of the normal is positive, which gives both
// faces of a plane one key. Normal (0, 0, -1) with distance -64 becomes (0, 0, 1) with 64 and the
// key 0, 0, 8192, 2048. Normal and distance must be negated together, and the normal is expected
// at unit length, since the scale is fixed.
PlaneKey plane_key(Vec3 n, float d) {
    if (n.x < 0 || (n.x == 0 && n.y < 0) || (n.x == 0 && n.y == 0 && n.z < 0)) {
        n = -n;
        d = -d;
    }
    return {quantise(n.x, 8192.0f), quantise(n.y, 8192.0f), quantise(n.z, 8192.0f), quantise(d, 32.0f)};
}

// The buckets hold positions in `sides`, so the index is valid only as long as that list keeps its
// order.
SidesByPlane sides_by_plane(const std::vector<tandrel::BrushFace>& sides) {
    SidesByPlane index;
    for (std::size_t i = 0; i < sides.size(); ++i) index_side(index, sides[i], i);
    return index;
}

// Keeps the sides of a single entity, still under their positions in the full list. A side without
// an entry in `side_entities` is left out.
SidesByPlane sides_by_plane(const std::vector<tandrel::BrushFace>& sides, std::span<const std::uint32_t> side_entities,
                            std::uint32_t only_entity) {
    SidesByPlane index;
    for (std::size_t i = 0; i < sides.size(); ++i)
        if (i < side_entities.size() && side_entities[i] == only_entity) index_side(index, sides[i], i);
    return index;
}

// Ranks a leaf for portal(): equal ranks need no face, and otherwise the higher one owns it. A
// leaf number outside the tree ranks 0.
std::uint8_t leaf_class(const tandrel::BspTree& tree, std::uint64_t leaf, ClassRule rule,
                        std::span<const std::uint8_t> open) {
    if (leaf >= tree.leaves.size()) return 0;
    const std::uint8_t kind = tree.leaves[static_cast<std::size_t>(leaf)].kind;
    // A leaf past the end of `open` counts as not open. Under the World rule an empty list thus
    // leaves kinds 6 and 7 at 1 and the rest at 0.
    const bool flag = leaf < open.size() && open[static_cast<std::size_t>(leaf)] != 0;
    if (rule == ClassRule::World) {
        switch (kind) {
            case 6: case 7: return 1;
            case 0: return flag ? 3 : 0;
            case 3: case 4: case 5: case 8: return flag ? 2 : 0;
            default: return 0;
        }
    }
    // The other rule does not look at `open`, so model_fragments can leave that input unset.
    switch (kind) {
        case 7: case 0: return 3;
        case 3: case 4: case 5: return 2;
        case 8: return 3;
        default: return 0;
    }
}

// Lower values win in best(). A class recorded for the side takes precedence over the side's kind,
// and an index past the class list falls through to the kind.
std::uint32_t texture_priority(const tandrel::BrushFace& side, std::span<const lib::SideClass> classes,
                               std::uint64_t index) {
    if (index < classes.size() && classes[static_cast<std::size_t>(index)].present)
        return classes[static_cast<std::size_t>(index)].code;
    switch (side.kind) {
        case 4: return 1;  // sky
        case 3: return 6;  // lava
        case 2: return 7;  // slime
        case 1: return 8;  // water
        // Other kinds get 0 and so win over sky and the liquids when several sides cover the same
        // spot.
        default: return 0;
    }
}

// Flattens the polygon to two axes and counts the edges crossed by a ray from the point; an odd
// count means inside. It does not test whether the point lies in the polygon's plane, so callers
// pick sides by plane first.
bool point_in_side(std::span<const Vec3> polygon, Vec3 normal, Vec3 point) {
    if (polygon.size() < 3) return false;
    const float a = std::fabs(normal.x), b = std::fabs(normal.y), c = std::fabs(normal.z);
    int u = 0, v = 1;
    // Drops the axis where the normal is largest, so that the flattened polygon cannot collapse to
    // a line. For normal (0, 0, 1) the defaults stand and x and y are used.
    if (a >= b && a >= c) u = 1, v = 2;
    else if (b >= c) u = 0, v = 2;
    const float pu = point[u], pv = point[v];
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Vec3& p = polygon[j];
        const Vec3& q = polygon[i];
        // Comparing strictly at both ends counts a corner level with the point once, not twice. It
        // also skips edges parallel to the ray, so the division below never has a zero divisor.
        if ((pv < p[v]) != (pv < q[v])) {
            const float cross = p[u] + (q[u] - p[u]) * (pv - p[v]) / (q[v] - p[v]);
            // For a square from 0 to 4 and the point (1, 1), the edge at x = 0 fails this test and
            // the one at x = 4 passes: one toggle, so inside.
            if (pu < cross) inside = !inside;
        }
    }
    return inside;
}

// For each edge of the side, takes the plane through it that stands upright on the side, and asks
// whether the portal has corners clearly on both sides of it.
bool side_straddles(const tandrel::BrushFace& side, std::span<const Vec3> portal) {
    const auto& pts = side.points;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec3 p = pts[i], q = pts[(i + 1) % pts.size()];
        const Vec3 edge = q - p;
        // Compares the squared length, so edges shorter than 0.0001 are skipped: their direction
        // is too uncertain to give a plane.
        if (tandrel::dot(edge, edge) < 1e-8f) continue;
        const auto n = normalised(tandrel::cross(edge, side.normal));
        if (!n) continue;
        const float dist = tandrel::dot(*n, p);
        bool front = false, back = false;
        for (const auto& x : portal) {
            const float d = tandrel::dot(*n, x) - dist;
            // The margin of 0.1 on either side keeps a portal that overshoots an edge by rounding,
            // say by 0.05, from counting as a straddle.
            front = front || d > 0.1f;
            back = back || d < -0.1f;
        }
        if (front && back) return true;
    }
    return false;
}

// Processes the portals in parallel and then merges the outcomes on one thread. The null check
// comes first because the Texturer constructor and its lookups use both pointers unchecked.
TexturedPortals texture_portals(const tandrel::BspTree& tree, const TexturingInputs& inputs) {
    mornet::ensure(inputs.sides && inputs.index, "portal texturing without sides or index");
    const Texturer texturer(tree, inputs);
    // Sized before the loop starts, so each task writes to its own element and the vector never
    // moves under another thread.
    std::vector<PortalOutcome> outcomes(tree.portals.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, outcomes.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) outcomes[i] = texturer.portal(i);
                      });

    TexturedPortals out;
    // Merging in portal order keeps the fragments, and the rounding of the area sum, the same
    // whatever the thread timing was.
    for (auto& o : outcomes) {
        for (auto& f : o.fragments) out.fragments.push_back(std::move(f));
        out.straddled += o.straddles ? 1 : 0;
        if (o.unsourced) {
            ++out.unsourced;
            out.unsourced_area += o.area;
        }
    }
    mornet::event::debug(target, "portals straddling two textures", {{"kind", "stat"}, {"straddled", out.straddled}});
    return out;
}

// Textures the portals of one brush model from the sides of its own entity. The unsourced figures
// are added to `totals`, so one object can gather several models and must be initialised by the
// caller.
std::vector<FaceFragment> model_fragments(const tandrel::BspTree& tree, const std::vector<tandrel::BrushFace>& sides,
                                          std::span<const std::uint32_t> side_entities, std::uint32_t entity,
                                          std::span<const lib::SideClass> side_classes,
                                          std::span<const std::uint32_t> item_brushes, UntexturedTotals& totals,
                                          const std::vector<tandrel::SourceBrush>* brushes) {
    const SidesByPlane index = sides_by_plane(sides, side_entities, entity);
    // A model without a single drawable side (a trigger) has nothing to texture: its portals are
    // not holes, and counting them would warn about every trigger of the map.
    if (index.empty()) return {};
    TexturingInputs in;
    in.rule = ClassRule::BrushModel;
    in.sides = &sides;
    in.side_classes = side_classes;
    in.item_brushes = item_brushes;
    // Points at the local index, which is fine because texture_portals is done with it on return.
    in.index = &index;
    in.brushes = brushes;
    auto result = texture_portals(tree, in);
    totals.count += result.unsourced;
    totals.area += result.unsourced_area;
    // The explicit move is needed: a member of a local object is not moved on return by itself and
    // would be copied.
    return std::move(result.fragments);
}

}  // namespace quarrow::assemble
