/*
 * Builds trees from small sets of brush boxes and checks their shape, leaf contents, counters and
 * repeatability. Whole trees are compared through the text that dump gives, while check_layout
 * walks the links and ties node and leaf numbers to the visiting order. Some tests call the build
 * steps directly, and those must prepare the brushes first because the context only points at the
 * records and planes. plan_of closes the loop: it turns a finished tree into levels of splits,
 * which build_planned must turn back into the same tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <tbb/task_arena.h>

#include <tandrel-geometry/tree.hpp>

#include "tree_fixtures.hpp"

namespace tandrel {
namespace {

using fixtures::box;

// The arena caps how many threads TBB may use for work started inside execute, so the thread count
// needs no build option. execute returns only once the lambda is done, which makes filling out by
// reference sound.
BspTree build_with_threads(const std::vector<PartitionItem>& items, const SplitOptions& o, int threads) {
    tbb::task_arena arena(threads);
    BspTree out;
    arena.execute([&] { out = tree::build(items, o); });
    return out;
}

// Every node and leaf reached from the root exactly once, in pre-order.
void check_layout(const BspTree& t) {
    // A fatal assertion leaves only this helper, so the calling test carries on after a failure
    // here.
    ASSERT_EQ(t.node_windings.size(), t.nodes.size());
    ASSERT_EQ(t.node_count, t.nodes.size());
    ASSERT_EQ(t.leaf_count, t.leaves.size());
    // Each reference popped must carry the next unused number of its sort. A node or leaf reached
    // twice would repeat an old number and fail at once.
    std::uint32_t next_node = 0, next_leaf = 0;
    std::vector<NodeRef> stack{t.root};
    while (!stack.empty()) {
        NodeRef r = stack.back();
        stack.pop_back();
        if (r.is_leaf()) {
            ASSERT_EQ(r.index, next_leaf++);
        } else {
            ASSERT_EQ(r.index, next_node++);
            // The back child is pushed first so that the front child is popped first. If the
            // root's front child is a node with two leaves and its back child is a leaf, the front
            // child is node 1 with leaves 0 and 1, and the back leaf is 2.
            stack.push_back(t.node(r.index).back);
            stack.push_back(t.node(r.index).front);
        }
    }
    // The counters must also reach the array sizes, or some entry is not linked from the root.
    EXPECT_EQ(next_node, t.nodes.size());
    EXPECT_EQ(next_leaf, t.leaves.size());
}

// An empty list, a brush of kind 0 and a brush with only three planes all have to end in the same
// single leaf. Neither of the two unusable items counts as dropped.
TEST(TreeBuild, NoBrushesGiveOneEmptyLeaf) {
    std::vector<PartitionItem> items = {box({0, 0, 0}, {8, 8, 8}, 0), box({0, 0, 0}, {8, 8, 8})};
    items[1].planes.resize(3);
    for (const auto& list : {std::vector<PartitionItem>{}, items}) {
        BspTree t = tree::build(list, SplitOptions::world());
        EXPECT_TRUE(t.nodes.empty());
        ASSERT_EQ(t.leaves.size(), 1u);
        EXPECT_EQ(t.root, NodeRef::leaf(0));
        EXPECT_EQ(t.leaves[0].kind, 0);
        EXPECT_TRUE(t.leaves[0].brushes.empty());
        EXPECT_EQ(t.leaves[0].outside, 1);
        EXPECT_EQ(t.leaves[0].vis_group, 0u);
        EXPECT_EQ(t.vis_groups, 1u);
        EXPECT_EQ(t.dropped_items, 0u);
        EXPECT_EQ(t.unscored, 1u);
        // 9011.2 has no exact float value, hence the comparison with a tolerance.
        EXPECT_NEAR(t.bounds[0], -9011.2f, 0.01f);
        EXPECT_NEAR(t.bounds[5], 9011.2f, 0.01f);
        EXPECT_NEAR(t.leaves[0].mins.x, -9011.2f, 0.01f);
        EXPECT_NEAR(t.leaves[0].centre.y, 0.0f, 0.01f);
        EXPECT_EQ(t.bounds_planes.size(), 6u);
    }
}

TEST(TreeBuild, SingleSolidBrush) {
    BspTree t = tree::build({box({0, 0, 0}, {64, 64, 64})}, SplitOptions::world());
    check_layout(t);
    // Each face of the box makes one node and cuts one outside leaf off. Six faces give six nodes
    // and six outside leaves, and what remains is the seventh leaf, the brush itself.
    EXPECT_EQ(t.nodes.size(), 6u);
    EXPECT_EQ(t.leaves.size(), 7u);
    EXPECT_EQ(t.solid_leaves, 1u);
    EXPECT_EQ(t.solid, 1u);  // the last region lies inside the brush and was not offered to the chooser
    EXPECT_EQ(t.unscored, 6u);
    int solid = 0;
    for (const auto& l : t.leaves) {
        if (l.kind == 1) {
            ++solid;
            EXPECT_EQ(l.mins, (Vec3{0, 0, 0}));
            EXPECT_EQ(l.maxs, (Vec3{64, 64, 64}));
            EXPECT_EQ(l.outside, 0);
        } else {
            EXPECT_EQ(l.outside, 1);
        }
    }
    EXPECT_EQ(solid, 1);
}

// Brushes of the listed kinds fill the same box, and one must decide the leaf's kind. The smaller
// number does not simply win (3 with 5 gives 5), nor the larger (8 with 3 gives 3), nor the place
// in the list (3, 1 takes the last and 4, 3 the first).
TEST(TreeBuild, LeafKindsFollowPriorities) {
    struct Case {
        std::vector<std::uint8_t> kinds;
        std::uint8_t want;
    } cases[] = {{{3, 1}, 1}, {{3, 5}, 5}, {{8}, 8}, {{8, 3}, 3}, {{7, 6}, 6}, {{2, 1}, 1}, {{4, 3}, 4}};
    for (const auto& c : cases) {
        std::vector<PartitionItem> items;
        for (auto k : c.kinds) items.push_back(box({0, 0, 0}, {64, 64, 64}, k));
        PlaneSet planes;
        auto records = tree::prepare_brushes(items, planes, false);
        BuildContext ctx;
        // The context holds plain pointers, so records and planes must outlive it.
        ctx.brushes = &records;
        ctx.planes = &planes;
        // A small region around the centre of the brushes.
        std::vector<PartitionItem> cell = {box({30, 30, 30}, {34, 34, 34})};
        // The cell has a plane set of its own, so the set in the context holds only planes of the
        // brushes under test.
        PlaneSet cell_planes;
        auto cell_records = tree::prepare_brushes(cell, cell_planes, false);
        auto sides = tree::outer_box(cell_records);
        std::vector<std::uint32_t> list;
        for (std::uint32_t i = 0; i < records.size(); ++i) list.push_back(i);
        EXPECT_EQ(tree::make_leaf(ctx, sides, list).kind, c.want);
    }
}

// The front child is leaf 0 and the back child leaf 1, so numbering the back first gives groups
// that run against the leaf numbers. Plain index order would fail here.
TEST(TreeBuild, VisGroupsBackFirstAndDetailAsOne) {
    BspTree t;
    t.nodes = {{NodeRef::leaf(0), NodeRef::leaf(1), 0, 0}};
    t.node_windings.resize(1);
    t.leaves.resize(2);
    t.root = NodeRef::node(0);
    tree::number_vis_groups(t);
    EXPECT_EQ(t.leaves[1].vis_group, 0u);
    EXPECT_EQ(t.leaves[0].vis_group, 1u);
    EXPECT_EQ(t.vis_groups, 2u);
    // Numbering the same tree again must replace the old groups: the front leaf goes from group 1
    // to 0.
    t.nodes[0].detail = 1;
    tree::number_vis_groups(t);
    EXPECT_EQ(t.vis_groups, 1u);
    EXPECT_EQ(t.leaves[0].vis_group, 0u);
    // The tree has one node, so a link to node 7 points outside the list and must throw instead of
    // being followed.
    t.nodes[0].back = NodeRef::node(7);
    EXPECT_THROW(tree::number_vis_groups(t), mornet::InvariantError);
}

TEST(TreeBuild, DetailSplitsMakeDetailSubtrees) {
    auto items = fixtures::rooms_with_pillars(3, 3);
    BspTree t = tree::build(items, SplitOptions::world());
    check_layout(t);
    std::size_t detail_roots = 0;
    // The flag beside each reference tells whether a detail node lies above it on the path from
    // the root.
    std::vector<std::pair<NodeRef, bool>> stack{{t.root, false}};
    while (!stack.empty()) {
        auto [r, under] = stack.back();
        stack.pop_back();
        if (r.is_leaf()) continue;
        const TreeNode& n = t.node(r.index);
        if (under) {
            EXPECT_EQ(n.detail, 1);
        }
        // Only the topmost detail node of a path is examined, since its walk already covers every
        // leaf below.
        if (n.detail && !under) {
            ++detail_roots;
            // One group for the whole subtree.
            std::set<std::uint32_t> groups;
            std::vector<NodeRef> walk{r};
            while (!walk.empty()) {
                NodeRef w = walk.back();
                walk.pop_back();
                if (w.is_leaf()) {
                    groups.insert(t.leaf(w.index).vis_group);
                } else {
                    walk.push_back(t.node(w.index).front);
                    walk.push_back(t.node(w.index).back);
                }
            }
            EXPECT_EQ(groups.size(), 1u);
        }
        stack.push_back({n.front, under || n.detail});
        stack.push_back({n.back, under || n.detail});
    }
    // Without at least one detail root the checks in the loop would pass without testing anything.
    // Such a root has two or more leaves in one group, so there must be fewer groups than leaves.
    EXPECT_GT(detail_roots, 0u);
    EXPECT_LT(t.vis_groups, t.leaf_count);
}

TEST(TreeBuild, DepthCap) {
    SplitOptions o;
    o.max_depth = 3;
    BspTree t = tree::build(fixtures::rooms_with_pillars(2, 2), o);
    check_layout(t);
    EXPECT_EQ(t.depth, 3u);
    EXPECT_GT(t.depth_capped, 0u);
    // Three levels of splits can give at most 2 * 2 * 2 = 8 leaves.
    EXPECT_LE(t.leaf_count, 8u);
    // An empty list never counts as capped.
    o.max_depth = 0;
    EXPECT_EQ(tree::build({}, o).depth_capped, 0u);
    // With no depth allowed the root itself becomes a leaf while a brush is still in it, which
    // counts as one capped leaf.
    EXPECT_EQ(tree::build({box({0, 0, 0}, {8, 8, 8})}, o).depth_capped, 1u);
}

TEST(TreeBuild, SolidSiblingsMergeOnlyInSerialPart) {
    auto items = fixtures::rooms_with_pillars(3, 2);
    SplitOptions forked = SplitOptions::hull();
    SplitOptions serial = SplitOptions::hull();
    // A parallel depth of 0 leaves no forked part, so merging can apply to the whole tree.
    serial.parallel_depth = 0;
    BspTree plain = tree::build(items, SplitOptions::world());
    BspTree f = tree::build(items, forked);
    BspTree s = tree::build(items, serial);
    for (const BspTree* t : {&plain, &f, &s}) check_layout(*t);
    EXPECT_LT(s.leaf_count, plain.leaf_count);
    EXPECT_LE(s.leaf_count, f.leaf_count);
    // A merge turns a node and its two leaves into one leaf, which lowers both counts by one. The
    // two differences must therefore agree.
    EXPECT_EQ(plain.leaf_count - s.leaf_count, plain.node_count - s.node_count);
    // No node of the serial build keeps two solid-like leaves.
    for (const auto& n : s.nodes) {
        bool both = n.front.is_leaf() && n.back.is_leaf() && solid_like(s.leaf(n.front.index).kind) &&
                    solid_like(s.leaf(n.back.index).kind);
        EXPECT_FALSE(both);
    }
    // Without merging the fork depth changes only the statistics, not the tree.
    SplitOptions world_serial = SplitOptions::world();
    world_serial.parallel_depth = 0;
    BspTree ws = tree::build(items, world_serial);
    EXPECT_EQ(ws.leaf_count, plain.leaf_count);
    // These four counters depend on the fork depth, so they are copied over before comparing. What
    // could still differ in the dump is then the tree itself.
    ws.unsplit_leaves = plain.unsplit_leaves;
    ws.unsplit_sides = plain.unsplit_sides;
    ws.unscored = plain.unscored;
    ws.solid = plain.solid;
    EXPECT_EQ(tree::dump(ws), tree::dump(plain));
}

TEST(TreeBuild, StatisticsOnlyAboveForkDepth) {
    auto items = fixtures::rooms_with_pillars(2, 2);
    SplitOptions o;
    o.parallel_depth = 0;
    BspTree t = tree::build(items, o);
    EXPECT_EQ(t.unscored + t.solid + t.unsplit_leaves + t.unsplit_sides, 0u);
    // The same items do give counts under the world options, so the zeros above come from the fork
    // depth and not from the input.
    BspTree full = tree::build(items, SplitOptions::world());
    EXPECT_GT(full.unscored, 0u);
    EXPECT_GT(full.solid, 0u);
}

TEST(TreeBuild, IdenticalForOneAndManyThreadsAndBetweenBuilds) {
    auto items = fixtures::rooms_with_pillars(6, 5);
    auto hull = geometry::expand_brushes(items, PLAYER_HULL);
    // Both option sets are covered, the hull one with brushes expanded as for a real hull build.
    // The second run with eight threads catches results that depend on scheduling.
    for (const auto& [list, options] : {std::pair{items, SplitOptions::world()}, std::pair{hull, SplitOptions::hull()}}) {
        std::string one = tree::dump(build_with_threads(list, options, 1));
        std::string many = tree::dump(build_with_threads(list, options, 8));
        std::string again = tree::dump(build_with_threads(list, options, 8));
        EXPECT_EQ(one, many);
        EXPECT_EQ(many, again);
        // A tiny tree could agree by luck or never fork, so the dump must have a fair size.
        EXPECT_GT(one.size(), 10000u);
    }
}

TEST(TreeBuild, LeafBrushesMapToItemsPastDroppedOnes) {
    // Item 0 is dropped (a corner past the limit); item 1 is the brush the leaf must name.
    std::vector<PartitionItem> items = {box({0, 0, 0}, {20000, 8, 8}), box({0, 0, 0}, {64, 64, 64}),
                                        box({100, 0, 0}, {164, 64, 64}, 3)};
    BspTree t = tree::build(items, SplitOptions::world());
    EXPECT_EQ(t.dropped_items, 1u);
    // Brushes are numbered without the dropped item: brush 0 is item 1 and brush 1 is item 2.
    // Brush 2, asked for at the end, is one past the last and must throw.
    ASSERT_EQ(t.brush_items, (std::vector<std::uint32_t>{1, 2}));
    bool found_solid = false, found_water = false;
    for (const auto& l : t.leaves) {
        if (l.kind == 1) {
            ASSERT_FALSE(l.brushes.empty());
            EXPECT_EQ(t.item_of_brush(l.brushes[0]), 1u);
            found_solid = true;
        }
        if (l.kind == 3) {
            EXPECT_EQ(t.item_of_brush(l.brushes.back()), 2u);
            found_water = true;
        }
    }
    EXPECT_TRUE(found_solid && found_water);
    EXPECT_THROW((void)t.item_of_brush(2), mornet::InvariantError);
}

TEST(TreeBuild, BrushOnTheSplitPlaneGoesFrontOnly) {
    std::vector<PartitionItem> items = {box({8, 0, 0}, {16, 8, 8})};
    PlaneSet planes;
    auto records = tree::prepare_brushes(items, planes, false);
    BuildContext ctx;
    ctx.brushes = &records;
    ctx.planes = &planes;
    auto root = tree::outer_box(records);
    // The plane x = 8 coincides with the low x face of the brush, which only touches the back half
    // and has no volume there.
    GeometryPlane split{{1, 0, 0}, 8};
    Winding section = winding::for_plane(split);
    std::vector<RegionSide> fs, bs;
    tree::split_sides(root, 0, split, section, fs, bs);
    std::vector<std::uint32_t> fb, bb;
    tree::assign_brushes(ctx, {0}, fs, bs, fb, bb);
    EXPECT_EQ(fb, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(bb.empty());
    EXPECT_EQ(fs.back().source, 0u);
    // The last side in the back list is the cut itself, seen with its plane flipped.
    EXPECT_EQ(bs.back().plane, split.flipped());
}

// The plan a GPU partition would have made for a tree: one level per depth.
std::vector<PlanLevel> plan_of(const BspTree& t) {
    std::vector<PlanLevel> levels;
    // A tree that is a single leaf has no splits and gives no levels, the same empty plan that is
    // tried at the end of the next test.
    if (t.root.is_leaf()) return levels;
    std::vector<std::uint32_t> current{t.root.index};
    while (!current.empty()) {
        PlanLevel level;
        std::vector<std::uint32_t> next;
        for (auto n : current) {
            const TreeNode& node = t.node(n);
            RegionSplit s;
            s.plane = static_cast<std::int32_t>(node.plane);
            s.section = t.node_windings[n];
            s.detail = node.detail != 0;
            for (int k = 0; k < 2; ++k) {
                NodeRef c = k == 0 ? node.front : node.back;
                if (c.is_node()) {
                    // A child is named by its place in the next level, so the size is read before
                    // the push. If the first split has two node children and the second has one,
                    // they get 0, 1 and 2. A leaf child leaves its entry at the default.
                    s.children[k] = static_cast<std::uint32_t>(next.size());
                    next.push_back(c.index);
                }
            }
            level.push_back(std::move(s));
        }
        levels.push_back(std::move(level));
        current = std::move(next);
    }
    return levels;
}

TEST(TreeBuild, PlannedBuildFollowsThePlan) {
    auto items = fixtures::rooms_with_pillars(3, 3);
    SplitOptions o = SplitOptions::world();
    BspTree host = tree::build(items, o);
    auto levels = plan_of(host);
    PlaneSet planes;
    // The plan names planes by number, so they must be prepared from the same items as the host
    // tree for those numbers to mean the same planes.
    auto records = tree::prepare_brushes(items, planes, o.mark_faces);
    auto planned = tree::build_planned(items, o, levels, 0, std::move(planes), std::move(records));
    ASSERT_TRUE(planned);
    EXPECT_EQ(tree::dump(*planned), tree::dump(host));

    // A plan with three regions left unsplit is refused as an ordinary error that carries the
    // count, not as an exception.
    auto refused = tree::build_planned(items, o, levels, 3, PlaneSet{}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().unsplit, 3u);
    // A plan naming a plane outside its set is a broken invariant, not a wrong tree.
    auto broken = levels;
    broken[0][0]->plane = 1 << 30;
    PlaneSet p3;
    // The planes and records are moved into each build, so every attempt needs a fresh pair.
    auto r3 = tree::prepare_brushes(items, p3, true);
    EXPECT_THROW((void)tree::build_planned(items, o, broken, 0, std::move(p3), std::move(r3)), mornet::InvariantError);
    // An empty plan makes the root a leaf.
    PlaneSet p2;
    auto r2 = tree::prepare_brushes(items, p2, true);
    auto leaf = tree::build_planned(items, o, {}, 0, std::move(p2), std::move(r2));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->leaf_count, 1u);
}

}  // namespace
}  // namespace tandrel
