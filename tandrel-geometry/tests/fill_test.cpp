/*
 * Floods small room trees from entity points and checks which leaves are kept, whether the flood
 * gets outside and by which path. The trees are built from hand-written layouts and get their
 * portals before filling, since the flood moves through portals between open leaves. Results are
 * compared with leaves looked up by position and, for random grids, with a separate flood written
 * in the test. When no seed is usable or the flood leaks, the open leaves are all kept; a sealed
 * result keeps just what was reached.
 */
#include "tandrel-geometry/fill.hpp"
#include "tandrel-geometry/portal.hpp"

#include "portal_rooms.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tandrel;

namespace {

// With halves set, the room's inside is split into two leaves at y = 0, which lets a test see the
// flood cross a portal.
BspTree room_with_portals(bool hole, bool halves = false) {
    BspTree tree = rooms::make_tree(rooms::room(hole, halves));
    portal::build_portals(tree);
    return tree;
}

// Has one byte per leaf in leaf order, the same layout as the keep list of a fill result, so the
// two can be compared directly.
std::vector<std::uint8_t> open_bytes(const BspTree& tree) {
    std::vector<std::uint8_t> keep;
    for (const auto& l : tree.leaves) keep.push_back(solid_like(l.kind) ? 0 : 1);
    return keep;
}

}  // namespace

TEST(Fill, WithoutSeedsEveryOpenLeafIsKept) {
    const BspTree tree = room_with_portals(false);
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        FillOutcome outcome;
    };
    const Case cases[] = {
        {"no points", {}, FillOutcome::NoPoints},
        {"points in walls", {{40, 0, 0}, {0, -40, 0}}, FillOutcome::NoSeed},
    };
    for (const Case& c : cases) {
        // Having no points and having points that all lie in walls are told apart by the outcome,
        // but both leave the tree untouched.
        FillResult r = fill::fill(tree, c.points);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.keep, open_bytes(tree)) << c.name;
        EXPECT_EQ(r.kept, r.open_leaves) << c.name;
        EXPECT_FALSE(r.leak.has_value()) << c.name;
        EXPECT_TRUE(r.leak_path.empty() && r.leak_portals.empty() && !r.entry_portal) << c.name;
    }
}

TEST(Fill, SealedRoomKeepsOnlyTheRoom) {
    const BspTree tree = room_with_portals(false, true);
    const Vec3 points[] = {{0, 10, 0}, {0, 11, 0}};  // twice in one leaf
    FillResult r = fill::fill(tree, points);
    EXPECT_EQ(r.outcome, FillOutcome::Sealed);
    EXPECT_FALSE(r.leak.has_value());
    const std::uint32_t a = rooms::leaf_of(tree, {0, 10, 0}), b = rooms::leaf_of(tree, {0, -10, 0});
    for (std::uint32_t l = 0; l < tree.leaves.size(); ++l) {
        // The seeds lie in leaf a alone, so b is kept because the flood reached it. Open leaves
        // outside the walls are dropped.
        EXPECT_EQ(r.keep[l], (l == a || l == b) ? 1 : 0) << l;
    }
    // The second seed in the same leaf must not be counted again.
    EXPECT_EQ(r.kept, 2u);
    EXPECT_EQ(r.solid_leaves, 6u);
    EXPECT_EQ(r.open_leaves, tree.leaves.size() - 6);
    EXPECT_TRUE(r.leak_path.empty());
}

