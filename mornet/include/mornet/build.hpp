#pragma once
// Level geometry builders: the compiler's polygons and tree records turned into level lumps.
// Polygons are cut along their texture axes, corners welded into shared vertices, edges shared
// between faces with signed surface edges, texture infos shared, and node, leaf and clip records
// converted into the node, leaf, mark surface and clip node lumps. Nothing keeps state between
// calls and nothing fails.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "mornet/bsp.hpp"

namespace mornet::build {

using Vec3 = std::array<float, 3>;

// A surface, or a piece cut from one.
struct FacePolygon {
    std::array<float, 4> s_axis{};  // x, y, z, offset, as a texture info stores it
    std::array<float, 4> t_axis{};
    std::vector<Vec3> points;       // clockwise seen from the front
    std::uint32_t plane = 0;
    std::uint32_t side = 0;         // 0: looks along the plane's normal, 1: against it
    std::uint32_t texture = 0;
    std::uint8_t special = 0;       // sky and nodraw: never cut; becomes the texture info's flags
};

struct FaceTables {
    std::vector<Vec3> vertices;
    std::vector<bsp::Edge> edges;                       // entry 0 is (0, 0), never referred to
    std::vector<std::int32_t> surfedges;
    std::vector<bsp::TexInfo> texinfo;
    std::vector<bsp::BspFace> faces;
    std::vector<std::optional<std::uint32_t>> face_of;  // per input polygon
};

// A child of a node record: a node index, or a leaf index when `is_leaf` is 1.
struct ChildRef {
    std::uint32_t is_leaf = 0;
    std::uint32_t index = 0;
};

struct NodeRecord {
    std::array<ChildRef, 2> children{};  // front, back
    std::uint32_t plane = 0;
    Vec3 mins{}, maxs{};
    std::uint32_t first_face = 0;
    std::uint32_t face_count = 0;
};

// Contents codes of a leaf record; the level stores -(code + 1).
namespace code {
inline constexpr std::uint8_t empty = 0;
inline constexpr std::uint8_t solid = 1;
inline constexpr std::uint8_t water = 2;
inline constexpr std::uint8_t slime = 3;
inline constexpr std::uint8_t lava = 4;
inline constexpr std::uint8_t sky = 5;
}  // namespace code

struct LeafRecord {
    std::vector<std::uint32_t> faces;
    Vec3 mins{}, maxs{};
    std::uint8_t code = code::empty;
};

// The node, leaf and mark surface lists of a level, ready to be moved into it.
struct TreeLumps {
    std::vector<bsp::BspNode> nodes;
    std::vector<bsp::BspLeaf> leafs;
    std::vector<std::uint32_t> marksurfaces;

    // Moves the three lists into the level, replacing its own.
    void install(bsp::Bsp& level);
};

struct ClipChild {
    std::uint8_t is_leaf = 0;
    std::uint8_t solid = 0;   // meaningful for leaves
    std::uint32_t index = 0;  // a clip record index for nodes
};

struct ClipRecord {
    std::array<ClipChild, 2> children{};
    std::uint32_t plane = 0;
};

// Cuts every polygon along its s axis, then every piece along its t axis, so that no piece spans
// more than `size` texture units on either axis. Pieces come input by input, in cut order.
std::vector<FacePolygon> split_polygons(const std::vector<FacePolygon>& polygons, float size);

// Cuts one polygon along one axis (x, y, z of a texture axis), appending the pieces.
void split_along(const FacePolygon& polygon, const std::array<float, 4>& axis, float size,
                 std::vector<FacePolygon>& out);

// Welds corners, shares edges and texture infos, and makes one face per polygon that keeps at
// least three edges.
FaceTables faces(const std::vector<FacePolygon>& polygons);

// Node records to nodes (a leaf child stored as -(index) - 1); leaf records to leaves and the
// concatenated mark surfaces.
TreeLumps tree_lumps(const std::vector<NodeRecord>& nodes, const std::vector<LeafRecord>& leaves);

// Clip records to clip nodes (a leaf child stored as -2 when solid, -1 when not).
std::vector<bsp::ClipNode> clipnodes(const std::vector<ClipRecord>& records);

}  // namespace mornet::build
