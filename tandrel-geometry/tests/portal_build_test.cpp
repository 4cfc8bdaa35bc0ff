// Portals, fill, prune and the visibility tree over trees that the host build makes of
// generated rooms with pillars and detail.

#include "tandrel-geometry/fill.hpp"
#include "tandrel-geometry/portal.hpp"
#include "tandrel-geometry/prune.hpp"
#include "tandrel-geometry/vis_tree.hpp"

#include "portal_rooms.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <sstream>

#include "tree_fixtures.hpp"

using namespace tandrel;

namespace {

using tandrel::fixtures::box;

// The entity is the point that the fill starts from, so it has to lie in open space.
struct Room {
    std::vector<PartitionItem> items;
    Vec3 entity;
};

// A room of 512 x 384 x 192 inside walls 16 thick, with `pillars` pillars on a row, a few detail
// blocks and a water pool; with `hole` the x-high wall has a doorway to the void.
Room make_room(int pillars, bool hole) {
    Room room;
    auto& it = room.items;
    // X and Y are half extents and Z is the full height, so the room is centred on the origin with
    // its floor surface at z = 0.
    const float X = 256, Y = 192, Z = 192, T = 16;
    it.push_back(box({-X - T, -Y - T, -T}, {X + T, Y + T, 0}));      // floor
    it.push_back(box({-X - T, -Y - T, Z}, {X + T, Y + T, Z + T}));   // ceiling
    it.push_back(box({-X - T, -Y - T, 0}, {-X, Y + T, Z}));          // x low
    it.push_back(box({-X, -Y - T, 0}, {X, -Y, Z}));                  // y low
    it.push_back(box({-X, Y, 0}, {X, Y + T, Z}));                    // y high
    // The three boxes leave y from -32 to 32 and z from 0 to 96 open, a doorway 64 wide and 96
    // high through the full thickness of the wall.
    if (hole) {
        it.push_back(box({X, -Y - T, 0}, {X + T, -32, Z}));
        it.push_back(box({X, 32, 0}, {X + T, Y + T, Z}));
        it.push_back(box({X, -32, 96}, {X + T, 32, Z}));
    } else {
        it.push_back(box({X, -Y - T, 0}, {X + T, Y + T, Z}));
    }
    for (int i = 0; i < pillars; ++i) {
        // Pillars stand 96 apart: four of them start at x = -192, -96, 0 and 96. A sixth would
        // start at 288, beyond the wall at 256, so five is the most that fit.
        const float x = -192 + 96 * static_cast<float>(i);
        it.push_back(box({x, 40, 0}, {x + 24, 64, Z}));
        // Detail: a crate beside each pillar and a ledge on it.
        it.push_back(box({x + 8, -80, 0}, {x + 40, -48, 32}, 1, 1));
        it.push_back(box({x - 8, 64, 96}, {x + 32, 80, 104}, 1, 1));
    }
    it.push_back(box({-96, -160, 0}, {96, -112, 24}, 3));  // a pool of water
    // The line y = 0 runs between the crates, which end at y = -48, and the pillars, which start
    // at y = 40, so this point is open for any number of pillars.
    room.entity = {-200, 0, 48};
    return room;
}

// compile sets the tree, portals and fill; finish sets the rest and also changes the tree.
struct Compiled {
    BspTree tree;
    portal::PortalTotals portals;
    FillResult fill;
    PruneStats prune;
    BspTree vis;
    FillResult vis_fill;
};

// The order matters: portals are made from the finished tree, and the fill spreads from the entity
// through those portals.
Compiled compile(const Room& room) {
    Compiled c;
    c.tree = tree::build(room.items, SplitOptions::world());
    c.portals = portal::build_portals(c.tree);
    c.fill = fill::fill(c.tree, std::span(&room.entity, 1));
    return c;
}

// Call this once, after compile. The keep flags are indexed by the leaf numbers from before
// pruning, and pruning removes leaves, so afterwards the flags no longer match c.tree. The
// visibility tree is taken from the pruned tree and needs portals of its own before it can be
// filled.
void finish(Compiled& c, const Room& room) {
    c.prune = prune::prune_solid(c.tree, c.fill.keep);
    c.vis = tree::vis_tree(c.tree);
    portal::build_portals(c.vis);
    c.vis_fill = fill::fill(c.vis, std::span(&room.entity, 1));
}

// Printing the bit pattern as an integer (1.0f gives 1065353216) makes a difference in the last
// place, or in the sign of a zero, show up in the text.
std::string bits(float v) { return std::to_string(std::bit_cast<std::uint32_t>(v)); }
std::string bits(Vec3 v) { return bits(v.x) + "," + bits(v.y) + "," + bits(v.z); }

// Everything the stages make, in exact bits.
std::string dump(const BspTree& t) {
    std::ostringstream out;
    out << "root " << t.root.tag << ":" << t.root.index << "\n";
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const TreeNode& n = t.nodes[i];
        // Children are written as tag and index, so two trees of the same shape but with different
        // numbering give different dumps.
        out << "node " << i << " " << n.front.tag << ":" << n.front.index << " " << n.back.tag << ":" << n.back.index
            << " p" << n.plane << " d" << int(n.detail) << " w";
        for (Vec3 p : t.node_windings.at(i)) out << " " << bits(p);
        out << "\n";
    }
    for (std::size_t i = 0; i < t.leaves.size(); ++i) {
        const TreeLeaf& l = t.leaves[i];
        out << "leaf " << i << " k" << int(l.kind) << " o" << int(l.outside) << " g" << l.vis_group << " c"
            << bits(l.centre) << " " << bits(l.mins) << " " << bits(l.maxs) << " b";
        for (auto b : l.brushes) out << " " << b;
        out << " p";
        for (auto p : l.portals) out << " " << p;
        out << "\n";
    }
    for (std::size_t i = 0; i < t.portals.size(); ++i) {
        const Portal& p = t.portals[i];
        out << "portal " << i << " " << p.leaves[0] << " " << p.leaves[1] << " p" << p.plane;
        for (Vec3 v : p.winding) out << " " << bits(v);
        out << "\n";
    }
    return out.str();
}

