#pragma once
// Outside fill and leak search: flood from the leaves where entities stand, through the portals
// between open leaves; reaching a leaf that touches the outer box is a leak.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tandrel-geometry/tree.hpp>

namespace tandrel {

enum class FillOutcome : std::uint8_t {
    Leaked = 0,
    NoPoints = 1,  // no entity points were given
    NoSeed = 2,    // no point fell into an open leaf
    Sealed = 255,  // the flood finished inside
};

struct Leak {
    Vec3 point;              // the leaking leaf's centre
    std::uint32_t leaf = 0;  // the leaking leaf
};

struct FillResult {
    std::vector<std::uint8_t> keep;           // per leaf: 1 stays open, 0 may be made solid
    std::vector<Vec3> leak_path;              // leaf centres from the seed leaf to the leaking leaf
    std::vector<std::uint32_t> leak_portals;  // portals crossed along the path
    std::optional<std::uint32_t> entry_portal;
    std::uint64_t kept = 0;
    std::uint64_t open_leaves = 0;
    std::uint64_t solid_leaves = 0;
    std::uint64_t open_portals = 0;
    std::optional<Leak> leak;
    FillOutcome outcome = FillOutcome::NoPoints;
};

namespace fill {

// The leaf a point falls in; a point on a plane goes to the front child.
std::uint32_t leaf_at(const BspTree& tree, Vec3 point);

// Fills the tree (its portals built) from the entity points.
FillResult fill(const BspTree& tree, std::span<const Vec3> points);

}  // namespace fill
}  // namespace tandrel
