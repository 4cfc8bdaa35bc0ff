// Level geometry builders: polygon cuts along texture axes, vertex welding, shared edges and
// texture infos, and the conversion of tree records into lumps.

#include "mornet/build.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_map>

#include "mornet/invariant.hpp"
#include "mornet/numeric.hpp"

namespace mornet::build {
namespace {

// The axis's fourth number is left out; a constant added to every product would not change a span.
float dot3(const Vec3& p, const std::array<float, 4>& a) { return (p[0] * a[0] + p[1] * a[1]) + p[2] * a[2]; }
float dot3(const Vec3& p, const Vec3& a) { return (p[0] * a[0] + p[1] * a[1]) + p[2] * a[2]; }

// The span of the polygon's points along the axis.
void axis_span(const std::vector<Vec3>& points, const std::array<float, 4>& axis, float& lo, float& hi) {
    // With no points the span comes out as minus infinity, which ends the cutting loop at once.
    lo = std::numeric_limits<float>::infinity();
    hi = -std::numeric_limits<float>::infinity();
    for (const auto& p : points) {
        const float c = dot3(p, axis);
        if (c < lo) lo = c;
        if (c > hi) hi = c;
    }
}

// Folds the coordinates in one after another and shifts the running value between them, so that
// the same numbers in another order tend to give another hash.
struct CellHash {
    std::size_t operator()(const std::array<std::int64_t, 3>& c) const noexcept {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (auto v : c) {
            h ^= static_cast<std::uint64_t>(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        }
        return static_cast<std::size_t>(h);
    }
};

// Packs both indices into 64 bits without loss. Multiplying by an odd constant can be undone
// modulo 2^64, so with a 64-bit size_t no two pairs share a hash.
struct EdgeHash {
    std::size_t operator()(const std::array<std::uint32_t, 2>& e) const noexcept {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(e[0]) << 32 | e[1]) * 0x9E3779B97F4A7C15ull);
    }
};

// Decides when faces share a texture info: same texture, same special value and axes that agree
// once rounded to 1/64. An axis number of 0.5 becomes 32 and so does 0.501, while 0.51 becomes 33
// and gets its own entry.
struct TexKey {
    std::array<std::int64_t, 8> axes{};
    std::uint32_t texture = 0;
    std::uint8_t special = 0;
    bool operator==(const TexKey&) const = default;
};
struct TexKeyHash {
    std::size_t operator()(const TexKey& k) const noexcept {
        std::uint64_t h = k.texture * 0x100000001B3ull ^ k.special;
        for (auto v : k.axes) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001B3ull + (h >> 29);
        return static_cast<std::size_t>(h);
    }
};

// Corners within 1/1024 of each other share one vertex; each cell of 1/1024 holds at most one.
class Welder {
public:
    // Keeps a reference to the list and stores indices into it, so the list must outlive the
    // welder and must not be reordered or shortened meanwhile.
    explicit Welder(std::vector<Vec3>& vertices) : vertices_(vertices) {}