TEST(Fill, HoleLeaksFromTheEntityLeaf) {
    const BspTree tree = room_with_portals(true);
    const Vec3 entity{0, 0, 0};
    FillResult r = fill::fill(tree, std::span(&entity, 1));
    ASSERT_EQ(r.outcome, FillOutcome::Leaked);
    ASSERT_TRUE(r.leak.has_value());
    const std::uint32_t seed = rooms::leaf_of(tree, entity);
    const std::uint32_t gap = rooms::leaf_of(tree, {40, 0, 0});
    // The flood goes room, then the gap; the gap pushes its open neighbours in portal order,
    // the void below z = -48 last, and that is the first outside leaf popped.
    const std::uint32_t beyond = rooms::leaf_of(tree, {40, 0, -56});
    EXPECT_EQ(r.leak->leaf, beyond);
    EXPECT_EQ(r.leak->point, tree.leaves[beyond].centre);
    EXPECT_TRUE(tree.leaves[r.leak->leaf].outside);
    // The path lists leaf centres from the seed to the outside leaf: room, gap, void. Three leaves
    // are joined by two portals.
    ASSERT_EQ(r.leak_path.size(), 3u);
    EXPECT_EQ(r.leak_path.front(), tree.leaves[seed].centre);
    EXPECT_EQ(r.leak_path[1], tree.leaves[gap].centre);
    EXPECT_EQ(r.leak_path.back(), r.leak->point);
    ASSERT_EQ(r.leak_portals.size(), 2u);
    // Consecutive path leaves are joined by the listed portals.
    const std::uint32_t path_leaves[] = {seed, gap, beyond};
    for (std::size_t i = 0; i < 2; ++i) {
        // Takes a copy, because sorting must not touch the tree. Sorting both pairs makes the test
        // independent of which side of the portal comes first.
        auto ls = tree.portals.at(r.leak_portals[i]).leaves;
        std::sort(ls.begin(), ls.end());
        std::array<std::uint32_t, 2> want{path_leaves[i], path_leaves[i + 1]};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ls, want) << i;
    }
    // The entry portal is the one crossed last, where the path steps into the outside leaf.
    EXPECT_EQ(r.entry_portal, r.leak_portals.back());
    // A leak removes nothing, so the result equals that of a fill without seeds.
    EXPECT_EQ(r.keep, open_bytes(tree));
    EXPECT_EQ(r.kept, r.open_leaves);
}

TEST(Fill, EntityInAnOutsideLeafLeaksThere) {
    const BspTree tree = room_with_portals(false);
    const Vec3 points[] = {{0, 0, 0}, {56, 0, 0}};
    FillResult r = fill::fill(tree, points);
    ASSERT_EQ(r.outcome, FillOutcome::Leaked);
    // The last seed pushed is expanded first.
    EXPECT_EQ(r.leak->leaf, rooms::leaf_of(tree, {56, 0, 0}));
    // The seed itself lies outside, so the path is that one leaf and no portal was crossed.
    EXPECT_EQ(r.leak_path.size(), 1u);
    EXPECT_TRUE(r.leak_portals.empty());
    EXPECT_FALSE(r.entry_portal.has_value());
}

TEST(Fill, PointOnAPlaneGoesFront) {
    const BspTree tree = rooms::make_tree(rooms::split(0, 0, rooms::leaf(0), rooms::leaf(0)));
    EXPECT_EQ(fill::leaf_at(tree, {0, 5, 5}), tree.nodes[0].front.index);
    EXPECT_EQ(fill::leaf_at(tree, {-0.001f, 5, 5}), tree.nodes[0].back.index);
    // Comparisons with NaN are false, so such a point fails the front test and ends at the back
    // instead of in no leaf.
    EXPECT_EQ(fill::leaf_at(tree, {std::nanf(""), 5, 5}), tree.nodes[0].back.index);
}

TEST(Fill, OpenPortalsJoinTwoOpenLeaves) {
    // Row along x: empty | solid | empty | sky | water.
    BspTree tree = rooms::make_tree(rooms::row({-32, -16, 16, 32}, {0, 1, 0, 2, 3}));
    portal::build_portals(tree);
    // Four planes cut the row into five leaves, and neighbours get a portal even where one of them
    // is solid.
    ASSERT_EQ(tree.portals.size(), 4u);
    FillResult r = fill::fill(tree, {});
    // Solid separates the two empty leaves, and the portals next to sky do not count either. With
    // the solid made empty, the three empty leaves in a row give two.
    EXPECT_EQ(r.open_portals, 0u);
    BspTree open = rooms::make_tree(rooms::row({-32, -16, 16, 32}, {0, 0, 0, 2, 3}));
    portal::build_portals(open);
    EXPECT_EQ(fill::fill(open, {}).open_portals, 2u);
}

