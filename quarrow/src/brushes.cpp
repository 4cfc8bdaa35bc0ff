// Brush entities and layers: brush collection, classification, seed points and brush lists.

#include "quarrow/brushes.hpp"

#include <algorithm>
#include <cmath>

#include <mornet/wad.hpp>

#include "quarrow/brush_plane.hpp"
#include "quarrow/map_entity.hpp"

namespace quarrow::lib {
namespace {

using mornet::map::MapEntity;
using mornet::wad::TextureKind;

// Takes the raw kind byte, so it serves both for single faces and for the merged kind of a whole
// brush.
bool liquid(std::uint8_t kind) {
    return kind == TextureKind::Water || kind == TextureKind::Slime || kind == TextureKind::Lava;
}

// Per-entity tests evaluated once.
struct EntityTests {
    bool detail = false, trigger = false, collision = false, world = false;
};

// Combines the entity's tests with the textures of all faces. The result drives face output
// through `visible` and brush selection in world_brushes and hull_items.
BrushClass classify(const mornet::map::Brush& brush, const EntityTests& e, const EntityClasses& classes) {
    BrushClass c;
    c.detail = e.detail;
    c.world = e.world;
    // Without faces there is no front() to read, and the all_ flags below would stay true and mark
    // the brush as tool and clip. Only the entity's tests decide here.
    if (brush.faces.empty()) {
        c.visible = !e.trigger;
        c.collision = e.collision;
        return c;
    }
    bool all_tool = true, all_clip = true, all_skip = true, any_solidish = false, same_kind = true;
    const std::uint8_t first_kind = TextureKind::of(brush.faces.front().texture).value;
    for (const auto& f : brush.faces) {
        const std::uint8_t k = TextureKind::of(f.texture).value;
        all_tool = all_tool && classes.tool_texture(f.texture);
        all_clip = all_clip && classes.clip_texture(f.texture);
        all_skip = all_skip && skip_texture(f.texture);
        any_solidish = any_solidish || !liquid(k);
        same_kind = same_kind && k == first_kind;
    }
    // One face without a tool texture is enough to make the brush visible, unless the entity is a
    // trigger.
    c.visible = !all_tool && !e.trigger;
    c.clip = all_clip;
    // Tool brushes collide only when every face is a skip texture. A brush with liquid on all
    // faces never collides, but a single other face makes it eligible again.
    c.collision = e.collision && (!all_tool || all_skip) && any_solidish;
    // Mixed kinds fall back to 0: five water faces and one solid face give kind 0, whereas six
    // water faces give water.
    c.kind = (same_kind && first_kind != TextureKind::Solid) ? first_kind : 0;
    return c;
}

bool classname_seeds(const MapEntity& e) {
    const auto c = classname(e);
    return c && (c->starts_with("info_player_") || c->ends_with("_destination"));
}

// The pointer refers into the caller's vector, so it is valid only while that vector is left
// unchanged. An index past the end gives null, which callers must test.
const MapEntity* entity_at(const std::vector<MapEntity>& entities, std::uint64_t i) {
    return i < entities.size() ? &entities[static_cast<std::size_t>(i)] : nullptr;
}

BrushItem item_of(std::vector<tandrel::GeometryPlane> planes, std::uint8_t detail, std::uint8_t kind) {
    BrushItem item;
    item.planes = std::move(planes);
    item.detail = detail;
    item.kind = kind;
    return item;
}

}  // namespace

// Averages the corners of the brush's face polygons. A corner counts once for each polygon that
// holds it, so a box with six four-sided polygons sums 24 points, not 8.
std::optional<tandrel::Vec3> brush_centre(const mornet::map::Brush& brush) {
    std::vector<tandrel::PointNormal> records;
    records.reserve(brush.faces.size());
    for (const auto& f : brush.faces) {
        tandrel::Vec3 n{f.plane.normal[0], f.plane.normal[1], f.plane.normal[2]};
        // Collinear points give a non-finite normal: a void record, not a poisoned centre.
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) n = {0, 0, 0};
        records.push_back({{f.plane.point[0], f.plane.point[1], f.plane.point[2]}, n});
    }
    const auto polygons = tandrel::geometry::brush_polygons(records);
    tandrel::Vec3 sum{0, 0, 0};
    std::uint64_t count = 0;
    for (const auto& poly : polygons)
        for (const auto& p : poly) {
            sum.x += p.x;
            sum.y += p.y;
            sum.z += p.z;
            ++count;
        }
    // Planes that enclose nothing can leave no corners; returning here also avoids a division by
    // zero.
    if (count == 0) return std::nullopt;
    const auto n = static_cast<float>(count);
    return tandrel::Vec3{sum.x / n, sum.y / n, sum.z / n};
}

