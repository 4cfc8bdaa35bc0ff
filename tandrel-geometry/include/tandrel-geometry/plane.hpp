#pragma once
// Planes and the plane set: every distinct plane of a build gets one u32 index and a facing flag.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <mornet/invariant.hpp>

namespace tandrel {

// A point or direction in single precision.
struct Vec3 {
    float x = 0, y = 0, z = 0;

    friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
    friend constexpr bool operator==(Vec3 a, Vec3 b) = default;
    constexpr float operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }
    constexpr float& operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : z); }
};
constexpr float dot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Tolerances shared by the tree build, the split choice and the GPU kernels.
inline constexpr float ON_EPSILON = 0.001f;
inline constexpr float PLANESIDE_EPSILON = 0.1f;
inline constexpr float SLIVER = 1.0f;

// A plane: dot(normal, p) = dist. Brush and region planes face inward.
struct GeometryPlane {
    Vec3 normal;
    float dist = 0;

    // Signed distance dot(normal, p) - dist, summed x, y, then z.
    constexpr float distance(Vec3 p) const {
        return ((p.x * normal.x + p.y * normal.y) + p.z * normal.z) - dist;
    }
    // The same plane facing the other way (every sign bit flipped).
    constexpr GeometryPlane flipped() const { return {-normal, -dist}; }
    friend constexpr bool operator==(const GeometryPlane&, const GeometryPlane&) = default;
};

// Whether two planes lie on one surface, in either orientation (normals within 0.9999,
// distances within ON_EPSILON).
bool same_surface(const GeometryPlane& a, const GeometryPlane& b);

// The quantised key of a canonical plane: nx, ny, nz times 8192 and dist times 32, each rounded
// half away from zero and saturated to i64 (NaN gives 0).
struct PlaneKey {
    std::int64_t nx = 0, ny = 0, nz = 0, dist = 0;
    friend constexpr bool operator==(const PlaneKey&, const PlaneKey&) = default;
};
PlaneKey plane_key(const GeometryPlane& canonical);

// Brings a plane to canonical orientation in place; true when it was negated.
bool canonicalise(GeometryPlane& plane);

struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& k) const noexcept;
};

struct InternResult {
    std::uint32_t index = 0;
    bool flipped = false;
};

// The interning table: one index per distinct (quantised, canonical) plane.
struct PlaneSet {
    std::vector<GeometryPlane> planes;
    std::unordered_map<PlaneKey, std::uint32_t, PlaneKeyHash> index;

    // Interns `plane`, leaving it in canonical orientation (negated when `flipped`).
    InternResult intern(GeometryPlane& plane);

    // The stored plane of an index; an index past the end is a broken invariant.
    const GeometryPlane& at(std::uint64_t i) const { return mornet::at(planes, i, "plane index out of range"); }
    const GeometryPlane& operator[](std::uint64_t i) const { return at(i); }
    std::size_t size() const { return planes.size(); }
};

}  // namespace tandrel