std::string dump(const FillResult& f) {
    std::ostringstream out;
    out << "outcome " << int(f.outcome) << " kept " << f.kept << " keep";
    // One digit per leaf, in leaf order.
    for (auto k : f.keep) out << int(k);
    for (Vec3 p : f.leak_path) out << " " << bits(p);
    for (auto q : f.leak_portals) out << " q" << q;
    return out.str();
}

// Meant for use after finish, so the first tree in the text is the pruned one.
std::string dump(const Compiled& c) {
    return dump(c.tree) + dump(c.fill) + "\nprune " + std::to_string(c.prune.nodes_removed) + " " +
           std::to_string(c.prune.leaves_removed) + " " + std::to_string(c.prune.portals_dropped) + "\n" +
           dump(c.vis) + dump(c.vis_fill);
}

}  // namespace

TEST(PortalBuild, PortalsOfBuiltRoomsAreWellFormed) {
    for (int pillars : {0, 1, 4}) {
        for (bool hole : {false, true}) {
            Room room = make_room(pillars, hole);
            Compiled c = compile(room);
            ASSERT_GT(c.tree.nodes.size(), 0u);
            // The total that build_portals reports must agree with the list it left in the tree.
            EXPECT_EQ(c.portals.count, c.tree.portals.size());
            SCOPED_TRACE(testing::Message() << pillars << " pillars, hole " << hole);
            rooms::expect_portals_well_formed(c.tree);
        }
    }
}

TEST(PortalBuild, SealedRoomFillsSealedAndHoleLeaks) {
    for (int pillars : {0, 4}) {
        {
            Room room = make_room(pillars, false);
            Compiled c = compile(room);
            EXPECT_EQ(c.fill.outcome, FillOutcome::Sealed) << pillars;
            EXPECT_FALSE(c.fill.leak.has_value());
            // No outside leaf is kept, and the entity's leaf is.
            for (std::size_t l = 0; l < c.tree.leaves.size(); ++l) {
                if (c.tree.leaves[l].outside) {
                    EXPECT_EQ(c.fill.keep[l], 0) << l;
                }
            }
            // The keep flags have one entry per leaf, so the leaf found by descending to the
            // entity's point indexes them directly.
            EXPECT_EQ(c.fill.keep[fill::leaf_at(c.tree, room.entity)], 1);
            // Strictly less: a sealed fill must leave at least one open leaf unreached.
            EXPECT_LT(c.fill.kept, c.fill.open_leaves);
        }
        {
            Room room = make_room(pillars, true);
            Compiled c = compile(room);
            ASSERT_EQ(c.fill.outcome, FillOutcome::Leaked) << pillars;
            ASSERT_TRUE(c.fill.leak.has_value());
            EXPECT_TRUE(c.tree.leaves.at(c.fill.leak->leaf).outside);
            const std::uint32_t seed = fill::leaf_at(c.tree, room.entity);
            // The shortest path has two points, the centre of the entity's leaf and the leak
            // point.
            ASSERT_GE(c.fill.leak_path.size(), 2u);
            EXPECT_EQ(c.fill.leak_path.front(), c.tree.leaves[seed].centre);
            EXPECT_EQ(c.fill.leak_path.back(), c.fill.leak->point);
            // Each portal crossed adds one point after the starting centre, so a leak through
            // three portals has four points. The last portal crossed is the one that enters the
            // outside leaf.
            EXPECT_EQ(c.fill.leak_portals.size() + 1, c.fill.leak_path.size());
            EXPECT_EQ(c.fill.entry_portal, c.fill.leak_portals.back());
            // The path walks through portals between open leaves.
            for (std::uint32_t q : c.fill.leak_portals) {
                for (std::uint32_t l : c.tree.portals.at(q).leaves) EXPECT_FALSE(solid_like(c.tree.leaves[l].kind));
            }
        }
    }
}

