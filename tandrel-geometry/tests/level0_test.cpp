// Level-0 tables of a GPU-planned partition: sampling, strides, extents, the tables' shape and
// the first level's counters and dispatch arguments.
#include <gtest/gtest.h>

#include <numeric>

#include <mornet/invariant.hpp>

#include "tandrel-geometry/brush_tables.hpp"
#include "tandrel-geometry/level0.hpp"
#include "tree_fixtures.hpp"

using namespace tandrel;

namespace {

// Checks the host-built tables that a GPU plan starts from; none of it needs a device.
// tree::build_level turns fixture items into a Level0, the score_gpu functions derive counters and
// dispatch arguments from its tables, and check_tables throws when the tables do not fit together.
// The expected numbers can mostly be worked out by hand from the boxes. The index list made here
// serves both as input and as the expected result of sampling.
std::vector<std::uint32_t> iota(std::uint32_t n) {
    std::vector<std::uint32_t> v(n);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

}  // namespace

// Sampling keeps every step-th entry, the step being the count divided by 96 and rounded up. For
// 200 entries that is 3, which keeps 0, 3, 6 and so on up to 198, or 67 in all.
TEST(Level0, CandidateSamplingAndBrushStride) {
    auto kept = tree::sample_candidates(iota(200));
    ASSERT_EQ(kept.size(), 67u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], 3 * i);
    EXPECT_EQ(kept.back(), 198u);
    EXPECT_EQ(tree::sample_candidates(iota(96)), iota(96));
    EXPECT_EQ(tree::sample_candidates(iota(5)), iota(5));
    EXPECT_TRUE(tree::sample_candidates({}).empty());
    EXPECT_EQ(tree::sample_candidates(iota(97)).size(), 49u);  // every second one
    // The brush stride works alike but with 128 as its divisor, and it never falls below 1, not
    // even for an empty list. 128 still gives 1, 129 gives 2 and 257 gives 3.
    EXPECT_EQ(tree::sample_step(0), 1u);
    EXPECT_EQ(tree::sample_step(128), 1u);
    EXPECT_EQ(tree::sample_step(129), 2u);
    EXPECT_EQ(tree::sample_step(257), 3u);
}

TEST(Level0, SectionExtentIsHalfTheDiagonal) {
    // The box measures 2 by 2 by 1, so its diagonal is the root of 9, which is 3. Half of it is
    // 1.5, and a margin of 0.001 comes on top.
    EXPECT_FLOAT_EQ(tree::section_extent({0, 0, 0, 2, 2, 1}), 1.5f + 0.001f);
}

TEST(Level0, PlaneBasis) {
    auto up_z = score_gpu::plane_basis({0, 0, 1});
    // The basis is built from the axis on which the normal is smallest. Here x and y tie at 0 and
    // x wins: n x x = (0, 1, 0) is right, and n x right = (-1, 0, 0) is up.
    EXPECT_EQ(up_z, (Basis{0, 1, 0, -1, 0, 0}));
    // A zero normal has no direction and must give a zero basis, not a division by zero.
    EXPECT_EQ(score_gpu::plane_basis({0, 0, 0}), Basis{});
    // y smallest: right = n x y = (-0.8, 0, 0.6), up = n x right.
    auto b = score_gpu::plane_basis({0.6f, 0.0f, 0.8f});
    EXPECT_FLOAT_EQ(b[0], -0.8f);
    EXPECT_FLOAT_EQ(b[1], 0.0f);
    EXPECT_FLOAT_EQ(b[2], 0.6f);
    EXPECT_FLOAT_EQ(b[4], -1.0f);
}

TEST(Level0, CountersAndArgumentsOfOneRegion) {
    Level0 level = tree::build_level(fixtures::room({0, 0, 0}, {256, 256, 128}), SplitOptions::world());
    const auto& t = level.tables;
    ASSERT_EQ(t.brushes.regions.size(), 1u);
    const std::uint32_t T = static_cast<std::uint32_t>(t.cull.live.size());
    EXPECT_EQ(T, 6u);
    auto counters = score_gpu::level0_counters(t);
    EXPECT_EQ(counters, (std::array<std::uint32_t, 5>{1, 2, 12, 6, 0}));
    auto args = score_gpu::level0_arguments(t);
    // Three words for each of 74 dispatch slots. The first ten are filled for the first level, and
    // the remaining 64 slots, words 30 to 221, stay zero.
    ASSERT_EQ(args.size(), 222u);
    const std::uint32_t expect[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int s = 0; s < 10; ++s) {
        EXPECT_EQ(args[3 * s], expect[s]) << s;
        EXPECT_EQ(args[3 * s + 1], 1u);
        EXPECT_EQ(args[3 * s + 2], 1u);
    }
    for (std::size_t w = 30; w < 222; ++w) EXPECT_EQ(args[w], 0u);
}