    std::uint32_t weld(const Vec3& p) {
        // Rounds down, not toward zero, so that the cells on both sides of zero stay apart:
        // -0.0005 falls in cell -1 and 0.0005 in cell 0. Coordinates beyond the integer range
        // stick at its ends.
        const std::array<std::int64_t, 3> cell{saturating_cast<std::int64_t>(std::floor(p[0] * 1024.0f)),
                                                saturating_cast<std::int64_t>(std::floor(p[1] * 1024.0f)),
                                                saturating_cast<std::int64_t>(std::floor(p[2] * 1024.0f))};
        // This is 1/1024 squared, as it is compared with a squared distance.
        constexpr float limit = 1.0f / 1048576.0f;  // 2^-20
        // Points within 1/1024 of each other lie at most one cell apart on each axis, so these 27
        // cells are enough. The first vertex in reach wins, not the nearest, so the result depends
        // on the order in which corners arrive.
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const std::array<std::int64_t, 3> c{saturating_add_i(cell[0], dx), saturating_add_i(cell[1], dy),
                                                        saturating_add_i(cell[2], dz)};
                    auto it = cells_.find(c);
                    if (it == cells_.end()) continue;
                    const Vec3& v = vertices_[it->second];
                    const float ex = v[0] - p[0], ey = v[1] - p[1], ez = v[2] - p[2];
                    if ((ex * ex + ey * ey) + ez * ez <= limit) return it->second;
                }
        ensure(vertices_.size() < std::numeric_limits<std::uint32_t>::max(), "too many vertices for u32 indices");
        const auto index = static_cast<std::uint32_t>(vertices_.size());
        vertices_.push_back(p);
        // A cell's diagonal is longer than 1/1024, so a corner can be too far from the vertex
        // already filed under its own cell. The new vertex then takes over the cell, and both stay
        // in the vertex list.
        cells_[cell] = index;
        return index;
    }

private:
    // Keeps a cell number already at either end of the range from overflowing. The test looks only
    // at the exact end, so b must be -1, 0 or 1.
    static std::int64_t saturating_add_i(std::int64_t a, std::int64_t b) {
        if (b > 0 && a == std::numeric_limits<std::int64_t>::max()) return a;
        if (b < 0 && a == std::numeric_limits<std::int64_t>::min()) return a;
        return a + b;
    }

    std::vector<Vec3>& vertices_;
    std::unordered_map<std::array<std::int64_t, 3>, std::uint32_t, CellHash> cells_;
};

std::int64_t round_64(float v) { return saturating_cast<std::int64_t>(std::round(v * 64.0f)); }

// Leaf 0 becomes -1 and leaf 5 becomes -6, so a negative child is a leaf and leaf 0 cannot be
// mistaken for node 0. The largest index allowed, 2^31 - 1, gives exactly the smallest 32-bit
// value.
std::int32_t leaf_child(std::uint32_t index) {
    ensure(index <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()),
           "leaf index too large for a node child");
    return -static_cast<std::int32_t>(index) - 1;
}

// Node indices must stay non-negative as signed numbers, because the sign marks a leaf.
std::int32_t node_child(std::uint32_t index) {
    ensure(index <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()),
           "node index too large for a node child");
    return static_cast<std::int32_t>(index);
}

}  // namespace

// Cuts pieces off the low end until the rest spans no more than size, and appends them to out with
// the rest last. Each cut lies 16 short of the size: with a unit axis, size 240 and points from 0
// to 500, the cuts fall at 224 and 448 and give three pieces. A size of 16 or less puts the cut at
// or before the low end, so the polygon stays whole.
void split_along(const FacePolygon& polygon, const std::array<float, 4>& axis, float size,
                 std::vector<FacePolygon>& out) {
    const Vec3 a{axis[0], axis[1], axis[2]};
    const float length = std::sqrt(dot3(a, a));
    // An axis of no length gives no direction to cut along. The negated test also catches a NaN
    // length.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        out.push_back(polygon);
        return;
    }
    const Vec3 normal{a[0] / length, a[1] / length, a[2] / length};

    FacePolygon rest = polygon;
    // Infinity lets the first finite span pass the narrowing test. An infinite or NaN span never
    // compares as less, so it ends the loop.
    float previous_span = std::numeric_limits<float>::infinity();
    for (;;) {
        float lo, hi;
        axis_span(rest.points, axis, lo, hi);
        const float span = hi - lo;
        // A cut that no longer narrows the piece (coordinates too large for the size to show in
        // single precision) would never end: keep the piece as it is.
        if (size >= span || !(span < previous_span)) break;
        previous_span = span;

        // Turns a position along the axis into a distance along its unit normal. With an axis of
        // length 0.5, lo 0 and size 240, the cut lies 224 / 0.5 = 448 units out, and the 0.1
        // tolerance below is in those same units.
        const float dist = (lo + size - 16.0f) / length;
        std::vector<float> d(rest.points.size());
        bool above = false, below = false;
        for (std::size_t i = 0; i < rest.points.size(); ++i) {
            d[i] = dot3(rest.points[i], normal) - dist;
            above = above || d[i] > 0.1f;
            below = below || d[i] < -0.1f;
        }
        // Without a corner clearly on each side, one of the two pieces would be empty or flat.
        if (!above || !below) break;

        // Copying the whole polygon carries its plane, side, axes and texture into both halves;
        // only the points are rebuilt.
        FacePolygon front = rest, back = rest;
        front.points.clear();
        back.points.clear();
        const std::size_t n = rest.points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3& p = rest.points[i];
            const float dp = d[i];
            // A corner within 0.1 of the cut goes to both pieces, so no extra point is made next
            // to it. Walking the corners in order keeps the winding of both halves.
            if (dp >= -0.1f && dp <= 0.1f) {
                front.points.push_back(p);
                back.points.push_back(p);
            } else if (dp > 0.0f) {
                front.points.push_back(p);
            } else {
                back.points.push_back(p);
            }
            const std::size_t j = (i + 1) % n;
            const float dq = d[j];
            if ((dp > 0.1f && dq < -0.1f) || (dp < -0.1f && dq > 0.1f)) {
                const Vec3& q = rest.points[j];
                // The two distances have opposite signs and differ by more than 0.2, so t lies
                // between 0 and 1. With dp 24 and dq -8, t is 24 / 32 = 0.75 of the way to q.
                const float t = dp / (dp - dq);
                const Vec3 x{p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])};
                front.points.push_back(x);
                // Both halves get the identical point, so their shared border welds without a gap.
                back.points.push_back(x);
            }
        }
        out.push_back(std::move(back));
        rest = std::move(front);
    }
    out.push_back(std::move(rest));
}

