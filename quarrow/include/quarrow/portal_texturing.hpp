#pragma once
// Portal texturing: the level's visible faces are made from the portals of the finished tree.
// Every portal between leaves of different visibility classes becomes a fragment in the more
// open leaf, facing into it, textured by a brush side that lies on the portal's plane and covers
// it. A boundary between two see-through volumes (water and air) gives a fragment on each side.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/tree.hpp>

#include "quarrow/brushes.hpp"

namespace quarrow::assemble {

// A plane up to small differences: canonical sign (negated when x < 0, or x = 0 and y < 0, or
// x = y = 0 and z < 0), then the normal times 8192 and the distance times 32, rounded half away
// from zero and saturated (NaN gives 0).
struct PlaneKey {
    std::int64_t x = 0, y = 0, z = 0, d = 0;
    bool operator==(const PlaneKey&) const = default;
};
struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& k) const noexcept;
};
PlaneKey plane_key(tandrel::Vec3 normal, float dist);

// Brush side indices by the key of their plane, in increasing side order.
using SidesByPlane = std::unordered_map<PlaneKey, std::vector<std::uint64_t>, PlaneKeyHash>;

// Indexes the sides with at least three points and a normal that can be normalised; with
// `only_entity`, just the sides whose entry in `side_entities` equals it.
SidesByPlane sides_by_plane(const std::vector<tandrel::BrushFace>& sides);
SidesByPlane sides_by_plane(const std::vector<tandrel::BrushFace>& sides, std::span<const std::uint32_t> side_entities,
                            std::uint32_t only_entity);

struct FaceFragment {
    std::vector<tandrel::Vec3> points;  // the portal's winding, in its order
    std::uint64_t side = 0;             // the brush side that gives the texture
    tandrel::Vec3 normal;               // the way the fragment faces
    std::uint32_t leaf = 0;             // the tree leaf it belongs to
};

// The driver's running count and area of portals that found no texture.
struct UntexturedTotals {
    std::uint64_t count = 0;
    double area = 0;
};

enum class ClassRule : std::uint8_t { World, BrushModel };

// What the texturing of one tree hands back.
struct TexturedPortals {
    std::vector<FaceFragment> fragments;  // portal by portal
    std::uint64_t straddled = 0;
    std::uint64_t unsourced = 0;
    double unsourced_area = 0;
};

// Everything the texturing of one tree reads besides the tree.
struct TexturingInputs {
    std::span<const std::uint8_t> open;  // world leaf open flags (unused by the brush model rule)
    ClassRule rule = ClassRule::World;
    const std::vector<tandrel::BrushFace>* sides = nullptr;
    std::span<const lib::SideClass> side_classes;
    std::span<const std::uint32_t> item_brushes;  // item index -> brush index
    const SidesByPlane* index = nullptr;
    // The collected brushes (item tables lead to their indices): a portal that lies on one of
    // their tool faces wants no face, and is no hole. Optional.
    const std::vector<tandrel::SourceBrush>* brushes = nullptr;
};

// The class of a leaf (0 opaque, 1 detail, 2 translucent, 3 open).
std::uint8_t leaf_class(const tandrel::BspTree& tree, std::uint64_t leaf, ClassRule rule,
                        std::span<const std::uint8_t> open);

// The texture priority of a side (lower wins).
std::uint32_t texture_priority(const tandrel::BrushFace& side, std::span<const lib::SideClass> classes,
                               std::uint64_t index);

// Whether the point lies inside the polygon, both projected on the plane of the two axes other
// than the normal's dominant one (even-odd rule). False for fewer than three points.
bool point_in_side(std::span<const tandrel::Vec3> polygon, tandrel::Vec3 normal, tandrel::Vec3 point);

// Whether some edge plane of the side has portal points more than 0.1 on both of its sides.
bool side_straddles(const tandrel::BrushFace& side, std::span<const tandrel::Vec3> portal);

// Textures every portal of the tree (in parallel, joined in portal order) and emits the
// straddle statistic.
TexturedPortals texture_portals(const tandrel::BspTree& tree, const TexturingInputs& inputs);

// The fragments of one brush model: its own sides (by entity) and its own item-to-brush table.
// Adds to the untextured totals.
std::vector<FaceFragment> model_fragments(const tandrel::BspTree& tree, const std::vector<tandrel::BrushFace>& sides,
                                          std::span<const std::uint32_t> side_entities, std::uint32_t entity,
                                          std::span<const lib::SideClass> side_classes,
                                          std::span<const std::uint32_t> item_brushes, UntexturedTotals& totals,
                                          const std::vector<tandrel::SourceBrush>* brushes = nullptr);

}  // namespace quarrow::assemble
