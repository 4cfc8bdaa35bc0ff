#pragma once
// The parameters of one tree build. The compile fills them; the host build and the GPU planner
// read the same values.

#include <cstdint>

namespace tandrel {

struct SplitOptions {
    std::uint32_t cut_face_cost = 2;             // per brush face a candidate cuts
    std::uint32_t on_plane_bonus = 5;            // per visible brush side lying on the candidate
    std::uint32_t sliver_cost = 1000;            // per brush the candidate shaves thinner than 1 unit
    std::uint32_t axial_bonus = 5;               // when the candidate is axial
    float volume_split_extent = 2147483648.0f;   // larger regions score by volume balance
    std::uint32_t max_depth = 128;               // regions this deep are not split
    std::uint32_t parallel_depth = 10;           // nodes above this depth fork their children
    bool mark_faces = true;                      // run the buried-face pass
    bool merge_solid_leaves = false;             // merge solid-like sibling leaves (serial part)

    // The values of the world tree and the brush entities' trees.
    static constexpr SplitOptions world() { return SplitOptions{}; }
    // The values of the collision hulls' trees.
    static constexpr SplitOptions hull() {
        SplitOptions o;
        o.merge_solid_leaves = true;
        return o;
    }
};

}  // namespace tandrel