// Cuts each polygon along s first and then every resulting piece along t. Pieces of one polygon
// stay next to each other, but once a polygon is cut, later positions no longer match the input's.
std::vector<FacePolygon> split_polygons(const std::vector<FacePolygon>& polygons, float size) {
    std::vector<FacePolygon> out;
    out.reserve(polygons.size());
    std::vector<FacePolygon> along_s;
    for (const auto& polygon : polygons) {
        along_s.clear();
        split_along(polygon, polygon.s_axis, size, along_s);
        for (const auto& piece : along_s) split_along(piece, piece.t_axis, size, out);
    }
    return out;
}

// Builds the shared tables in one pass over the polygons. face_of[k] holds the face made from
// polygon k, or stays empty if that polygon has fewer than three points or keeps fewer than three
// edges after welding.
FaceTables faces(const std::vector<FacePolygon>& polygons) {
    FaceTables t;
    // Edge 0 is a placeholder. Direction is stored as the sign of the edge number, and zero has no
    // sign, so real edges start at 1.
    t.edges.push_back({0, 0});
    t.face_of.assign(polygons.size(), std::nullopt);
    Welder welder(t.vertices);
    std::unordered_map<std::array<std::uint32_t, 2>, std::uint32_t, EdgeHash> edge_index;
    std::unordered_map<TexKey, std::uint32_t, TexKeyHash> texinfo_index;
    std::vector<std::uint32_t> corners;

    for (std::size_t k = 0; k < polygons.size(); ++k) {
        const FacePolygon& poly = polygons[k];
        if (poly.points.size() < 3) continue;

        // Weld every corner.
        corners.clear();
        for (const auto& p : poly.points) corners.push_back(welder.weld(p));

        // Share edges and write signed surface edges.
        const std::size_t first = t.surfedges.size();
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const std::uint32_t e = corners[i], f = corners[(i + 1) % corners.size()];
            // Neighbouring corners welded into one vertex leave no edge between them.
            if (e == f) continue;
            // The sorted pair finds the edge from either direction, while the table keeps the
            // direction of its first user. If edge 1 was made walking from vertex 5 to 9, a
            // neighbour walking from 9 to 5 writes -1.
            const std::array<std::uint32_t, 2> key{std::min(e, f), std::max(e, f)};
            auto [it, fresh] = edge_index.try_emplace(key, 0u);
            if (fresh) {
                ensure(t.edges.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
                       "too many edges for signed surface edges");
                it->second = static_cast<std::uint32_t>(t.edges.size());
                t.edges.push_back({e, f});
            }
            const auto index = static_cast<std::int32_t>(it->second);
            t.surfedges.push_back(t.edges[it->second][0] == e ? index : -index);
        }
        const std::size_t count = t.surfedges.size() - first;
        // Takes back this polygon's surface edges so that the next face starts where this one did.
        // Vertices and edges already added stay, since the lookup maps refer to them by index.
        if (count <= 2) {
            t.surfedges.resize(first);
            continue;
        }

        // Share the texture info.
        TexKey key;
        for (int i = 0; i < 4; ++i) {
            key.axes[static_cast<std::size_t>(i)] = round_64(poly.s_axis[static_cast<std::size_t>(i)]);
            key.axes[static_cast<std::size_t>(i + 4)] = round_64(poly.t_axis[static_cast<std::size_t>(i)]);
        }
        key.texture = poly.texture;
        key.special = poly.special;
        auto [ti, fresh] = texinfo_index.try_emplace(key, static_cast<std::uint32_t>(t.texinfo.size()));
        // The first face with a given key supplies the exact axes, and later ones take them over
        // even where they differ below the rounding.
        if (fresh) t.texinfo.push_back(bsp::TexInfo{poly.s_axis, poly.t_axis, poly.texture, poly.special});

        bsp::BspFace face;
        face.plane = poly.plane;
        face.side = poly.side;
        face.first_edge = clamp_cast<std::uint32_t>(first);
        face.edge_count = clamp_cast<std::uint32_t>(count);
        face.texinfo = ti->second;
        ensure(t.faces.size() < std::numeric_limits<std::uint32_t>::max(), "too many faces for u32 indices");
        t.face_of[k] = static_cast<std::uint32_t>(t.faces.size());
        t.faces.push_back(face);
    }
    return t;
}

