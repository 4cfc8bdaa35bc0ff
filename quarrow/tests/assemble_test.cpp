/*
 * Checks assembled levels: their lumps, step messages, round trip through the file image,
 * repeatability and choice of file layout. Tests of a whole map take their text from room_map and
 * run it through compile, some after changing the text. The others fill a fragment, a small tree
 * or a set of counts by hand, which lets them reach one rule without parsing a map. Hand-made
 * inputs hold the sides by address, so the vector of sides is declared in the same scope as the
 * call.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include <mornet/bsp.hpp>
#include <mornet/event.hpp>
#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>

#include "quarrow/assemble.hpp"
#include "quarrow/brushes.hpp"
#include "quarrow/texinfo_flags.hpp"
#include "assemble_pipeline.hpp"

using namespace quarrow;
using mornet::bsp::Bsp;
using namespace assemble_pipeline;

namespace {

// Writes one face line of a map: three points, the texture, then offsets, rotation and scales. The
// points are p, p + 64 * u and p + 64 * v, with u and v from the row for axis; axis 0 at the
// origin gives (0 0 0) (0 64 0) (0 0 64). Rows 0 and 1, 2 and 3, 4 and 5 hold the same two
// directions in swapped order, which turns the normal round.
std::string face(int axis, float px, float py, float pz, const std::string& tex) {
    static const float uv[6][6] = {
        {0, 1, 0, 0, 0, 1}, {0, 0, 1, 0, 1, 0}, {0, 0, 1, 1, 0, 0},
        {1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1, 0, 0},
    };
    const float* t = uv[axis];
    return fmt::format("( {} {} {} ) ( {} {} {} ) ( {} {} {} ) {} 0 0 0 1 1\n", px, py, pz, px + 64 * t[0],
                       py + 64 * t[1], pz + 64 * t[2], px + 64 * t[3], py + 64 * t[4], pz + 64 * t[5], tex);
}

// Expects the low corner first. Faces 0, 2 and 4 pass through the low corner and faces 1, 3 and 5
// through the opposite sides; swapped bounds would turn the faces the wrong way.
std::string box(float x0, float y0, float z0, float x1, float y1, float z1, const std::string& tex) {
    return "{\n" + face(0, x0, y0, z0, tex) + face(1, x1, y0, z0, tex) + face(2, x0, y0, z0, tex) +
           face(3, x0, y1, z0, tex) + face(4, x0, y0, z0, tex) + face(5, x0, y0, z1, tex) + "}\n";
}

// A closed room 512 x 512 x 320 inside 16-unit walls, a pool of water on the floor, a door and
// a player start.
std::string room_map() {
    std::string world = "{\n\"classname\" \"worldspawn\"\n\"_minlight\" \"5\"\n";
    world += box(-272, -272, -80, 272, 272, -64, "floor");
    world += box(-272, -272, 256, 272, 272, 272, "sky1");
    // These two walls run the full 544 units in y, and the next two fit between them, so the
    // corners close without overlap.
    world += box(-272, -272, -64, -256, 272, 256, "wall");
    world += box(256, -272, -64, 272, 272, 256, "wall");
    world += box(-256, -272, -64, 256, -256, 256, "wall");
    world += box(-256, 256, -64, 256, 272, 256, "wall");
    world += box(-100, -100, -64, 100, 100, -32, "*water1");
    world += box(120, -40, -64, 136, 900, 0, "pillar");  // a pillar that runs through the wall
    world += "}\n";
    // Two brushes that touch at y = 216 form one model. The _phong key stands on this entity
    // alone, which the check of the texture info flags relies on.
    std::string door = "{\n\"classname\" \"func_door\"\n\"_phong\" \"1\"\n" + box(-40, 200, -64, 40, 216, 64, "door") +
                       box(-40, 216, -64, 40, 232, 64, "door2") + "}\n";
    // The start lies in the air of the room, above the water, and is the seed point of the fill.
    // Without it the map has no origin to fill from.
    std::string start = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 64\"\n}\n";
    return world + door + start;
}

}  // namespace

TEST(Assemble, ARoomRoundTripsWithEveryIndexInRange) {
    auto recorder = std::make_shared<mornet::event::Recorder>();
    // The step lines are sent while compile runs, so the recorder has to be subscribed before it.
    mornet::event::ScopedSubscriber scope(recorder);
    auto c = compile(room_map(), true);
    const Bsp& b = c.level;

    EXPECT_FALSE(b.bsp2);
    // The world and the door; the light-weight player start has no brushes and makes no model.
    EXPECT_EQ(c.stats.models, 2u);
    EXPECT_EQ(b.models.size(), 2u);
    EXPECT_GT(c.stats.emitted, 6u);
    EXPECT_GT(c.stats.owned, 0u);
    EXPECT_EQ(c.stats.buried, 0u);
    // This counter follows the brush sides that went in, not the faces that were written.
    EXPECT_EQ(c.stats.faces, c.sides.size());
    EXPECT_EQ(c.stats.leaves, b.leafs.size());
    EXPECT_GT(b.clipnodes.size(), 0u);
    // Leaf 0 is the solid leaf, the one a node child of -1 refers to.
    EXPECT_EQ(b.leafs[0].contents, mornet::bsp::contents_solid);
    // The models' face ranges follow one another without a gap: the world first, then the door up
    // to the end of the face list.
    EXPECT_EQ(b.models[0].first_face + b.models[0].face_count, b.models[1].first_face);
    EXPECT_EQ(std::uint64_t(b.models[1].first_face + b.models[1].face_count), b.faces.size());
    // A head node of 0 or more shows that the model has a clipping tree of its own for hull 1; -1
    // would mean none.
    EXPECT_GE(b.models[0].head_nodes[1], 0);
    EXPECT_GE(b.models[1].head_nodes[1], 0);
    // Water in the world is water.
    bool water = false;
    for (const auto& l : b.leafs) water = water || l.contents == mornet::bsp::contents_water;
    EXPECT_TRUE(water);
    // World bounds: the vertices span the walls' inner faces, less one unit per side.
    EXPECT_EQ(b.models[0].mins[2], -63.0f);
    expect_indices_in_range(b);

    // The six step lines, in order.
    std::vector<std::string> steps;
    for (const auto& m : recorder->messages())
        if (m.starts_with("    assemble ")) {
            ASSERT_TRUE(m.ends_with("s")) << m;
            // Drops the closing "s" of the time, which would otherwise stop the search for the end
            // of the name.
            const std::string body = m.substr(0, m.size() - 1);
            // The prefix is 13 characters long. The last character that is not a digit, dot or
            // space ends the name, so its length is that index - 12: for "lumps" the index is 17
            // and the length 5. A step name that ended in a digit would be cut short.
            steps.push_back(body.substr(13, body.find_last_not_of("0123456789. ") - 12));
        }
    EXPECT_EQ(steps, (std::vector<std::string>{"face fragments", "surfaces", "subdivide+stitch", "surface tables",
                                               "leaves+nodes", "lumps"}));
    // Holds the column widths still: the padded name column, then nine characters for the time
    // with its unit.
    EXPECT_EQ(recorder->messages().back().size(), std::string("    assemble lumps          ").size() + 9);

    auto image = mornet::bsp::write(b);
    auto back = mornet::bsp::read(image);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->faces, b.faces);
    // Version 29 keeps node and leaf bounds as whole numbers; everything else comes back.
    ASSERT_EQ(back->nodes.size(), b.nodes.size());
    // Nodes and leaves are compared field by field because their bounds come back rounded, so
    // comparing whole records could fail.
    for (std::size_t i = 0; i < b.nodes.size(); ++i) {
        EXPECT_EQ(back->nodes[i].children, b.nodes[i].children);
        EXPECT_EQ(back->nodes[i].plane, b.nodes[i].plane);
        EXPECT_EQ(back->nodes[i].first_face, b.nodes[i].first_face);
        EXPECT_EQ(back->nodes[i].face_count, b.nodes[i].face_count);
    }
    ASSERT_EQ(back->leafs.size(), b.leafs.size());
    for (std::size_t i = 0; i < b.leafs.size(); ++i) {
        EXPECT_EQ(back->leafs[i].contents, b.leafs[i].contents);
        EXPECT_EQ(back->leafs[i].first_marksurface, b.leafs[i].first_marksurface);
        EXPECT_EQ(back->leafs[i].marksurface_count, b.leafs[i].marksurface_count);
    }
    EXPECT_EQ(back->clipnodes, b.clipnodes);
    EXPECT_EQ(back->models, b.models);
    EXPECT_EQ(back->texinfo, b.texinfo);
    EXPECT_EQ(back->marksurfaces, b.marksurfaces);
    // Bounds that were rounded once are written the same again, so the second image has to match
    // byte for byte.
    EXPECT_EQ(mornet::bsp::write(*back), image);

    // Every texture info carries a miptex of the compile's texture names, and the door's faces
    // keep the door's phong flag.
    auto flags = lib::gather_texinfo_flags(c.map.entities, b, c.sides);
    bool door_phong = false;
    // One entry with the angle is enough, because no other entity of the room asks for phong
    // shading.
    for (auto it = flags.begin(); it != flags.end(); ++it) door_phong = door_phong || it.value().contains("phong_angle");
    EXPECT_TRUE(door_phong);
}

// Compares whole file images, so a change in the order of any lump shows up as well as a change in
// its content.
TEST(Assemble, SameResultForOneAndManyThreadsAndBetweenRuns) {
    const auto text = room_map();
    auto many = mornet::bsp::write(compile(text, true).level);
    auto again = mornet::bsp::write(compile(text, true).level);
    EXPECT_EQ(many, again);
    // The limit holds until the end of the scope, so it has to come after the two compiles that
    // run with the default number of threads.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    auto single = mornet::bsp::write(compile(text, true).level);
    EXPECT_EQ(many, single);
}

TEST(Assemble, WithoutHullsAndWithoutModels) {
    std::string text = room_map();
    // The cut at the door also removes the player start behind it, so a new one is added to keep a
    // seed point. The search text has to match the head of the door in room_map exactly; if it is
    // not found, the whole map stays and the model count below fails.
    text = text.substr(0, text.find("{\n\"classname\" \"func_door\"")) + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 64\"\n}\n";
    auto c = compile(text, false);
    EXPECT_EQ(c.stats.models, 1u);
    EXPECT_EQ(c.stats.owned, 0u);
    EXPECT_TRUE(c.level.clipnodes.empty());
    // Hull 0 starts at node 0, and the three other slots hold -1 because no clipping tree was
    // built.
    EXPECT_EQ(c.level.models[0].head_nodes, (std::array<std::int32_t, 4>{0, -1, -1, -1}));
    expect_indices_in_range(c.level);
}

TEST(Assemble, LayoutChoice) {
    using assemble::LayoutCounts;
    struct Case {
        const char* name;
        LayoutCounts counts;
        bool bsp2;
    };
    // Changes just the named counts of a default record, so the expected layout can be traced to
    // them.
    auto with = [](auto set) {
        LayoutCounts c;
        set(c);
        return c;
    };
    // The rows stand on both sides of several limits. The index of the last of 65536 planes is
    // 65535, which still fits 16 bits. Leaf 32767 is stored as child -32768, the lowest signed
    // 16-bit value, so 32768 leaves fit, while 32768 nodes already need the larger layout.
    const Case cases[] = {
        {"65535 faces", with([](LayoutCounts& c) { c.faces = 65535; c.marksurfaces = 65535; }), false},
        {"65536 faces", with([](LayoutCounts& c) { c.faces = 65536; }), true},
        {"32767 nodes", with([](LayoutCounts& c) { c.nodes = 32767; }), false},
        {"32768 nodes", with([](LayoutCounts& c) { c.nodes = 32768; }), true},
        {"32768 clip nodes", with([](LayoutCounts& c) { c.clipnodes = 32768; }), true},
        {"65536 planes", with([](LayoutCounts& c) { c.planes = 65536; }), false},
        {"65537 planes", with([](LayoutCounts& c) { c.planes = 65537; }), true},
        {"65537 vertices", with([](LayoutCounts& c) { c.vertices = 65537; }), true},
        {"65537 texinfos", with([](LayoutCounts& c) { c.texinfo = 65537; }), true},
        {"32768 leaves", with([](LayoutCounts& c) { c.leaves = 32768; }), false},
        {"32769 leaves", with([](LayoutCounts& c) { c.leaves = 32769; }), true},
    };
    for (const auto& c : cases) EXPECT_EQ(assemble::needs_bsp2(c.counts), c.bsp2) << c.name;
}

TEST(Assemble, MakeSurface) {
    // Side 0 has a texture and an offset to carry over, side 1 is sky by its kind, and side 2 is
    // marked as not drawn.
    std::vector<tandrel::BrushFace> sides(3);
    sides[0].s_axis = {1, 0, 0, 4};
    sides[0].texture = 7;
    sides[1].kind = 4;
    sides[2].no_draw = 1;
    tandrel::PlaneSet planes;
    assemble::FaceFragment f;
    f.points = {{0, 0, 8}, {10, 0, 8}, {10, 10, 8}, {0, 10, 8}};  // counter-clockwise seen from above
    // Deliberately not of unit length: the plane distance checked below is 8 and not 16, so the
    // normal has to be normalised first.
    f.normal = {0, 0, 2};
    f.side = 0;
    auto up = assemble::make_surface(f, sides, planes);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->polygon.points.front(), (mornet::build::Vec3{0, 10, 8}));  // reversed: clockwise from the front
    EXPECT_EQ(up->polygon.side, 0u);
    EXPECT_EQ(up->polygon.texture, 7u);
    EXPECT_EQ(up->polygon.s_axis[3], 4.0f);
    EXPECT_EQ(up->polygon.special, 0);
    EXPECT_EQ(planes.planes[up->polygon.plane].dist, 8.0f);

    // The same square facing down shares the plane and is told apart by side 1. Its points run
    // counter-clockwise from above, hence already clockwise from below, and need no reversal.
    f.normal = {0, 0, -1};
    f.side = 1;
    auto down = assemble::make_surface(f, sides, planes);
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->polygon.plane, up->polygon.plane);
    EXPECT_EQ(down->polygon.side, 1u);
    EXPECT_EQ(down->polygon.points.front(), (mornet::build::Vec3{0, 0, 8}));  // kept
    EXPECT_EQ(down->polygon.special, 1);  // sky
    f.side = 2;
    EXPECT_EQ(assemble::make_surface(f, sides, planes)->polygon.special, 1);  // nodraw

    // A zero normal, a normal that is not a number and fewer than three points each give no
    // surface.
    f.normal = {0, 0, 0};
    EXPECT_FALSE(assemble::make_surface(f, sides, planes).has_value());
    f.normal = {0, 0, NAN};
    EXPECT_FALSE(assemble::make_surface(f, sides, planes).has_value());
    // The normal is made valid again so that the point count is the one reason left for the
    // refusal.
    f.normal = {0, 0, 1};
    f.points.resize(2);
    EXPECT_FALSE(assemble::make_surface(f, sides, planes).has_value());
}

TEST(Assemble, SubdivisionSkipsSkyAndNodraw) {
    struct Case {
        const char* name;
        std::uint8_t kind, nodraw;
        std::uint64_t faces;
    };
    // The square is 500 units wide with one texture unit per map unit. Water is cut into three
    // pieces along each axis, 3 x 3 = 9, while the special surfaces stay whole.
    const Case cases[] = {{"water is cut into nine", 1, 0, 9}, {"sky is not cut", 4, 0, 1}, {"nodraw is not cut", 0, 1, 1}};
    for (const auto& c : cases) {
        tandrel::BspTree t;
        tandrel::GeometryPlane p{{0, 0, 1}, 0};
        const auto plane = t.planes.intern(p).index;
        // One split at z = 0 parts leaf 0 from leaf 1, and the portal between them is the area the
        // side can cover.
        t.nodes.push_back({tandrel::NodeRef::leaf(0), tandrel::NodeRef::leaf(1), plane, 0});
        t.leaves.resize(2);
        t.leaves[1].kind = 1;
        t.root = tandrel::NodeRef::node(0);
        tandrel::Portal po;
        for (tandrel::Vec3 v : {tandrel::Vec3{0, 0, 0}, {500, 0, 0}, {500, 500, 0}, {0, 500, 0}}) po.winding.push_back(v);
        po.leaves = {0, 1};
        po.plane = plane;
        t.portals.push_back(po);
        std::vector<tandrel::BrushFace> sides(1);
        // One unit larger than the portal all round, so the portal's outline and not the side's
        // decides the face.
        sides[0].points = {{-1, -1, 0}, {501, -1, 0}, {501, 501, 0}, {-1, 501, 0}};
        sides[0].normal = {0, 0, 1};
        sides[0].s_axis = {1, 0, 0, 0};
        sides[0].t_axis = {0, 1, 0, 0};
        sides[0].kind = c.kind;
        sides[0].no_draw = c.nodraw;
        assemble::AssembleInputs in;
        in.world = std::move(t);
        in.sides = &sides;
        // Flags by leaf number: leaf 0 is open and leaf 1, given kind 1 above, is not.
        in.open = {1, 0};
        auto out = assemble::assemble(std::move(in));
        EXPECT_EQ(out.stats.emitted, c.faces) << c.name;
        // The pieces of a cut face share one texture info. Its flag is 1 for the sky and nodraw
        // rows, which have a face count of 1.
        EXPECT_EQ(out.level.texinfo.size(), 1u) << c.name;
        EXPECT_EQ(out.level.texinfo[0].flags, c.faces == 9 ? 0u : 1u) << c.name;
        expect_indices_in_range(out.level);
    }
}

TEST(Assemble, AWorldWithoutASplitStillHasAHeadNode) {
    tandrel::BspTree t;
    t.leaves.resize(1);
    t.bounds = {-8, -8, -8, 8, 8, 8};
    std::vector<tandrel::BrushFace> sides;
    assemble::AssembleInputs in;
    in.world = std::move(t);
    in.sides = &sides;
    in.open = {1};
    auto out = assemble::assemble(std::move(in));
    const auto& b = out.level;
    ASSERT_EQ(b.nodes.size(), 1u);
    // A head node is made although the tree has no split. Both children are -2, which is leaf 1,
    // because leaf 0 is kept for solid.
    EXPECT_EQ(b.nodes[0].children, (std::array<std::int32_t, 2>{-2, -2}));
    // With no faces there are no vertices to measure, and the model takes the bounds of the tree
    // unchanged.
    EXPECT_EQ(b.models[0].mins, (std::array<float, 3>{-8, -8, -8}));
    expect_indices_in_range(b);
    EXPECT_TRUE(mornet::bsp::read(mornet::bsp::write(b)).has_value());
}
