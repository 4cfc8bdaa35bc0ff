/*
 * Checks what collect_brushes gathers from a parsed map and what the lists made from it select for
 * the world, the hulls and the models. Each test writes its map as text with the helpers, parses
 * it and passes the same entities to collect_brushes and to the functions that use its result.
 * That matters because brushes and sides name their entity by its index in that list. Brush
 * numbers likewise run through the whole map, not through one entity.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "quarrow/brush_plane.hpp"
#include "quarrow/brushes.hpp"

using namespace quarrow::lib;

namespace {

// The face of a box side whose normal (into the brush) is the axis direction `axis` (0..5 for
// +x, -x, +y, -y, +z, -z), through the point p.
std::string face(int axis, float px, float py, float pz, const std::string& tex) {
    // A row holds the two directions from the first point to the second and third. The rows of
    // opposite sides swap them, which turns the normal round; axis 4 at (0, 0, 16) gives (0 0 16)
    // (64 0 16) (0 64 16).
    static const float uv[6][6] = {
        {0, 1, 0, 0, 0, 1}, {0, 0, 1, 0, 1, 0}, {0, 0, 1, 1, 0, 0},
        {1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1, 0, 0},
    };
    const float* t = uv[axis];
    return fmt::format("( {} {} {} ) ( {} {} {} ) ( {} {} {} ) {} 0 0 0 1 1\n", px, py, pz, px + 64 * t[0],
                       py + 64 * t[1], pz + 64 * t[2], px + 64 * t[3], py + 64 * t[4], pz + 64 * t[5], tex);
}

// An axis-aligned box brush; `tex` names the texture of each of its six faces, or one for all.
std::string box(float x0, float y0, float z0, float x1, float y1, float z1, std::vector<std::string> tex) {
    // The list has to hold one name or six, as all six places are read below.
    if (tex.size() == 1) tex.assign(6, tex[0]);
    return "{\n" + face(0, x0, y0, z0, tex[0]) + face(1, x1, y0, z0, tex[1]) + face(2, x0, y0, z0, tex[2]) +
           face(3, x0, y1, z0, tex[3]) + face(4, x0, y0, z0, tex[4]) + face(5, x0, y0, z1, tex[5]) + "}\n";
}

// props may hold several key lines. Without brushes the result is a point entity.
std::string entity(const std::string& props, const std::string& brushes = "") {
    return "{\n" + props + "\n" + brushes + "}\n";
}

// A parse error is recorded with its text and an empty map is returned, so the caller has
// something valid to go on with.
mornet::map::MapFile parse(const std::string& text) {
    auto m = mornet::map::parse_map(text);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
    return m ? *m : mornet::map::MapFile{};
}

}  // namespace

TEST(CollectBrushes, FlagsAndLists) {
    struct Case {
        const char* name;
        const char* classname;
        std::vector<std::string> textures;
        BrushClass flags;
        int world_kind;  // item kind in the world items, 0 when not selected
        std::size_t hull_items;
        SideClass side;
    };
    // The item kind joins texture and class: 1 for stone and skip, 2 for sky, 3 for water, and 6,
    // 7 and 8 for the detail wall, fence and illusionary classes. Clip brushes reach the hulls but
    // not the world items, and water does the reverse. One stone face among five of water makes
    // the whole brush solid. A door of water is selected for the world items, a func_wall of stone
    // is not.
    const Case cases[] = {
        {"all clip", "worldspawn", {"clip"}, {0, 1, 0, 0, 1, 0}, 0, 1, {0, 2}},
        {"all skip", "worldspawn", {"skip"}, {0, 0, 0, 1, 1, 0}, 1, 1, {0, 2}},
        {"all water", "worldspawn", {"*water1"}, {1, 0, 0, 0, 1, 1}, 3, 0, {0, 2}},
        {"all sky", "worldspawn", {"sky1"}, {1, 0, 0, 1, 1, 4}, 2, 1, {0, 2}},
        {"water and solid", "worldspawn", {"*water1", "*water1", "*water1", "*water1", "*water1", "stone"},
         {1, 0, 0, 1, 1, 0}, 1, 1, {0, 2}},
        {"mixed-case clip", "worldspawn", {"CLIP", "Clip", "clip", "cLiP", "CLIP", "Clip"}, {0, 1, 0, 0, 1, 0}, 0, 1,
         {0, 2}},
        {"door of water", "func_door", {"*water1"}, {1, 0, 0, 0, 0, 1}, 3, 0, {0, 2}},
        {"func_wall", "func_wall", {"stone"}, {1, 0, 0, 0, 0, 0}, 0, 0, {0, 2}},
        {"illusionary", "func_detail_illusionary", {"stone"}, {1, 0, 1, 0, 0, 0}, 8, 0, {1, 9}},
        {"detail wall", "func_detail_wall", {"stone"}, {1, 0, 1, 1, 0, 0}, 6, 1, {1, 2}},
        {"detail fence", "func_detail_fence", {"{grate"}, {1, 0, 1, 0, 0, 0}, 7, 0, {1, 3}},
        {"func_detail", "func_detail", {"sky1"}, {1, 0, 1, 1, 1, 4}, 2, 1, {0, 2}},
        {"trigger", "trigger_once", {"trigger"}, {0, 0, 0, 0, 0, 0}, 0, 0, {0, 2}},
        {"no classname", nullptr, {"stone"}, {1, 0, 0, 1, 1, 0}, 1, 1, {0, 2}},
    };
    const auto classes = EntityClasses::standard();
    for (const auto& c : cases) {
        // The row without a classname writes an unrelated key instead, and its brush is then
        // treated like one of the world.
        const std::string cls = c.classname ? fmt::format("\"classname\" \"{}\"", c.classname) : "\"x\" \"y\"";
        auto map = parse(entity(cls, box(0, 0, 0, 64, 64, 64, c.textures)));
        auto mb = collect_brushes(map.entities, classes);
        ASSERT_EQ(mb.brushes.size(), 1u) << c.name;
        // The classes run parallel to the brushes, so index 0 describes the one brush of the map.
        const BrushClass& f = mb.classes[0];
        EXPECT_EQ(f.visible, c.flags.visible) << c.name;
        EXPECT_EQ(f.clip, c.flags.clip) << c.name;
        EXPECT_EQ(f.detail, c.flags.detail) << c.name;
        EXPECT_EQ(f.collision, c.flags.collision) << c.name;
        EXPECT_EQ(f.world, c.flags.world) << c.name;
        EXPECT_EQ(f.kind, c.flags.kind) << c.name;
        // Sides are asked for by visibility alone, so a clip or skip brush still takes part in the
        // lists without giving faces.
        EXPECT_EQ(mb.brushes[0].wants_faces, c.flags.visible) << c.name;
        auto items = world_items(mb, map.entities, classes);
        EXPECT_EQ(items.size(), c.world_kind ? 1u : 0u) << c.name;
        if (!items.empty()) {
            EXPECT_EQ(items[0].kind, c.world_kind) << c.name;
            EXPECT_EQ(items[0].planes.size(), 6u) << c.name;
            EXPECT_EQ(items[0].detail, c.flags.detail) << c.name;
        }
        EXPECT_EQ(hull_items(mb).size(), c.hull_items) << c.name;
        // A side with its default values is enough, since it refers to the first entity, the one
        // this map has.
        tandrel::BrushFace side;
        EXPECT_EQ(side_classes({side}, map.entities, classes)[0], c.side) << c.name;
    }
}

TEST(CollectBrushes, TextureNamesAndDegenerateBrushes) {
    const auto classes = EntityClasses::standard();
    auto map = parse(entity("\"classname\" \"worldspawn\"",
                            box(0, 0, 0, 64, 64, 64, {"CLIP", "Clip", "clip", "a", "b", "a"}) + "{\n}\n"));
    auto mb = collect_brushes(map.entities, classes);
    // Names are listed in the order of first use and with their case kept; the second "a" adds
    // nothing.
    EXPECT_EQ(mb.texture_names.names, (std::vector<std::string>{"CLIP", "Clip", "clip", "a", "b"}));
    ASSERT_EQ(mb.brushes.size(), 2u);
    // A brush without faces: visible, collision by class, in no item list.
    EXPECT_EQ(mb.classes[1].visible, 1);
    EXPECT_EQ(mb.classes[1].collision, 1);
    EXPECT_EQ(mb.classes[1].clip, 0);
    EXPECT_EQ(world_brushes(mb, map.entities, classes), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(hull_items(mb).size(), 1u);

    // Entity 5 and brush 9 lie beyond this map of one entity and two brushes. Lookups have to fall
    // back to a default class and to 0xFFFFFFFF as the entity instead of reading past the end.
    tandrel::BrushFace far;
    far.entity = 5;
    far.brush = 9;
    EXPECT_EQ(side_classes({far}, map.entities, classes)[0], (SideClass{0, 9}));
    EXPECT_EQ(side_entities({far}, mb)[0], 0xFFFFFFFFu);
}

TEST(CollectBrushes, SeedPoints) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<tandrel::Vec3> points;
    };
    // A player start or a destination, when there is one, supplies the seeds and other origins are
    // ignored; otherwise the origins of all entities count. An origin needs exactly three numbers:
    // "1 x 2 3" passes because the word is skipped, while two or four numbers give no point. Equal
    // points are kept twice. A destination without an origin uses the centre of its brush, here
    // (64, 32, 16) / 2 = (32, 16, 8).
    const Case cases[] = {
        {"no origins, no seeds", entity("\"classname\" \"worldspawn\"", box(0, 0, 0, 64, 64, 64, {"a"})), {}},
        {"every origin without a player start",
         entity("\"classname\" \"worldspawn\"") + entity("\"classname\" \"light\"\n\"origin\" \"1 2 3\"") +
             entity("\"classname\" \"light\"\n\"origin\" \"1 x 2 3\"") +
             entity("\"classname\" \"light\"\n\"origin\" \"4 5\"") +
             entity("\"classname\" \"light\"\n\"origin\" \"4 5 6 7\""),
         {{1, 2, 3}, {1, 2, 3}}},
        {"only the player start",
         entity("\"classname\" \"light\"\n\"origin\" \"9 9 9\"") +
             entity("\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\""),
         {{0, 0, 24}}},
        {"a destination with a brush centre",
         entity("\"classname\" \"light\"\n\"origin\" \"9 9 9\"") +
             entity("\"classname\" \"misc_destination\"", box(0, 0, 0, 64, 32, 16, {"a"})),
         {{32, 16, 8}}},
        {"the bare suffix matches, a short prefix does not",
         entity("\"classname\" \"_destination\"\n\"origin\" \"1 1 1\"") +
             entity("\"classname\" \"info_player\"\n\"origin\" \"2 2 2\""),
         {{1, 1, 1}}},
        {"omitted layers still seed",
         entity("\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_layer\"\n\"_tb_id\" \"3\"\n"
                "\"_tb_layer_omit_from_export\" \"1\"") +
             entity("\"classname\" \"info_player_start\"\n\"origin\" \"5 6 7\"\n\"_tb_layer\" \"3\""),
         {{5, 6, 7}}},
    };
    const auto classes = EntityClasses::standard();
    for (const auto& c : cases) {
        auto map = parse(c.text);
        auto mb = collect_brushes(map.entities, classes);
        EXPECT_EQ(mb.points, c.points) << c.name;
    }
}

TEST(CollectBrushes, CollinearFaceKeepsTheCentre) {
    // A box with one extra face whose three points are collinear: its normal is not finite.
    std::string b = box(0, 0, 0, 64, 32, 16, {"a"});
    // The box text ends in a closing brace and a line break, so two characters before the end puts
    // the new face inside the brush.
    b.insert(b.size() - 2, "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) a 0 0 0 1 1\n");
    auto map = parse(entity("\"classname\" \"info_player_start\"", b));
    auto mb = collect_brushes(map.entities, EntityClasses::standard());
    ASSERT_EQ(mb.points.size(), 1u);
    // The same centre as without the extra face: a plane that is not finite must not spoil the
    // bounds.
    EXPECT_EQ(mb.points[0], (tandrel::Vec3{32, 16, 8}));
}

TEST(CollectBrushes, ModelNumberingAndLayers) {
    const auto classes = EntityClasses::standard();
    const std::string solid = box(0, 0, 0, 64, 64, 64, {"a"});
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint32_t> models;
        std::vector<std::uint32_t> world_models;
        std::size_t brushes;
    };
    // The id 3 is what the _tb_layer key of a member refers to. It is not an entity index; the
    // layer itself is entity 1 in the rows below.
    const std::string layer = "\"classname\" \"func_group\"\n\"_tb_type\" \"_tb_layer\"\n\"_tb_id\" \"3\"\n";
    // Models are listed by entity index. In the first row entities 3 and 7 have brushes of their
    // own, while 0, 2 and 6 go into the world, and the brushes add up to 1 + 1 + 2 + 1 + 1 = 6. In
    // the second the layer and its door lose their brushes but keep their places, so func_wall is
    // still entity 3 and the layer is still listed as entity 1. A value of 1 omits a layer; 0 or a
    // blank leaves it in.
    const Case cases[] = {
        {"brush entities 3 and 7 become models 1 and 2",
         entity("\"classname\" \"worldspawn\"", solid) + entity("\"classname\" \"light\"") +
             entity("\"classname\" \"func_detail\"", solid) + entity("\"classname\" \"func_door\"", solid + solid) +
             entity("\"classname\" \"light\"") + entity("\"classname\" \"info_null\"") +
             entity("\"classname\" \"func_group\"", solid) + entity("\"classname\" \"func_wall\"", solid),
         {3, 7}, {0, 2, 6}, 6},
        {"an omitted layer drops itself and its members, numbers kept",
         entity("\"classname\" \"worldspawn\"", solid) +
             entity(layer + "\"_tb_layer_omit_from_export\" \"1\"", solid) +
             entity("\"classname\" \"func_door\"\n\"_tb_layer\" \"3\"", solid) +
             entity("\"classname\" \"func_wall\"", solid),
         {3}, {0, 1}, 2},
        {"omit 0 keeps the layer", entity("\"classname\" \"worldspawn\"", solid) +
                                        entity(layer + "\"_tb_layer_omit_from_export\" \"0\"", solid) +
                                        entity("\"classname\" \"func_door\"\n\"_tb_layer\" \"3\"", solid),
         {2}, {0, 1}, 3},
        {"an empty omit value keeps the layer", entity("\"classname\" \"worldspawn\"", solid) +
                                                     entity(layer + "\"_tb_layer_omit_from_export\" \" \"", solid) +
                                                     entity("\"classname\" \"func_door\"\n\"_tb_layer\" \"3\"", solid),
         {2}, {0, 1}, 3},
    };
    for (const auto& c : cases) {
        auto map = parse(c.text);
        auto mb = collect_brushes(map.entities, classes);
        EXPECT_EQ(mb.brushes.size(), c.brushes) << c.name;
        auto me = model_entities(mb, map.entities, classes);
        EXPECT_EQ(me.models, c.models) << c.name;
        EXPECT_EQ(me.world_models, c.world_models) << c.name;
    }

    // A door's items come with the brushes they were made from.
    auto map = parse(cases[0].text);
    auto mb = collect_brushes(map.entities, classes);
    auto door = model_item_list(mb, 3);
    // World and func_detail take brushes 0 and 1, so the two brushes of the door are 2 and 3. The
    // list holds these map-wide numbers, not 0 and 1.
    EXPECT_EQ(door.brushes, (std::vector<std::uint32_t>{2, 3}));
    ASSERT_EQ(door.items.size(), 2u);
    EXPECT_EQ(door.items[0].kind, 1);
    EXPECT_EQ(door.items[0].detail, 0);
    // The last brush belongs to func_wall, which shows that a brush stores the entity index 7 and
    // not the model number 2.
    EXPECT_EQ(mb.brushes[5].entity, 7u);
}