// The cull dispatch shrinks to zero workgroups when there is nothing to cull, but the item
// dispatch keeps one. The y count stays at 1 even where x is 0.
TEST(Level0, NoLiveBrushStillHasOneItemGroup) {
    BrushTables t;
    t.brushes.regions.push_back({});
    auto counters = score_gpu::level0_counters(t);
    EXPECT_EQ(counters[2], 1u);
    auto args = score_gpu::level0_arguments(t);
    EXPECT_EQ(args[3 * score_gpu::ARG_ITEMS], 1u);
    EXPECT_EQ(args[3 * score_gpu::ARG_CULL], 0u);
    EXPECT_EQ(args[3 * score_gpu::ARG_CULL + 1], 1u);
}

TEST(Level0, GroupCountsSplitAtTheRowLimit) {
    // The x count stops at 65535 and y is the number of rows, rounded up. The product can exceed
    // what was asked for: 65536 groups become 65535 by 2.
    EXPECT_EQ(score_gpu::split_groups(0), (std::array<std::uint32_t, 3>{0, 1, 1}));
    EXPECT_EQ(score_gpu::split_groups(65535), (std::array<std::uint32_t, 3>{65535, 1, 1}));
    EXPECT_EQ(score_gpu::split_groups(65536), (std::array<std::uint32_t, 3>{65535, 2, 1}));
    EXPECT_EQ(score_gpu::split_groups(200000), (std::array<std::uint32_t, 3>{65535, 4, 1}));
    // Many regions: the one-workgroup-per-region slot goes on in y.
    BrushTables t;
    t.brushes.regions.resize(70000);
    auto args = score_gpu::level0_arguments(t);
    EXPECT_EQ(args[3 * score_gpu::ARG_REGION_WGS], 65535u);
    EXPECT_EQ(args[3 * score_gpu::ARG_REGION_WGS + 1], 2u);
    // 70000 regions in workgroups of 64 make 1093.75, rounded up to 1094.
    EXPECT_EQ(args[3 * score_gpu::ARG_REGIONS], 1094u);
    EXPECT_EQ(args[3 * score_gpu::ARG_LARGE], 1024u);
}

TEST(Level0, TablesOfARoom) {
    auto items = fixtures::room({0, 0, 0}, {256, 256, 128});
    items.push_back(fixtures::box({64, 64, 0}, {96, 96, 64}));
    Level0 level = tree::build_level(items, SplitOptions::world());
    const auto& g = level.tables.brushes;
    const auto& c = level.tables.cull;
    const auto& s = level.tables.state;
    ASSERT_EQ(level.brushes.size(), items.size());
    EXPECT_EQ(g.bounds.size(), items.size());
    EXPECT_EQ(g.planes.size(), level.planes.size());
    EXPECT_EQ(g.plane_basis.size(), g.planes.size());
    // Run tables carry a closing entry, so they are one longer than the number of runs, and run i
    // reaches from start i to start i + 1.
    EXPECT_EQ(g.side_starts.size(), items.size() + 1);
    EXPECT_EQ(g.side_point_starts.size(), g.sides.size() + 1);
    EXPECT_EQ(g.corner_starts, c.point_starts);
    EXPECT_EQ(c.inward_starts.back(), 6 * items.size());
    EXPECT_NO_THROW(score_gpu::check_tables(g, c));

    // The root: all brushes live, every candidate side plane, the host's phase.
    ASSERT_EQ(g.regions.size(), 1u);
    // A region's second entry is its number of live brushes and its third the brush stride, which
    // is 1 for so few brushes.
    EXPECT_EQ(g.regions[0][1], items.size());
    EXPECT_EQ(g.regions[0][2], 1u);
    EXPECT_EQ(g.live, iota(static_cast<std::uint32_t>(items.size())));
    EXPECT_EQ(g.region_phases, std::vector<std::uint32_t>{0});
    EXPECT_EQ(g.candidate_owner.size(), g.candidates.size());
    EXPECT_TRUE(std::is_sorted(g.candidates.begin(), g.candidates.end()));

    // The volume: six facets and the box's eight corners, each once.
    ASSERT_EQ(c.volumes.size(), 1u);
    EXPECT_EQ(c.volumes[0][1], 6u);
    EXPECT_EQ(c.volumes[0][3], 8u);
    EXPECT_EQ(c.vertices.size(), 8u);
    EXPECT_EQ(s.world_bounds.size(), 6u);
    EXPECT_EQ(s.world_boxes.size(), 1u);
    EXPECT_FLOAT_EQ(s.extents[0], tree::section_extent(s.world_boxes[0]));

    // The host chose a plane for the root: six facets to clip, the section in the slots.
    const auto& f = level.tables.facets;
    ASSERT_EQ(f.spans.size(), 1u);
    EXPECT_EQ(f.spans[0][1], 6u);
    // Six facets need seven starts, the last one closing the list.
    EXPECT_EQ(f.starts.size(), 7u);
    EXPECT_EQ(f.section_slots.size(), 32u);
    // The chosen plane must cut the root in a real polygon, and its points lie in the 32 slots of
    // the one region.
    EXPECT_GE(f.section_counts[0], 3u);
    EXPECT_EQ(f.facet_cuts.size(), 6u);
    EXPECT_FALSE(s.ranked_index.empty());
    EXPECT_EQ(s.ranked_spans[0][1], s.ranked_index.size());
}

