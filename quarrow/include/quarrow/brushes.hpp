#pragma once
// Brush entities and layers: the brushes a compile collects from the entities outside omitted
// layers, their classification bytes, the fill's seed points, and the brush lists the later
// phases select by those bytes (world items, collision-hull items, brush models, side classes).

#include <cstdint>
#include <vector>

#include <mornet/map.hpp>
#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/tree.hpp>

#include "quarrow/entities.hpp"

namespace quarrow::lib {

// The classification of one collected brush (each byte 0 or 1, `kind` a texture kind).
struct BrushClass {
    std::uint8_t visible = 0;    // not every face is a tool texture, and the entity is no trigger
    std::uint8_t clip = 0;       // every face is a clip texture
    std::uint8_t detail = 0;     // the entity is detail
    std::uint8_t collision = 0;  // collision class, not all tool (or all skip), not all liquid
    std::uint8_t world = 0;      // the entity is of world class
    std::uint8_t kind = 0;       // the common non-solid kind of every face, else 0
};

// A brush of a partition: its usable planes, detail byte and item kind (1 solid, 2 sky,
// 3 water, 4 slime, 5 lava, 6 wall, 7 fence, 8 illusionary).
using BrushItem = tandrel::PartitionItem;

struct MapBrushes {
    std::vector<tandrel::SourceBrush> brushes;  // entity order, then brush order
    std::vector<BrushClass> classes;            // parallel to `brushes`
    std::vector<tandrel::Vec3> points;          // seed points of the outside fill
    tandrel::TextureNames texture_names;
};

// The present byte and code of a brush side: (1, 9) illusionary, (1, 3) fence, (1, 2) wall,
// (0, 2) otherwise, (0, 9) when the side's entity is out of range.
struct SideClass {
    std::uint8_t present = 0;
    std::uint8_t code = 2;
    bool operator==(const SideClass&) const = default;
};

struct ModelEntities {
    std::vector<std::uint32_t> models;        // entities that become brush models 1, 2, ...
    std::vector<std::uint32_t> world_models;  // entities of world-model class, in entity order
};

// A brush selection with the items made of it: `brushes[i]` is the brush of `items[i]`, the
// table through which tree leaves' items lead back to brushes and their sides.
struct ItemList {
    std::vector<BrushItem> items;
    std::vector<std::uint32_t> brushes;
};

MapBrushes collect_brushes(const std::vector<mornet::map::MapEntity>& entities, const EntityClasses& classes);

// The mean of the brush's vertices, or nothing when its faces enclose no volume.
std::optional<tandrel::Vec3> brush_centre(const mornet::map::Brush& brush);

std::vector<SideClass> side_classes(const std::vector<tandrel::BrushFace>& sides,
                                    const std::vector<mornet::map::MapEntity>& entities,
                                    const EntityClasses& classes);

// Indices of the brushes that go into the world tree.
std::vector<std::uint32_t> world_brushes(const MapBrushes& brushes, const std::vector<mornet::map::MapEntity>& entities,
                                         const EntityClasses& classes);
std::vector<BrushItem> world_items(const MapBrushes& brushes, const std::vector<mornet::map::MapEntity>& entities,
                                   const EntityClasses& classes);

// Solid collision brushes first, then every clip brush; kind 1, detail 0.
std::vector<BrushItem> hull_items(const MapBrushes& brushes);

// Every brush of one entity with more than three usable planes, kind 1, detail 0, with the
// item-to-brush table of the model.
ItemList model_item_list(const MapBrushes& brushes, std::uint32_t entity);
std::vector<BrushItem> model_items(const MapBrushes& brushes, std::uint32_t entity);

// The entity of each side's brush, or all ones when the brush index is out of range.
std::vector<std::uint32_t> side_entities(const std::vector<tandrel::BrushFace>& sides, const MapBrushes& brushes);

ModelEntities model_entities(const MapBrushes& brushes, const std::vector<mornet::map::MapEntity>& entities,
                             const EntityClasses& classes);

// One byte per leaf: 0 for kinds 1, 2 and 6, else 1.
std::vector<std::uint8_t> leaf_flags(const tandrel::BspTree& tree);

}  // namespace quarrow::lib
