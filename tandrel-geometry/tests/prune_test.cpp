#include "tandrel-geometry/prune.hpp"
#include "tandrel-geometry/fill.hpp"
#include "tandrel-geometry/portal.hpp"

#include "portal_rooms.hpp"

#include <gtest/gtest.h>

using namespace tandrel;

namespace {

BspTree with_portals(const rooms::SpecPtr& spec) {
    BspTree tree = rooms::make_tree(spec);
    portal::build_portals(tree);
    return tree;
}

// Along x: void | wall | room | wall | void; leaves are numbered from the high end (void 0,
// wall 1, room 2, wall 3, void 4).
rooms::SpecPtr corridor(std::uint8_t low_wall = 1, std::uint8_t high_void = 0) {
    return rooms::split(0, -48,
                        rooms::split(0, -32,
                                     rooms::split(0, 32,
                                                  rooms::split(0, 48, rooms::leaf(high_void, {1, 2}),
                                                               rooms::leaf(1, {3, 1})),
                                                  rooms::leaf(0)),
                                     rooms::leaf(low_wall, {4})),
                        rooms::leaf(0));
}

std::vector<std::uint8_t> kinds(const BspTree& tree) {
    std::vector<std::uint8_t> k;
    for (const auto& l : tree.leaves) k.push_back(l.kind);
    return k;
}

}  // namespace