// A hidden side drops out of the sides to be scored but still bounds its brush, so its plane has
// to stay among the inward planes used for culling.
TEST(Level0, BuriedSideAddsAnInwardPlaneButNoSide) {
    // A box reaching into a larger one: with face marking on, its face inside the other is buried.
    std::vector<PartitionItem> items{fixtures::box({0, 0, 0}, {64, 64, 64}),
                                     fixtures::box({32, -16, -16}, {128, 80, 80})};
    Level0 level = tree::build_level(items, SplitOptions::world());
    const auto& g = level.tables.brushes;
    std::size_t hidden = 0;
    for (const auto& b : level.brushes)
        for (std::size_t k = 0; k < b.sides.size(); ++k) hidden += b.side_visible(k) ? 0 : 1;
    ASSERT_GT(hidden, 0u);
    EXPECT_EQ(g.sides.size(), 12 - hidden);
    EXPECT_EQ(level.tables.cull.inward.size(), 12u);
}

// A large map must keep the bounds that small ones never reach: the candidates stay within 96, and
// the stride grows with the brush count, to at least 40 for 5000 brushes.
TEST(Level0, GeneratedMapOfFiveThousandItemsPassesTheChecks) {
    auto items = fixtures::rooms_with_pillars(20, 19);
    ASSERT_GE(items.size(), 5000u);
    Level0 level = tree::build_level(items, SplitOptions::world());
    EXPECT_NO_THROW(score_gpu::check_tables(level.tables.brushes, level.tables.cull));
    EXPECT_LE(level.tables.brushes.candidates.size(), 96u);
    EXPECT_EQ(level.tables.brushes.regions[0][2], tree::sample_step(level.brushes.size()));
}

TEST(BrushTables, ChecksStopOnBrokenTables) {
    auto items = fixtures::room({0, 0, 0}, {256, 256, 128});
    Level0 level = tree::build_level(items, SplitOptions::world());
    // Breaks one thing in a fresh copy of good tables and expects check_tables to stop with the
    // given text. The copy keeps one edit from reaching the next case.
    auto expect_stop = [&](auto&& edit, const char* text) {
        BrushTables t = level.tables;
        edit(t);
        try {
            score_gpu::check_tables(t.brushes, t.cull);
            ADD_FAILURE() << "no stop for " << text;
        } catch (const mornet::InvariantError& e) {
            // Looks for the text inside the message, so that the right check has to fire and not
            // just any of them.
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    };
    expect_stop([](BrushTables& t) { t.brushes.side_point_starts.pop_back(); }, "must close together");
    expect_stop([](BrushTables& t) { t.brushes.bounds.pop_back(); }, "one side run per brush, closed");
    expect_stop([](BrushTables& t) { t.cull.point_starts.pop_back(); }, "one corner run per brush, closed");
    expect_stop([](BrushTables& t) { t.brushes.corners.pop_back(); }, "the two corner tables have to be the same table");
    expect_stop([](BrushTables& t) { t.brushes.corner_starts[1] += 1; }, "agree brush for brush");
    // After the swap, run 2 begins behind its own end.
    expect_stop([](BrushTables& t) { std::swap(t.brushes.side_point_starts[2], t.brushes.side_point_starts[3]); },
                "face run 2 runs backwards");
    // The extra point lies beyond the last start, so the runs no longer cover the whole list.
    expect_stop([](BrushTables& t) { t.brushes.side_points.push_back(0); }, "must close at the length");
    // No faces at all: no check runs.
    BrushTables t = level.tables;
    // The missing bounds would stop the checks as in the second case above, but with no side
    // points they are not reached.
    t.brushes.side_points.clear();
    t.brushes.bounds.clear();
    EXPECT_NO_THROW(score_gpu::check_tables(t.brushes, t.cull));
}