// `brushes` and `classes` grow together, one entry each per brush, so one index serves both. Later
// functions rely on this pairing.
MapBrushes collect_brushes(const std::vector<MapEntity>& entities, const EntityClasses& classes) {
    MapBrushes out;
    const auto omitted = omitted_layers(entities);

    for (std::size_t i = 0; i < entities.size(); ++i) {
        const MapEntity& e = entities[i];
        // Entities of omitted layers keep their number but contribute nothing.
        if (!omitted.empty() && !e.properties.empty()) {
            const auto id = exact(e, "_tb_id");
            if (id && omitted.contains(std::string(*id))) continue;
            const auto layer = exact(e, "_tb_layer");
            if (layer && omitted.contains(std::string(*layer))) continue;
        }
        // The class tests depend on the entity alone, so they run once here and are shared by all
        // its brushes.
        const EntityTests tests{classes.detail(e), classes.trigger(e), classes.collision_class(e),
                                classes.world_class(e)};
        for (const auto& brush : e.brushes) {
            tandrel::SourceBrush sb;
            brush_planes(brush.faces, classes, out.texture_names, sb.sides);
            // The number is the position in the full entity list, not a count of kept entities, so
            // entity_at can look it up again later.
            sb.entity = static_cast<std::uint32_t>(i);
            const BrushClass c = classify(brush, tests, classes);
            sb.wants_faces = c.visible;
            out.brushes.push_back(std::move(sb));
            out.classes.push_back(c);
        }
    }

    // Seed points: player starts and teleport destinations, else every origin.
    for (const auto& e : entities) {
        if (!classname_seeds(e)) continue;
        if (auto o = origin(e)) out.points.push_back({(*o)[0], (*o)[1], (*o)[2]});
        // Brush centres are added besides the origin, so one entity can give several points, and a
        // brush-only destination still gives one.
        for (const auto& brush : e.brushes)
            if (auto c = brush_centre(brush)) out.points.push_back(*c);
    }
    // The fallback depends on points found, not on matching classnames: a player start with
    // neither an origin nor a usable brush still leads here.
    if (out.points.empty())
        for (const auto& e : entities)
            if (auto o = origin(e)) out.points.push_back({(*o)[0], (*o)[1], (*o)[2]});
    return out;
}

// Returns one entry per side in the same order. The tests run from illusionary to fence to wall,
// and the first match wins when an entity satisfies several.
std::vector<SideClass> side_classes(const std::vector<tandrel::BrushFace>& sides, const std::vector<MapEntity>& entities,
                                    const EntityClasses& classes) {
    std::vector<SideClass> out;
    out.reserve(sides.size());
    for (const auto& s : sides) {
        const MapEntity* e = entity_at(entities, s.entity);
        if (!e) out.push_back({0, 9});
        else if (classes.illusionary(*e)) out.push_back({1, 9});
        else if (classes.fence(*e)) out.push_back({1, 3});
        else if (classes.wall(*e)) out.push_back({1, 2});
        else out.push_back({0, 2});
    }
    return out;
}

// Returns ascending indices into `brushes`, which world_items then turns into items in the same
// order.
std::vector<std::uint32_t> world_brushes(const MapBrushes& brushes, const std::vector<MapEntity>& entities,
                                         const EntityClasses& classes) {
    std::vector<std::uint32_t> out;
    for (std::size_t b = 0; b < brushes.brushes.size(); ++b) {
        const BrushClass& c = brushes.classes[b];
        const MapEntity* e = entity_at(entities, brushes.brushes[b].entity);
        const bool detail_class = e && (classes.illusionary(*e) || classes.wall(*e) || classes.fence(*e));
        // Liquids need their own test because classify denies them collision. The three entity
        // classes are let in whatever their collision flag says.
        if (!(c.collision || liquid(c.kind) || detail_class)) continue;
        // Fewer than four planes cannot enclose a volume. The count is taken after unusable planes
        // are dropped, so a brush with four sides and one zero normal is left out.
        if (brush_plane_list(brushes.brushes[b].sides).size() <= 3) continue;
        out.push_back(static_cast<std::uint32_t>(b));
    }
    return out;
}