TEST(PortalBuild, PruneAndVisTreeNumberAsTheWalk) {
    Room room = make_room(4, false);
    Compiled c = compile(room);
    // The sizes are taken before finish, because pruning shrinks both lists in place and the
    // counts it reports are checked against the difference.
    const std::size_t nodes = c.tree.nodes.size(), leaves = c.tree.leaves.size();
    finish(c, room);
    EXPECT_EQ(c.prune.nodes_removed, nodes - c.tree.nodes.size());
    EXPECT_EQ(c.prune.leaves_removed, leaves - c.tree.leaves.size());
    EXPECT_GT(c.prune.nodes_removed, 0u);
    // Portals are in node order only in a tree as the build leaves it, so that check is turned off
    // after pruning.
    rooms::expect_portals_well_formed(c.tree, false);
    // Only the kept leaves stay open.
    for (const TreeLeaf& l : c.tree.leaves) {
        // Since the room is sealed, no outside leaf was kept, so each one still in the tree must
        // now count as solid.
        if (l.outside) {
            EXPECT_TRUE(solid_like(l.kind));
        }
    }
    // Each leaf lies in the visibility leaf of its group.
    ASSERT_EQ(c.vis.leaves.size(), c.tree.vis_groups);
    for (const TreeLeaf& l : c.tree.leaves) {
        ASSERT_LT(l.vis_group, c.vis.leaves.size());
        if (!solid_like(l.kind)) {
            // Descending the visibility tree to the centre of an open leaf must end at the leaf
            // whose number is its group. Solid leaves are left out of this check.
            EXPECT_EQ(fill::leaf_at(c.vis, l.centre), l.vis_group);
        }
    }
    // The visibility tree has fewer leaves (detail removed), its own portals, and seals too.
    EXPECT_LT(c.vis.leaves.size(), c.tree.leaves.size());
    rooms::expect_portals_well_formed(c.vis, false);
    EXPECT_EQ(c.vis_fill.outcome, FillOutcome::Sealed);
}

TEST(PortalBuild, SameForOneAndManyWorkersAndBetweenBuilds) {
    for (bool hole : {false, true}) {
        Room room = make_room(4, hole);
        auto run = [&](std::size_t workers) {
            // The limit lasts as long as this object, so it covers both compile and finish and
            // ends when the lambda returns.
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
            Compiled c = compile(room);
            finish(c, room);
            return dump(c);
        };
        // The run with one worker is the reference. The run with eight is made twice, since a
        // result that depends on scheduling may match once by chance.
        const std::string one = run(1);
        EXPECT_EQ(one, run(8)) << hole;
        EXPECT_EQ(one, run(8)) << hole;
    }
}

TEST(PortalBuild, CollisionHullsSealAndLeakByTheirSize) {
    // The doorway is 64 wide and 96 high: the player fits through it, the large hull does not.
    struct Case {
        const char* name;
        HullBox hull;
        bool hole;
        FillOutcome outcome;
    };
    // The same doorway gives different results because the solids are grown by the hull before the
    // tree is built, which narrows the opening. A hull that does not fit closes it, and the room
    // then seals.
    const Case cases[] = {
        {"player, sealed", PLAYER_HULL, false, FillOutcome::Sealed},
        {"player, doorway", PLAYER_HULL, true, FillOutcome::Leaked},
        {"large, sealed", LARGE_HULL, false, FillOutcome::Sealed},
        {"large, doorway", LARGE_HULL, true, FillOutcome::Sealed},
    };
    for (const Case& c : cases) {
        Room room = make_room(4, c.hole);
        std::vector<PartitionItem> solid;
        // The item is copied, so clearing its detail flag and moving it away leave the room
        // unchanged.
        for (PartitionItem item : room.items) {
            // Only items of kind 1 block a hull, so the pool is dropped. With the detail flag
            // cleared, crates and ledges are built like the walls.
            if (item.kind != 1) continue;
            item.detail = 0;
            solid.push_back(std::move(item));
        }
        BspTree tree = tree::build(geometry::expand_brushes(solid, c.hull), SplitOptions::hull());
        portal::build_portals(tree);
        rooms::expect_portals_well_formed(tree);
        // The entity is still a single point here, because the hull's size is already in the grown
        // solids.
        FillResult f = fill::fill(tree, std::span(&room.entity, 1));
        EXPECT_EQ(f.outcome, c.outcome) << c.name;
        // Pruning must leave the portals well formed for hull trees too, whether the fill sealed
        // or leaked.
        prune::prune_solid(tree, f.keep);
        rooms::expect_portals_well_formed(tree, false);
    }
}