// Over random grids with no outside leaf the flood keeps exactly the open leaves connected to a
// seed; with the outside flags back, it leaks exactly when such a leaf touches the box.
TEST(Fill, RandomGridsKeepTheSeedsComponent) {
    // A fixed start value gives the same grids on each run, so a failing round can be repeated.
    std::uint32_t state = 777;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of this kind of generator repeat quickly; the lowest would simply
        // alternate, and the grid choice below takes the result modulo 2.
        return state >> 8;
    };
    for (int round = 0; round < 20; ++round) {
        BspTree tree = rooms::make_tree(rooms::grid(2, [&](Vec3) -> std::uint8_t { return next() % 2 ? 0 : 1; }));
        portal::build_portals(tree);
        const std::vector<std::uint8_t> outside = [&] {
            std::vector<std::uint8_t> o;
            for (auto& l : tree.leaves) o.push_back(l.outside);
            return o;
        }();
        // The flags are saved above and cleared here so that no leaf can count as a leak and the
        // first fill must end sealed or without a seed.
        for (auto& l : tree.leaves) l.outside = 0;
        const Vec3 points[] = {{-40, -40, -40}, {40, 40, 40}, {8, -8, 8}};

        // Reference: leaves reached from the seeds through open leaves.
        std::vector<std::uint8_t> reach(tree.leaves.size(), 0);
        std::vector<std::uint32_t> todo;
        for (Vec3 p : points) {
            const std::uint32_t l = rooms::leaf_of(tree, p);
            if (!solid_like(tree.leaves[l].kind) && !reach[l]) {
                reach[l] = 1;
                todo.push_back(l);
            }
        }
        bool reaches_box = false;
        // The list grows while it is walked, so it is indexed; an iterator could become invalid on
        // push_back. Marking a leaf when it is pushed keeps it from entering twice, which is why
        // the list's size is later the expected kept count.
        for (std::size_t i = 0; i < todo.size(); ++i) {
            const std::uint32_t l = todo[i];
            reaches_box |= outside[l] != 0;
            for (std::uint32_t q : tree.leaves[l].portals) {
                const auto& p = tree.portals[q];
                // A portal joins two leaves, so the one that is not l is the neighbour.
                const std::uint32_t o = p.leaves[0] == l ? p.leaves[1] : p.leaves[0];
                if (!solid_like(tree.leaves[o].kind) && !reach[o]) {
                    reach[o] = 1;
                    todo.push_back(o);
                }
            }
        }

        FillResult sealed = fill::fill(tree, points);
        if (todo.empty()) {
            // All three points fell into solid leaves, so there is no component to compare in this
            // round.
            EXPECT_EQ(sealed.outcome, FillOutcome::NoSeed) << round;
            continue;
        }
        EXPECT_EQ(sealed.outcome, FillOutcome::Sealed) << round;
        EXPECT_EQ(sealed.keep, reach) << round;
        EXPECT_EQ(sealed.kept, todo.size()) << round;

        // Puts the saved flags back on the same tree; the same flood must now leak exactly when
        // the reference reached a flagged leaf.
        for (std::size_t i = 0; i < tree.leaves.size(); ++i) tree.leaves[i].outside = outside[i];
        FillResult open = fill::fill(tree, points);
        EXPECT_EQ(open.outcome == FillOutcome::Leaked, reaches_box) << round;
        if (open.leak) {
            // Which outside leaf is found first depends on the flood order, so the test asks just
            // that it is reachable and that the path has one leaf more than portals.
            EXPECT_TRUE(reach[open.leak->leaf]) << round;
            EXPECT_EQ(open.leak_portals.size() + 1, open.leak_path.size()) << round;
        }
    }
}
