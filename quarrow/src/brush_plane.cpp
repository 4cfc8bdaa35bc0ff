// Brush planes and texture axes.

#include "quarrow/brush_plane.hpp"

#include <cmath>
#include <variant>

#include <mornet/wad.hpp>

namespace quarrow::lib {
namespace {

// A scale that is zero, infinite or NaN counts as 1; any other value is used unchanged.
float usable_scale(float s) { return (s == 0.0f || !std::isfinite(s)) ? 1.0f : s; }

// `direction` is what a face normal is matched against, while `s` and `t` are the unrotated
// texture axes lying in the plane at right angles to it.
struct Base {
    tandrel::Vec3 direction, s, t;
};

// The base direction whose dot product with the normal is strictly greatest, floor first.
const Base& base_for(tandrel::Vec3 n) {
    static const Base bases[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},   // floor
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  // ceiling
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},   // west
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // east
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // south
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // north
    };
    std::size_t best = 0;
    float best_dot = tandrel::dot(n, bases[0].direction);
    // Starting at 1 with a strict comparison lets ties keep the earlier entry: (0.7, 0, 0.7)
    // scores 0.7 for both floor and west, and floor wins. A zero normal scores 0 everywhere, so it
    // also gets the floor.
    for (std::size_t i = 1; i < 6; ++i) {
        const float d = tandrel::dot(n, bases[i].direction);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return bases[best];
}

// The rotation is in degrees and turns both base axes within their own plane. On the floor, 90
// degrees gives roughly s = (0, -1, 0) and t = (-1, 0, 0).
TextureAxisRows standard_axes(const mornet::map::StandardAxes& a, tandrel::Vec3 n) {
    const Base& base = base_for(n);
    const float theta = a.rotation * 0.017453292f;
    const float sn = std::sin(theta), cs = std::cos(theta);
    const tandrel::Vec3 s{cs * base.s.x + sn * base.t.x, cs * base.s.y + sn * base.t.y, cs * base.s.z + sn * base.t.z};
    const tandrel::Vec3 t{cs * base.t.x - sn * base.s.x, cs * base.t.y - sn * base.s.y, cs * base.t.z - sn * base.s.z};
    const float xs = usable_scale(a.x_scale), ys = usable_scale(a.y_scale);
    // Dividing by the scale makes a scale of 2 advance the coordinate half as fast. The offset is
    // added as it stands, not scaled.
    return {{s.x / xs, s.y / xs, s.z / xs, a.x_offset}, {t.x / ys, t.y / ys, t.z / ys, a.y_offset}};
}

// These axes are explicit, so neither the normal nor a base direction plays a part. The fourth
// element of each is the offset.
TextureAxisRows valve_axes(const mornet::map::ValveAxes& a) {
    const float xs = usable_scale(a.x_scale), ys = usable_scale(a.y_scale);
    return {{a.u[0] / xs, a.u[1] / xs, a.u[2] / xs, a.u[3]}, {a.v[0] / ys, a.v[1] / ys, a.v[2] / ys, a.v[3]}};
}

}  // namespace

tandrel::Vec3 renormalise(tandrel::Vec3 n) {
    const float r = 1.0f / std::sqrt((n.x * n.x + n.y * n.y) + n.z * n.z);
    // A zero vector makes r infinite, an overflowing length makes it 0, and NaN fails the first
    // test. All of them return the zero vector, which callers use as the mark of an unusable
    // normal.
    if (!(r > 0.0f) || !std::isfinite(r)) return {0, 0, 0};
    return {n.x * r, n.y * r, n.z * r};
}

TextureAxisRows texture_axes(const mornet::map::BrushFace& face, tandrel::Vec3 normal) {
    if (const auto* v = std::get_if<mornet::map::ValveAxes>(&face.axes)) return valve_axes(*v);
    return standard_axes(std::get<mornet::map::StandardAxes>(face.axes), normal);
}

void brush_planes(const std::vector<mornet::map::BrushFace>& faces, const EntityClasses& classes,
                  tandrel::TextureNames& names, std::vector<BrushPlane>& out) {
    for (const auto& face : faces) {
        BrushPlane p;
        p.kind = static_cast<std::uint8_t>(mornet::wad::TextureKind::of(face.texture).value);
        p.no_face = classes.tool_texture(face.texture) ? 1 : 0;
        p.no_draw = classes.nodraw(face.texture) ? 1 : 0;
        p.fence = (!face.texture.empty() && face.texture.front() == '{') ? 1 : 0;
        const tandrel::Vec3 parsed{face.plane.normal[0], face.plane.normal[1], face.plane.normal[2]};
        // The unit normal serves only to choose the axes; the plane keeps the parsed normal, which
        // brush_plane_list normalises again later.
        const TextureAxisRows axes = texture_axes(face, renormalise(parsed));
        p.s_axis = axes.s;
        p.t_axis = axes.t;
        p.texture = names.intern(face.texture);
        p.point = {face.plane.point[0], face.plane.point[1], face.plane.point[2]};
        p.normal = parsed;
        out.push_back(p);
    }
}

std::vector<tandrel::GeometryPlane> brush_plane_list(const std::vector<BrushPlane>& planes) {
    std::vector<tandrel::GeometryPlane> out;
    out.reserve(planes.size());
    for (const auto& p : planes) {
        const tandrel::Vec3 n = renormalise(p.normal);
        // Dropping unusable planes means the result can be shorter than the input, so its indices
        // need not match the sides.
        if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) continue;
        // The distance is measured along the unit normal: point (0, 0, 64) with normal (0, 0, 2)
        // gives n = (0, 0, 1) and d = 64.
        const float d = (p.point.x * n.x + p.point.y * n.y) + p.point.z * n.z;
        out.push_back({n, d});
    }
    return out;
}

}  // namespace quarrow::lib
