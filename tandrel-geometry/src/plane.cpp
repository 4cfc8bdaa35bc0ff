/*
 * Gives nearly equal planes one shared number: intern turns a plane to a canonical direction,
 * rounds it to an integer key and looks the key up, so a plane and its reverse meet in one entry.
 */
#include <tandrel-geometry/plane.hpp>

#include <cmath>

#include <mornet/numeric.hpp>

namespace tandrel {

namespace {

constexpr float kCanonicalEpsilon = 0.0001220703125f;  // 2^-13

// With factor 32, a distance of 10.02 gives 320.64 and becomes 321.
std::int64_t quantise(float v, float factor) {
    // The product is formed in f32, rounded half away from zero, then saturated.
    float scaled = v * factor;
    return mornet::saturating_cast<std::int64_t>(std::round(scaled));
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

}  // namespace

bool same_surface(const GeometryPlane& a, const GeometryPlane& b) {
    float d = dot(a.normal, b.normal);
    // Normals pointing the same way need equal distances; opposed ones, below, need distances that
    // cancel.
    if (d > 0.9999f) return std::fabs(a.dist - b.dist) < ON_EPSILON;
    if (d < -0.9999f) return std::fabs(a.dist + b.dist) < ON_EPSILON;
    return false;
}

// The first component beyond the epsilon, in order x, y, z, must be positive. For (0, -1, 0) x is
// undecided and y negative, so the plane is flipped and true returned.
bool canonicalise(GeometryPlane& plane) {
    auto decided = [](float v) { return v > kCanonicalEpsilon || v < -kCanonicalEpsilon; };
    bool canonical;
    if (decided(plane.normal.x)) {
        canonical = plane.normal.x > kCanonicalEpsilon;
    } else if (decided(plane.normal.y)) {
        canonical = plane.normal.y > kCanonicalEpsilon;
    } else {
        canonical = !(plane.normal.z < -kCanonicalEpsilon);
    }
    if (canonical) return false;
    plane = plane.flipped();
    return true;
}

PlaneKey plane_key(const GeometryPlane& p) {
    return {quantise(p.normal.x, 8192.0f), quantise(p.normal.y, 8192.0f), quantise(p.normal.z, 8192.0f),
            quantise(p.dist, 32.0f)};
}

std::size_t PlaneKeyHash::operator()(const PlaneKey& k) const noexcept {
    std::uint64_t h = 0x243f6a8885a308d3ull;
    h = mix(h, static_cast<std::uint64_t>(k.nx));
    h = mix(h, static_cast<std::uint64_t>(k.ny));
    h = mix(h, static_cast<std::uint64_t>(k.nz));
    h = mix(h, static_cast<std::uint64_t>(k.dist));
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Rewrites the caller's plane in its canonical direction; the flipped result tells the caller that
// its sides were swapped.
InternResult PlaneSet::intern(GeometryPlane& plane) {
    bool flipped = canonicalise(plane);
    PlaneKey key = plane_key(plane);
    if (!planes.empty()) {
        if (auto it = index.find(key); it != index.end()) return {it->second, flipped};
    }
    // The number is the position the plane takes, so it is read before push_back.
    auto fresh = mornet::saturating_cast<std::uint32_t>(static_cast<double>(planes.size()));
    mornet::ensure(planes.size() < 0xFFFFFFFFull, "plane set is full");
    planes.push_back(plane);
    index.emplace(key, fresh);
    return {fresh, flipped};
}

}  // namespace tandrel