TEST(Prune, SealedCorridorCollapsesTheFarWallAndVoid) {
    BspTree tree = with_portals(corridor());
    ASSERT_EQ(tree.portals.size(), 4u);
    const std::uint8_t keep[] = {0, 0, 1, 0, 0};
    PruneStats stats = prune::prune_solid(tree, keep);
    EXPECT_EQ(stats, (PruneStats{1, 1, 1}));

    // Back subtrees first: the low void, the low wall, the room, then the merged far side.
    ASSERT_EQ(tree.nodes.size(), 3u);
    ASSERT_EQ(tree.node_windings.size(), 3u);
    EXPECT_EQ(tree.root, NodeRef::node(0));
    EXPECT_EQ(tree.nodes[0].back, NodeRef::leaf(0));
    EXPECT_EQ(tree.nodes[0].front, NodeRef::node(1));
    EXPECT_EQ(tree.nodes[1].back, NodeRef::leaf(1));
    EXPECT_EQ(tree.nodes[2].back, NodeRef::leaf(2));
    EXPECT_EQ(tree.nodes[2].front, NodeRef::leaf(3));
    EXPECT_EQ(tree.node_windings[2][0].x, 32.0f);
    EXPECT_EQ(kinds(tree), (std::vector<std::uint8_t>{1, 1, 0, 1}));

    const TreeLeaf& merged = tree.leaves[3];
    EXPECT_EQ(merged.brushes, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(merged.mins, (Vec3{32, -64, -64}));
    EXPECT_EQ(merged.maxs, (Vec3{64, 64, 64}));
    EXPECT_EQ(merged.centre, (Vec3{48, 0, 0}));
    EXPECT_EQ(merged.outside, 0);

    ASSERT_EQ(tree.portals.size(), 3u);
    EXPECT_EQ(tree.portals[0].leaves, (std::array<std::uint32_t, 2>{1, 0}));
    EXPECT_EQ(tree.portals[1].leaves, (std::array<std::uint32_t, 2>{2, 1}));
    EXPECT_EQ(tree.portals[2].leaves, (std::array<std::uint32_t, 2>{3, 2}));
    EXPECT_EQ(tree.leaves[1].portals, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(tree.leaves[3].portals, (std::vector<std::uint32_t>{2}));
    rooms::expect_portals_well_formed(tree, false);

    // Groups follow the same walk; the counts of the build stay as they were.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(tree.leaves[i].vis_group, i);
    EXPECT_EQ(tree.vis_groups, 4u);
    EXPECT_EQ(tree.node_count, 4u);
    EXPECT_EQ(tree.leaf_count, 5u);
}

TEST(Prune, NothingKeptCollapsesEverything) {
    for (std::vector<std::uint8_t> keep : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(5, 0)}) {
        BspTree tree = with_portals(corridor());
        PruneStats stats = prune::prune_solid(tree, keep);
        EXPECT_EQ(stats, (PruneStats{4, 4, 4}));
        EXPECT_EQ(tree.root, NodeRef::leaf(0));
        ASSERT_EQ(tree.leaves.size(), 1u);
        EXPECT_TRUE(tree.nodes.empty() && tree.node_windings.empty() && tree.portals.empty());
        EXPECT_EQ(tree.leaves[0].kind, 1);
        EXPECT_EQ(tree.leaves[0].brushes, (std::vector<std::uint32_t>{1, 2, 3, 4}));
        EXPECT_TRUE(tree.leaves[0].portals.empty());
        EXPECT_EQ(tree.vis_groups, 1u);

        // A tree that is one solid leaf prunes to itself.
        const BspTree before = tree;
        EXPECT_EQ(prune::prune_solid(tree, keep), (PruneStats{0, 0, 0}));
        EXPECT_EQ(tree::dump(tree), tree::dump(before));
    }
}

TEST(Prune, SolidLikeLeavesSeenFromKeptSpaceKeepTheirKind) {
    // The low wall is sky and faces the room; the high void is sky but faces only the unkept
    // wall, so it turns solid and merges with it.
    BspTree tree = with_portals(corridor(2, 2));
    const std::uint8_t keep[] = {0, 0, 1, 0, 0};
    PruneStats stats = prune::prune_solid(tree, keep);
    EXPECT_EQ(stats, (PruneStats{1, 1, 1}));
    EXPECT_EQ(kinds(tree), (std::vector<std::uint8_t>{1, 2, 0, 1}));
}

TEST(Prune, AfterALeakOnlyAllSolidSubtreesCollapse) {
    // x < -32: sky above an empty leaf; x > -32: empty beyond 32, a solid leaf from 0 to 32 and
    // a detail-wall leaf from -32 to 0, which faces the empty leaf below the sky.
    auto spec = rooms::split(0, -32,
                             rooms::split(0, 32, rooms::leaf(0), rooms::split(0, 0, rooms::leaf(1), rooms::leaf(6))),
                             rooms::split(1, 0, rooms::leaf(2), rooms::leaf(0)));
    BspTree tree = with_portals(spec);
    FillResult leaked;
    for (const auto& l : tree.leaves) leaked.keep.push_back(solid_like(l.kind) ? 0 : 1);
    const PruneStats stats = prune::prune_solid(tree, leaked.keep);
    EXPECT_EQ(stats.nodes_removed, 0u);
    std::vector<std::uint8_t> k = kinds(tree);
    EXPECT_EQ(std::count(k.begin(), k.end(), 2), 1);
    EXPECT_EQ(std::count(k.begin(), k.end(), 6), 1);

    // With the kind-6 leaf made solid, the pair between 0 and 32 collapses.
    auto solid_pair = rooms::split(0, -32,
                                   rooms::split(0, 32, rooms::leaf(0), rooms::split(0, 0, rooms::leaf(1), rooms::leaf(1))),
                                   rooms::split(1, 0, rooms::leaf(2), rooms::leaf(0)));
    BspTree pair = with_portals(solid_pair);
    std::vector<std::uint8_t> keep;
    for (const auto& l : pair.leaves) keep.push_back(solid_like(l.kind) ? 0 : 1);
    const std::size_t portals = pair.portals.size();
    EXPECT_EQ(prune::prune_solid(pair, keep), (PruneStats{1, 1, 1}));
    EXPECT_EQ(pair.portals.size(), portals - 1);
    k = kinds(pair);
    EXPECT_EQ(std::count(k.begin(), k.end(), 2), 1);
}

TEST(Prune, SealedRoomTurnsTheVoidSolid) {
    BspTree tree = with_portals(rooms::room(false, true));
    const Vec3 entity{0, 10, 0};
    FillResult r = fill::fill(tree, std::span(&entity, 1));
    ASSERT_EQ(r.outcome, FillOutcome::Sealed);
    prune::prune_solid(tree, r.keep);
    std::size_t open = 0;
    for (const auto& l : tree.leaves) open += l.kind == 0 ? 1 : 0;
    EXPECT_EQ(open, 2u);
    rooms::expect_portals_well_formed(tree, false);
}

// Random kinds and keep bytes over a grid: every old leaf's centre lands in a new leaf of the
// kind the rules give it, and the pruned tree's portals still join touching leaves.
TEST(Prune, RandomGridsKeepWhatTheRulesSay) {
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::uint64_t collapsed = 0;
    for (int round = 0; round < 20; ++round) {
        const std::uint8_t palette[] = {0, 0, 1, 1, 1, 2, 6, 3};
        std::vector<std::uint8_t> kinds_by_cell;
        auto spec = rooms::grid(2, [&](Vec3) {
            kinds_by_cell.push_back(palette[next() % 8]);
            return kinds_by_cell.back();
        });
        BspTree tree = with_portals(spec);
        const BspTree before = tree;
        std::vector<std::uint8_t> keep;
        for (const auto& l : tree.leaves) keep.push_back(!solid_like(l.kind) && next() % 3 != 0 ? 1 : 0);
        const PruneStats stats = prune::prune_solid(tree, keep);
        EXPECT_EQ(stats.leaves_removed, before.leaves.size() - tree.leaves.size());
        EXPECT_EQ(stats.portals_dropped, before.portals.size() - tree.portals.size());
        for (std::uint32_t i = 0; i < before.leaves.size(); ++i) {
            const TreeLeaf& old = before.leaves[i];
            bool touches = false;
            for (std::uint32_t q : old.portals) {
                const auto& p = before.portals[q];
                touches |= keep[p.leaves[0] == i ? p.leaves[1] : p.leaves[0]] != 0;
            }
            std::uint8_t want = 1;
            if (keep[i] || (solid_like(old.kind) && touches)) want = old.kind;
            const TreeLeaf& now = tree.leaves.at(rooms::leaf_of(tree, old.centre));
            EXPECT_EQ(now.kind, want) << "round " << round << " leaf " << i;
            if (want != 1) {
                EXPECT_EQ(now.mins, old.mins) << "round " << round << " leaf " << i;
            }
        }
        rooms::expect_portals_well_formed(tree, false);
        // Groups are numbered over the new tree, one per leaf here (no detail splits).
        EXPECT_EQ(tree.vis_groups, tree.leaves.size());
        collapsed += stats.nodes_removed;
    }
    EXPECT_GT(collapsed, 0u);
}