std::vector<BrushItem> world_items(const MapBrushes& brushes, const std::vector<MapEntity>& entities,
                                   const EntityClasses& classes) {
    std::vector<BrushItem> out;
    for (std::uint32_t b : world_brushes(brushes, entities, classes)) {
        const BrushClass& c = brushes.classes[b];
        const MapEntity* e = entity_at(entities, brushes.brushes[b].entity);
        // Entity class outranks texture: a water brush in a wall entity gets 6, not 3. A brush
        // that matches no case keeps 1.
        std::uint8_t kind = 1;
        if (e && classes.illusionary(*e)) kind = 8;
        else if (e && classes.wall(*e)) kind = 6;
        else if (e && classes.fence(*e)) kind = 7;
        else if (c.kind == TextureKind::Sky) kind = 2;
        else if (c.kind == TextureKind::Water) kind = 3;
        else if (c.kind == TextureKind::Slime) kind = 4;
        else if (c.kind == TextureKind::Lava) kind = 5;
        out.push_back(item_of(brush_plane_list(brushes.brushes[b].sides), c.detail, kind));
    }
    return out;
}

// Colliding brushes come first and clip brushes follow, each group in brush order. Detail is set
// to 0 and kind to 1 for all of them, so the classes matter only for selection.
std::vector<BrushItem> hull_items(const MapBrushes& brushes) {
    std::vector<BrushItem> out;
    auto add = [&](std::size_t b) {
        auto planes = brush_plane_list(brushes.brushes[b].sides);
        if (planes.size() > 3) out.push_back(item_of(std::move(planes), 0, 1));
    };
    for (std::size_t b = 0; b < brushes.brushes.size(); ++b)
        if (brushes.classes[b].collision && !liquid(brushes.classes[b].kind)) add(b);
    for (std::size_t b = 0; b < brushes.brushes.size(); ++b)
        if (brushes.classes[b].clip) add(b);
    return out;
}

// Collects the entity's brushes without looking at their classes, so trigger and liquid brushes
// are included. `items` and `brushes` stay parallel: entry k of `brushes` is the index of the
// brush behind item k.
ItemList model_item_list(const MapBrushes& brushes, std::uint32_t entity) {
    ItemList out;
    for (std::size_t b = 0; b < brushes.brushes.size(); ++b) {
        if (brushes.brushes[b].entity != entity) continue;
        auto planes = brush_plane_list(brushes.brushes[b].sides);
        if (planes.size() <= 3) continue;
        out.items.push_back(item_of(std::move(planes), 0, 1));
        out.brushes.push_back(static_cast<std::uint32_t>(b));
    }
    return out;
}

std::vector<BrushItem> model_items(const MapBrushes& brushes, std::uint32_t entity) {
    return model_item_list(brushes, entity).items;
}

std::vector<std::uint32_t> side_entities(const std::vector<tandrel::BrushFace>& sides, const MapBrushes& brushes) {
    std::vector<std::uint32_t> out;
    out.reserve(sides.size());
    // The result keeps one entry per side, so a brush index out of range yields 0xFFFFFFFF instead
    // of being skipped.
    for (const auto& s : sides)
        out.push_back(s.brush < brushes.brushes.size() ? brushes.brushes[s.brush].entity : 0xFFFFFFFFu);
    return out;
}

ModelEntities model_entities(const MapBrushes& brushes, const std::vector<MapEntity>& entities,
                             const EntityClasses& classes) {
    ModelEntities out;
    for (const auto& b : brushes.brushes) {
        const MapEntity* e = entity_at(entities, b.entity);
        if (e && !classes.world_model_class(*e)) out.models.push_back(b.entity);
    }
    // An entity is pushed once per brush, and unique removes only neighbouring repeats, so sorting
    // must come first: 5, 2, 5 becomes 2, 5.
    std::sort(out.models.begin(), out.models.end());
    out.models.erase(std::unique(out.models.begin(), out.models.end()), out.models.end());
    // This loop walks the entities themselves, so a world model class is listed even when it has
    // no brushes, unlike `models`.
    for (std::size_t i = 0; i < entities.size(); ++i)
        if (classes.world_model_class(entities[i])) out.world_models.push_back(static_cast<std::uint32_t>(i));
    return out;
}

std::vector<std::uint8_t> leaf_flags(const tandrel::BspTree& tree) {
    std::vector<std::uint8_t> out;
    out.reserve(tree.leaves.size());
    // One byte per leaf in tree order: 0 for solid-like leaves, 1 for the rest.
    for (const auto& leaf : tree.leaves) out.push_back(tandrel::solid_like(leaf.kind) ? 0 : 1);
    return out;
}

}  // namespace quarrow::lib
