#pragma once
// The assemble phase: the pruned world tree with its portals, every brush model's tree and face
// fragments, the clip hull trees, the brush sides and the entity text become a complete level
// (every lump but textures, visibility and lighting) and the statistics the driver prints.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mornet/bsp.hpp>
#include <mornet/build.hpp>
#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/tree.hpp>

#include "quarrow/brushes.hpp"
#include "quarrow/leaves.hpp"
#include "quarrow/portal_texturing.hpp"

namespace quarrow::assemble {

// One brush model as the driver built it.
struct SubmodelBuild {
    tandrel::BspTree tree;
    tandrel::FillResult fill;          // only the per-leaf keep bytes are read
    std::vector<FaceFragment> faces;   // from `model_fragments`
    HullSlots hulls;                   // slot 0 empty
};

struct AssembleStats {
    std::uint64_t faces = 0;      // brush sides handed in
    std::uint64_t emitted = 0;    // faces in the faces lump
    std::uint64_t buried = 0;     // always 0
    std::uint64_t owned = 0;      // faces of brush models
    std::uint64_t leaves = 0;     // leaf records, leaf 0 included
    std::uint64_t nodes = 0;
    std::uint64_t clipnodes = 0;
    std::uint64_t models = 0;     // the world included
    std::uint64_t stitched = 0;   // pieces that received vertices from the stitch
    std::uint64_t inserted = 0;   // vertices the stitch inserted
};

struct AssembleInputs {
    tandrel::BspTree world;                              // pruned, portals built
    const std::vector<tandrel::BrushFace>* sides = nullptr;
    std::vector<std::uint8_t> open;                      // world leaf open flags
    std::string entities;                                // the entities lump text
    HullSlots hulls;                                     // slot 0 empty
    std::vector<SubmodelBuild> models;                   // model 1 first
    std::vector<lib::SideClass> side_classes;            // one per side
    std::vector<std::uint32_t> world_brushes;            // world item -> brush
    UntexturedTotals* untextured = nullptr;              // the driver's running totals
    const std::vector<tandrel::SourceBrush>* brushes = nullptr;  // optional: tells tool faces from holes
};

struct Assembled {
    mornet::bsp::Bsp level;  // records set, raw lumps encoded
    AssembleStats stats;
};

// A surface: a polygon and the tree leaf of its fragment.
struct Surface {
    mornet::build::FacePolygon polygon;
    std::uint32_t leaf = 0;
};

Assembled assemble(AssembleInputs inputs);

// The surface of one fragment, its plane interned into `planes`; nothing for fewer than three
// points or a normal that cannot be normalised.
std::optional<Surface> make_surface(const FaceFragment& fragment, const std::vector<tandrel::BrushFace>& sides,
                                    tandrel::PlaneSet& planes);

// Whether a level with these record counts must be written as BSP2: some version-29 field
// would not hold one of its values.
struct LayoutCounts {
    std::uint64_t faces = 0, nodes = 0, clipnodes = 0, planes = 0, vertices = 0, texinfo = 0, leaves = 0,
                  marksurfaces = 0, edges = 0;
};
bool needs_bsp2(const LayoutCounts& counts);

// The step line "    assemble {:<14} {:>8.3}s"; restarts the clock.
void progress(std::string_view step, std::chrono::steady_clock::time_point& clock);

}  // namespace quarrow::assemble
