#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <tandrel-geometry/split.hpp>

#include "tree_fixtures.hpp"

namespace tandrel {
namespace {

using fixtures::box;

// A build context over prepared records, with the outer box as the root region.
struct World {
    PlaneSet planes;
    std::vector<BrushRecord> brushes;
    std::vector<RegionSide> root;
    BuildContext ctx;
    std::vector<std::uint32_t> all;

    explicit World(const std::vector<PartitionItem>& items, bool hide = false) {
        brushes = tree::prepare_brushes(items, planes, hide);
        auto region = tree::root_region(brushes, planes, SplitOptions::world());
        root = region.sides;
        ctx = region.ctx;
        for (std::uint32_t i = 0; i < brushes.size(); ++i) all.push_back(i);
    }
};

TEST(SplitChoice, NoCandidates) {
    World w({box({0, 0, 0}, {8, 8, 8}, 1, 1)});
    EXPECT_FALSE(tree::choose_split(w.ctx, w.root, {}, false));
    EXPECT_FALSE(tree::choose_split(w.ctx, w.root, w.all, false));  // only detail, structural pass
    EXPECT_TRUE(tree::choose_split(w.ctx, w.root, w.all, true));
    EXPECT_FALSE(tree::choose_split(w.ctx, {}, w.all, true));       // no sides: empty box
}

TEST(SplitChoice, EqualScoresRankByLowerPlane) {
    World w({box({0, 0, 0}, {8, 8, 8})});
    auto ranked = tree::ranked_splits(w.ctx, w.root, w.all, false);
    ASSERT_EQ(ranked.size(), 6u);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        EXPECT_EQ(ranked[i].plane, i);
        EXPECT_EQ(ranked[i].score, 5 + 5 - 1);  // facing, axial, one brush in front
    }
    auto chosen = tree::choose_split(w.ctx, w.root, w.all, false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->plane, 0u);
    EXPECT_GE(chosen->section.size(), 4u);
}

TEST(SplitChoice, CandidateOnRegionSurfaceIsNeverRanked) {
    World w({box({0, 0, 0}, {8, 8, 8})});
    std::vector<RegionSide> sides = w.root;
    // A region side on the brush's x low plane, facing the other way.
    RegionSide cut;
    cut.plane = {{-1, 0, 0}, 0};
    cut.winding = *tree::split_section(cut.plane, w.ctx, w.root);
    sides.push_back(cut);
    for (const auto& s : tree::ranked_splits(w.ctx, sides, w.all, false)) EXPECT_NE(s.plane, 0u);
}

TEST(SplitChoice, BuriedSidesEarnNothing) {
    World w({box({0, 0, 0}, {8, 8, 8})});
    w.brushes[0].side_flags.assign(6, 0);
    EXPECT_FALSE(tree::choose_split(w.ctx, w.root, w.all, false));  // no face test passes
    w.brushes[0].side_flags = {1};  // a short list: sides past its end are visible
    auto ranked = tree::ranked_splits(w.ctx, w.root, w.all, false);
    ASSERT_EQ(ranked.size(), 6u);
    EXPECT_EQ(ranked[0].plane, 0u);
}

TEST(SplitChoice, CountRuleSamplesEverySecondOfTwoHundredBrushes) {
    std::vector<PartitionItem> items;
    for (int i = 0; i < 200; ++i) {
        float x = (i % 2 == 0) ? -100.0f - i : 100.0f + i;  // even ones behind x = 0, odd ones in front
        items.push_back(box({x, 0, 0}, {x + 0.5f, 8, 8}));
    }
    World w(items);
    const GeometryPlane x0{{1, 0, 0}, 0};
    // Only the even brushes are counted: 100 behind, none in front.
    EXPECT_EQ(tree::count_score(w.ctx, x0, 0xFFFFFFFFu, w.all, {}), 5 - 100);
    std::vector<std::uint32_t> first(w.all.begin(), w.all.begin() + 128);
    EXPECT_EQ(tree::count_score(w.ctx, x0, 0xFFFFFFFFu, first, {}), 5);
}

TEST(SplitChoice, NinetySevenCandidatesScoreEverySecond) {
    // A 95-sided prism: 95 side planes, a floor and a roof give 97 distinct planes.
    PartitionItem prism;
    prism.kind = 1;
    for (int i = 0; i < 95; ++i) {
        float a = 6.2831853f * float(i) / 95.0f;
        prism.planes.push_back({{-std::cos(a), -std::sin(a), 0}, -256});
    }
    prism.planes.push_back({{0, 0, 1}, 0});
    prism.planes.push_back({{0, 0, -1}, -64});
    World w({prism});
    ASSERT_EQ(w.planes.size(), 97u);
    auto ranked = tree::ranked_splits(w.ctx, w.root, w.all, false);
    std::set<std::uint32_t> scored;
    for (const auto& s : ranked) scored.insert(s.plane);
    std::set<std::uint32_t> want;
    for (std::uint32_t i = 0; i <= 96; i += 2) want.insert(i);
    EXPECT_EQ(scored, want);
}

TEST(SplitChoice, FaceOutsideTheRegionDoesNotCarry) {
    // A box with a chamfered edge at its low x end; the region is the part of space at x >= 100,
    // which the chamfer plane crosses but the chamfer face (x 50..70) never reaches.
    PartitionItem b = box({50, 0, 0}, {150, 64, 64});
    float inv = 1.0f / std::sqrt(2.0f);
    b.planes.push_back({{inv, 0, -inv}, inv * 50 - inv * 44});  // x - z >= 6: cuts the top edge at x < 70
    World w({b});
    std::vector<RegionSide> sides = w.root;
    RegionSide cut;
    cut.plane = {{1, 0, 0}, 100};
    cut.winding = *tree::split_section(cut.plane, w.ctx, w.root);
    for (auto& s : sides) {
        auto pieces = winding::split(s.winding, cut.plane);
        if (pieces.front) s.winding = *pieces.front;
    }
    sides.push_back(cut);
    const std::uint32_t chamfer = w.brushes[0].sides[6].plane;
    EXPECT_TRUE(tree::split_carries_face(w.ctx, w.root, w.all, chamfer, false));
    EXPECT_FALSE(tree::split_carries_face(w.ctx, sides, w.all, chamfer, false));
    EXPECT_TRUE(tree::split_carries_face(w.ctx, sides, w.all, w.brushes[0].sides[1].plane, false));
    for (const auto& s : tree::ranked_splits(w.ctx, sides, w.all, false)) EXPECT_NE(s.plane, chamfer);
    EXPECT_FALSE(tree::split_carries_face(w.ctx, sides, {}, chamfer, false));
}

TEST(SplitChoice, CutsAndSlivers) {
    World w({box({0, 0, 0}, {64, 64, 64}), box({100, 0, 0}, {164, 64, 64})});
    std::vector<std::uint32_t> one{0};
    // x = 32 cuts the four side faces' corner lists of brush 0 (faces hold neighbours' corners too).
    int cut = tree::count_score(w.ctx, {{1, 0, 0}, 32}, 0xFFFFFFFFu, one, {});
    EXPECT_EQ(cut, 5 - 4 * 2);
    // x = 63.5 also shaves a sliver off it.
    int sliver = tree::count_score(w.ctx, {{1, 0, 0}, 63.5f}, 0xFFFFFFFFu, one, {});
    EXPECT_EQ(sliver, 5 - 4 * 2 - 1000);
    // Corners within 0.1 of the plane make no cut (but a sliver); equal counts pay no balance.
    int touch = tree::count_score(w.ctx, {{1, 0, 0}, 63.95f}, 0xFFFFFFFFu, one, {});
    EXPECT_EQ(touch, 5 - 1000);
    EXPECT_EQ(tree::count_score(w.ctx, {{1, 0, 0}, 80}, 0xFFFFFFFFu, w.all, {}), 5);
}

TEST(SplitChoice, VolumeRule) {
    // Halving a box exactly: no imbalance, axial bonus.
    EXPECT_EQ(tree::volume_score({{1, 0, 0}, 0}, {-10, -10, -10}, {10, 10, 10}), 2000000);
    EXPECT_EQ(tree::volume_score({{1, 0, 0}, 5}, {-10, -10, -10}, {10, 10, 10}), 2000000 - 500000);
    SplitOptions o;
    o.volume_split_extent = 1.0f;  // every region uses the volume rule
    World w({box({0, 0, 0}, {8, 8, 8})});
    w.ctx.options = o;
    auto ranked = tree::ranked_splits(w.ctx, w.root, w.all, false);
    ASSERT_FALSE(ranked.empty());
    EXPECT_GT(ranked[0].score, 1900000);
}

}  // namespace
}  // namespace tandrel