// Nodes and leaves keep their order, so the indices inside the child records stay valid in the
// lumps.
TreeLumps tree_lumps(const std::vector<NodeRecord>& nodes, const std::vector<LeafRecord>& leaves) {
    TreeLumps out;
    out.nodes.reserve(nodes.size());
    for (const auto& n : nodes) {
        bsp::BspNode b;
        ensure(n.plane <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()),
               "plane index too large for a node");
        b.plane = static_cast<std::int32_t>(n.plane);
        for (std::size_t c = 0; c < 2; ++c)
            b.children[c] = n.children[c].is_leaf ? leaf_child(n.children[c].index) : node_child(n.children[c].index);
        b.mins = n.mins;
        b.maxs = n.maxs;
        b.first_face = n.first_face;
        b.face_count = n.face_count;
        out.nodes.push_back(b);
    }
    out.leafs.reserve(leaves.size());
    for (const auto& l : leaves) {
        bsp::BspLeaf b;
        // Code 0 becomes -1 and code 2 becomes -3.
        b.contents = -(static_cast<std::int32_t>(l.code) + 1);
        // An offset of -1 means that the leaf has no visibility data.
        b.visofs = -1;
        b.mins = l.mins;
        b.maxs = l.maxs;
        // Taken before this leaf's faces are appended: after a first leaf with three faces, the
        // second starts at 3.
        b.first_marksurface = clamp_cast<std::uint32_t>(out.marksurfaces.size());
        b.marksurface_count = clamp_cast<std::uint32_t>(l.faces.size());
        b.ambient = {0, 0, 0, 0};
        out.marksurfaces.insert(out.marksurfaces.end(), l.faces.begin(), l.faces.end());
        out.leafs.push_back(b);
    }
    return out;
}

// A leaf child holds a contents value directly in place of an index, as clip nodes have no leaf
// table to point to. The order of the records is kept, so node indices carry over.
std::vector<bsp::ClipNode> clipnodes(const std::vector<ClipRecord>& records) {
    std::vector<bsp::ClipNode> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        bsp::ClipNode c;
        ensure(r.plane <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()),
               "plane index too large for a clip node");
        c.plane = static_cast<std::int32_t>(r.plane);
        for (std::size_t i = 0; i < 2; ++i) {
            const ClipChild& ch = r.children[i];
            c.children[i] = ch.is_leaf ? (ch.solid ? bsp::contents_solid : bsp::contents_empty) : node_child(ch.index);
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace mornet::build
