// The planner's kernels on the device: the scan, the scoring and section kernels against the
// host's scoring of the same region, escalation, the buried test, wide dispatches, the barriers
// between dependent dispatches, and the slots' upload and growth rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "gpu-context/gtest_support.hpp"
#include "tandrel-geometry/kernels.hpp"
#include "tandrel-geometry/level0.hpp"
#include "tandrel-geometry/split.hpp"
#include "tandrel-geometry/tree.hpp"
#include "tree_fixtures.hpp"

using namespace tandrel;
using namespace tandrel::score_gpu;
using gpu::testing::GpuTest;

namespace {

// Runs the planner's kernels on a device and holds the results to values worked out on the host,
// or to numbers small enough to compute by hand. The scoring tests build a level with
// tree::build_level, pass its tables to decide_regions and compare the answer with what
// host_scored makes of the region from host_root. The kernel-level tests record dispatches through
// a KernelRecorder, mark outputs with host_read, submit and wait, and then read the buffers. The
// plan tests reset the refusals before run_plan and feed the counters of one run into the next as
// its CarriedLevel. The tests share one scorer made on first use, so its state carries over from
// test to test.
GpuScorer& scorer() {
    static std::optional<GpuScorer> s;
    if (!s) {
        auto context = gpu::GpuContext::shared();
        EXPECT_TRUE(context) << context.error().text();
        auto made = GpuScorer::cached(*context);
        EXPECT_TRUE(made) << made.error().text();
        s.emplace(std::move(*made));
    }
    return *s;
}

// The decide_regions tests score with these options, on the host and on the device alike; the
// run_plan tests keep face marking on. Both sides of a comparison must get the same options, or
// the visible sides that feed the scores could differ.
SplitOptions unmarked() {
    SplitOptions o = SplitOptions::world();
    o.mark_faces = false;
    return o;
}

// A region as the host's chooser wants it. The context holds plain pointers to the level's brushes
// and planes, so the Level0 must outlive this struct.
struct HostRegion {
    BuildContext ctx;
    std::vector<RegionSide> sides;
    // Indices of the brushes that reach into the region, to be looked up through ctx.brush.
    std::vector<std::uint32_t> live;
};

// Builds the root region: the outer box around the brushes, with the live list taken from the same
// tables that the device reads, so that both sides score the same brushes.
HostRegion host_root(const Level0& level, const SplitOptions& options) {
    HostRegion h;
    h.sides = tree::outer_box(level.brushes);
    h.ctx.brushes = &level.brushes;
    h.ctx.planes = &level.planes;
    h.ctx.options = options;
    // The box holds three minimums and then three maximums, which is why the maximums start at
    // index 3.
    const Box6& w = level.tables.state.world_boxes.at(0);
    for (const auto& s : h.sides) h.ctx.bounds_planes.push_back(s.plane);
    h.ctx.world_mins = {w[0], w[1], w[2]};
    h.ctx.world_maxs = {w[3], w[4], w[5]};
    h.live = level.tables.brushes.live;
    return h;
}

// The host's scored and ranked candidates of a region (the chooser's steps up to the ranking).
std::vector<ScoredSplit> host_scored(const HostRegion& h, bool detail_pass) {
    // Candidates are the planes that may split the region; facing holds the planes of visible
    // sides only, so a hidden side's plane can still be tried but does not count as a facing side.
    std::vector<std::uint32_t> candidates, facing;
    for (auto bi : h.live) {
        const BrushRecord& b = h.ctx.brush(bi);
        // The structural pass leaves detail brushes out of both lists. The detail pass takes them
        // in addition to the structural ones, not instead of them.
        if (!detail_pass && b.detail == 1) continue;
        for (std::size_t k = 0; k < b.sides.size(); ++k) {
            candidates.push_back(b.sides[k].plane);
            if (b.side_visible(k)) facing.push_back(b.sides[k].plane);
        }
    }
    // Facing is sorted but keeps its duplicates, so a plane shared by three visible sides stays in
    // the list three times. The candidates below are reduced to one entry per plane.
    std::sort(facing.begin(), facing.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The step is the count divided by 96, rounded up, which keeps at most 96 candidates: 96
    // planes give step 1, 97 give step 2 and leave 49. The maximum keeps the step at 1 for an
    // empty list, where the division gives 0.
    const std::size_t step = std::max<std::size_t>(1, (candidates.size() + 95) / 96);
    std::vector<ScoredSplit> scored;
    for (std::size_t i = 0; i < candidates.size(); i += step) {
        const GeometryPlane& p = h.ctx.plane(candidates[i]);
        bool on_side = false;
        // A plane on one of the region's own sides cannot divide it. The test comes after the
        // sampling, so a plane dropped here is not replaced by a neighbour that the step passed
        // over.
        for (const auto& s : h.sides) on_side |= same_surface(p, s.plane);
        if (on_side) continue;
        scored.push_back({tree::count_score(h.ctx, p, candidates[i], h.live, facing), candidates[i]});
    }
    // Higher scores come first and equal scores go to the lower plane index. The plane indices are
    // distinct by now, so the order is total and the lists can be compared element by element.
    std::sort(scored.begin(), scored.end(), [](const ScoredSplit& a, const ScoredSplit& b) {
        return a.score != b.score ? a.score > b.score : a.plane < b.plane;
    });
    return scored;
}

// Counts plane indices before sampling and before planes on the region's sides are dropped. The
// tests use it to prove that their level lies on the intended side of the limit of 32 planes.
std::size_t distinct_structural_planes(const Level0& level) {
    std::vector<std::uint32_t> planes;
    for (const auto& b : level.brushes)
        if (!b.detail)
            for (const auto& s : b.sides) planes.push_back(s.plane);
    std::sort(planes.begin(), planes.end());
    return std::unique(planes.begin(), planes.end()) - planes.begin();
}

// Compares the whole ranked list, planes and scores, and then the separate best entry, which has
// to repeat the head of that list. A region without candidates must report the lowest score and
// plane -1.
void expect_same_ranking(const Decisions& d, std::size_t r, const std::vector<ScoredSplit>& host) {
    std::vector<std::uint32_t> planes;
    std::vector<std::int32_t> scores;
    for (const auto& s : host) {
        planes.push_back(s.plane);
        scores.push_back(s.score);
    }
    EXPECT_EQ(d.ranked_of(r), planes);
    EXPECT_EQ(d.scores_of(r), scores);
    if (host.empty()) {
        EXPECT_EQ(d.best[r], (std::array<std::int32_t, 2>{INT32_MIN, -1}));
    } else {
        // The best entry stores score and plane together as signed words, hence the cast of the
        // plane index.
        EXPECT_EQ(d.best[r], (std::array<std::int32_t, 2>{host[0].score, static_cast<std::int32_t>(host[0].plane)}));
    }
}

// Every pair of recorded commands that touch a common buffer (one writing) has a barrier chain
// between them.
void expect_dependencies_ordered(const gpu::DependencyTracker& t) {
    const auto& records = t.records();
    std::size_t dependent = 0;
    // Checks all pairs, not just neighbours, because a dispatch may depend on one recorded much
    // earlier. A chain of barriers through commands in between is enough.
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t j = i + 1; j < records.size(); ++j)
            if (t.depends(i, j)) {
                ++dependent;
                EXPECT_TRUE(t.ordered(i, j)) << records[i].label << " then " << records[j].label;
            }
    // Guards against an empty success: a tracker that saw no shared buffers would pass the loop
    // above. It also means that a recording needs at least four commands, since three make only
    // three pairs and three is not greater than three.
    EXPECT_GT(dependent, records.size());
}

// Each region owns 32 point slots, so region 2 starts at slot 64. Only the first counts[r] of them
// are read, and a count of zero gives an empty winding.
Winding section_of(const Decisions& d, std::size_t r) {
    Winding w;
    for (std::int32_t i = 0; i < d.counts[r]; ++i) {
        const auto& p = d.section_points[r * 32 + i];
        w.push_back({p[0], p[1], p[2]});
    }
    return w;
}

// A room with two boxes and a wedge, small enough to stay within 32 structural planes, which
// SmallRegionScoresAndRanksLikeTheHost asserts. The wedge adds a plane that is not aligned with an
// axis.
std::vector<PartitionItem> small_room() {
    auto items = fixtures::room({0, 0, 0}, {512, 384, 256});
    items.push_back(fixtures::box({96, 64, 0}, {160, 128, 160}));
    items.push_back(fixtures::box({300, 200, 0}, {340, 260, 96}));
    PartitionItem wedge = fixtures::box({40, 250, 0}, {200, 330, 64});
    // Scales (64, 0, -160) to unit length. The plane then runs through x = 40 at z = 0 and x = 200
    // at z = 64: 64 * 40 and 64 * 200 - 160 * 64 are both 2560 before scaling, which matches the
    // distance n.x * 40.
    float inv = 1.0f / std::sqrt(64.0f * 64.0f + 160.0f * 160.0f);
    Vec3 n{64 * inv, 0, -160 * inv};
    wedge.planes[5] = {n, n.x * 40.0f};
    items.push_back(wedge);
    return items;
}

}  // namespace

class Kernels : public GpuTest {};

TEST_F(Kernels, ScanSumsBlocksLikeTheHost) {
    GpuScorer& s = scorer();
    // Runs one scan over the values and returns the output with its extra marker word, together
    // with the grand total.
    auto run = [&](const std::vector<std::uint32_t>& values) {
        const std::uint64_t n = values.size();
        std::vector<std::uint32_t> count{static_cast<std::uint32_t>(n)};
        auto in = fresh_buffer(Element::word, values, s.context, "scan values");
        auto cnt = fresh_buffer(Element::word, count, s.context, "scan count");
        // Output buffers one word longer than the values: the word past the count stays put.
        std::vector<std::uint32_t> marker(n + 1, 0xDEADBEEFu);
        auto out = fresh_buffer(Element::word, marker, s.context, "scan out");
        // One total per block of 256 values, so 300 values need two. At least one word is kept so
        // that the buffer is not empty when there are no values.
        std::vector<std::uint32_t> totals_init(std::max<std::uint64_t>((n + 255) / 256, 1), 0);
        auto totals = fresh_buffer(Element::word, totals_init, s.context, "scan totals");
        // Starts at 77 so that a total of 0 for an empty input proves that the kernels wrote it.
        auto grand = fresh_buffer(Element::word, std::vector<std::uint32_t>{77}, s.context, "scan grand");
        EXPECT_TRUE(in && cnt && out && totals && grand);
        auto commands = s.context.command_buffer();
        EXPECT_TRUE(commands);
        std::vector<std::uint32_t> scanned, grand_value;
        {
            KernelRecorder r(s, *commands);
            BufferView exact = *out;
            // Narrows the binding to the counted words while the buffer itself is one word longer.
            // With no values the binding still covers one word, and that word is the marker, so
            // the kernels have to respect the count rather than the size of the binding.
            exact.range = std::max<std::uint64_t>(n, 1) * 4;
            // The dispatch has one workgroup per block, which comes to zero workgroups for an
            // empty input; the grand total must be written all the same.
            auto e = prefix_sum(r, *in, exact, *totals, *grand, *cnt, Dispatch::direct((n + 255) / 256));
            EXPECT_TRUE(e) << (e ? "" : e.error().text());
            // Both outputs are marked for the host before the submit, so that the reads after the
            // wait see what the device wrote.
            r.host_read(*out);
            r.host_read(*grand);
            EXPECT_TRUE(s.context.queue->submit_and_wait(*commands));
            expect_dependencies_ordered(r.tracker());
        }
        scanned = *out->buffer->read_items<std::uint32_t>(0, n + 1);
        grand_value = *grand->buffer->read_items<std::uint32_t>(0, 1);
        return std::pair(scanned, grand_value[0]);
    };
    std::vector<std::uint32_t> values(300);
    // A fixed sequence of values from 0 to 12, long enough to run over the block edge at 256,
    // where the second block has to add the first block's total.
    for (std::uint32_t i = 0; i < 300; ++i) values[i] = (i * 7919u) % 13u;
    auto [scanned, total] = run(values);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < 300; ++i) {
        // The scan is exclusive: an entry holds the sum of the values before it, so the first
        // entry is 0 and the full sum appears only in the grand total.
        EXPECT_EQ(scanned[i], sum) << i;
        sum += values[i];
    }
    EXPECT_EQ(total, sum);
    EXPECT_EQ(scanned[300], 0xDEADBEEFu);  // past the count: not written

    auto [none, zero] = run({});
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(none[0], 0xDEADBEEFu);
}

TEST_F(Kernels, SmallRegionScoresAndRanksLikeTheHost) {
    const SplitOptions o = unmarked();
    Level0 level = tree::build_level(small_room(), o);
    // Keeps this test on the small gather; more planes would take the large path, which has its
    // own tests below.
    ASSERT_LE(distinct_structural_planes(level), 32u);
    auto d = decide_regions(scorer(), level.tables, LevelRegions::from_level0(level.tables), o);
    ASSERT_TRUE(d) << d.error().text();
    HostRegion h = host_root(level, o);
    auto host = host_scored(h, false);
    ASSERT_FALSE(host.empty());
    expect_same_ranking(*d, 0, host);
    // Ties are present and go to the lower plane index.
    bool tie = false;
    // The list is sorted by score, so comparing neighbours finds any tie. Without one, the
    // comparison of rankings would say nothing about how ties are broken.
    for (std::size_t i = 1; i < host.size(); ++i) tie |= host[i].score == host[i - 1].score;
    EXPECT_TRUE(tie);

    // The section winner is the host's accepted plane, with its polygon.
    auto chosen = tree::choose_split(h.ctx, h.sides, h.live, false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(d->buried[0], 0u);
    EXPECT_EQ(d->winner_plane[0], chosen->plane);
    EXPECT_GE(d->winner[0], 0);
    // The winner is a position in the candidate list and winner_plane is the plane index itself;
    // the two must name the same plane.
    EXPECT_EQ(d->candidates.at(static_cast<std::size_t>(d->winner[0])), chosen->plane);
    Winding gpu_section = section_of(*d, 0);
    ASSERT_EQ(gpu_section.size(), chosen->section.size());
    // Matches each device point to the nearest host point, so the two polygons may start at
    // different corners or run in different directions. The equal sizes asserted above keep a
    // polygon with missing or extra points from passing.
    for (const Vec3& p : gpu_section) {
        float nearest = INFINITY;
        for (const Vec3& q : chosen->section) {
            Vec3 e = p - q;
            nearest = std::min(nearest, std::sqrt(dot(e, e)));
        }
        EXPECT_LT(nearest, 1e-2f);
    }
    EXPECT_EQ(d->phases[0], 0u);
    EXPECT_EQ(d->escalated[0], 0u);
    expect_dependencies_ordered(d->recorded);
}

TEST_F(Kernels, ManyPlanesTakeTheLargePathAndStillMatchTheHost) {
    const SplitOptions o = unmarked();
    // Both levels exceed 32 structural planes, so the ranking comes from the large path. It must
    // still equal the host's, and nothing may be refused for overflow.
    for (int rooms : {2, 4}) {
        SCOPED_TRACE(rooms);
        Level0 level = tree::build_level(fixtures::rooms_with_pillars(rooms, 1), o);
        ASSERT_GT(distinct_structural_planes(level), 32u);
        auto d = decide_regions(scorer(), level.tables, LevelRegions::from_level0(level.tables), o);
        ASSERT_TRUE(d) << d.error().text();
        expect_same_ranking(*d, 0, host_scored(host_root(level, o), false));
        EXPECT_EQ(d->refused_overflow[0], 0u);
    }
}

TEST_F(Kernels, ThirtyThreePlanesLeaveTheSmallGather) {
    // 14 boxes in a row share their y and z planes: 28 + 2 + 2 planes, one taller box adds one.
    // With 33 planes the per-workgroup gather overflows; only the large path can then rank them.
    const SplitOptions o = unmarked();
    // Runs the same row on both sides of the limit: 32 planes with equal boxes, and 33 when the
    // last box is 60 high instead of 40.
    for (bool taller : {false, true}) {
        SCOPED_TRACE(taller);
        std::vector<PartitionItem> items;
        for (int i = 0; i < 14; ++i) {
            float x = 100.0f * i;
            items.push_back(fixtures::box({x, 0, 0}, {x + 50, 50, (taller && i == 13) ? 60.0f : 40.0f}));
        }
        Level0 level = tree::build_level(items, o);
        ASSERT_EQ(distinct_structural_planes(level), taller ? 33u : 32u);
        auto d = decide_regions(scorer(), level.tables, LevelRegions::from_level0(level.tables), o);
        ASSERT_TRUE(d) << d.error().text();
        auto host = host_scored(host_root(level, o), false);
        ASSERT_FALSE(host.empty());
        expect_same_ranking(*d, 0, host);
        EXPECT_NE(d->best[0][1], -2);
    }
}

TEST_F(Kernels, RegionWithOnlyDetailBrushesEscalates) {
    // The two boxes are the only brushes and both are detail, so a structural pass finds no
    // candidate at all.
    SplitOptions o = unmarked();
    std::vector<PartitionItem> items{fixtures::box({0, 0, 0}, {64, 64, 64}, 1, 1),
                                     fixtures::box({128, 0, 0}, {192, 64, 32}, 1, 1)};
    Level0 level = tree::build_level(items, o);
    LevelRegions regions = LevelRegions::from_level0(level.tables);
    regions.phases = {0};  // start structural: no structural plane, so the kernels escalate
    auto d = decide_regions(scorer(), level.tables, regions, o);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->phases[0], 1u);
    EXPECT_EQ(d->escalated[0], 1u);
    HostRegion h = host_root(level, o);
    // The host is asked for the detail pass directly, since host_scored does not escalate by
    // itself. The device has to arrive at the same ranking from its structural start.
    expect_same_ranking(*d, 0, host_scored(h, true));
    auto chosen = tree::choose_split(h.ctx, h.sides, h.live, true);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(d->winner_plane[0], chosen->plane);
    // A section needs at least three points to be a polygon.
    EXPECT_GT(d->counts[0], 2);
}

TEST_F(Kernels, BuriedRegionIsNeitherSplitNorRescored) {
    SplitOptions o = unmarked();
    std::vector<PartitionItem> items{fixtures::box({0, 0, 0}, {256, 256, 256}),
                                     fixtures::box({100, 100, 100}, {120, 120, 120}, 1, 1)};
    Level0 level = tree::build_level(items, o);
    LevelRegions regions = LevelRegions::from_level0(level.tables);
    // The region: a cube inside the solid brush.
    regions.facet_planes.clear();
    regions.vertices.clear();
    auto inner = tree::outer_box(std::vector<BrushRecord>{level.brushes[1]});
    for (const auto& side : inner) regions.facet_planes.push_back(side.plane);
    // Two values on each of three axes give the eight corners. They run from 90 to 130, around the
    // detail brush at 100 to 120 and well inside the solid brush at 0 to 256.
    for (float x : {90.f, 130.f})
        for (float y : {90.f, 130.f})
            for (float z : {90.f, 130.f}) regions.vertices.push_back({x, y, z});
    // A volume is the first facet and the facet count, followed by the first vertex and the vertex
    // count.
    regions.volumes = {{0, static_cast<std::uint32_t>(regions.facet_planes.size()), 0, 8}};
    regions.phases = {0};
    auto d = decide_regions(scorer(), level.tables, regions, o);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->buried[0], 1u);
    // A buried region gets no split, so the winner, its plane and the further entry all keep their
    // values for none.
    EXPECT_EQ(d->winner[0], -1);
    EXPECT_EQ(d->winner_plane[0], 0xFFFFFFFFu);
    EXPECT_EQ(d->more[0], -1);
    // It holds a detail brush: it enters its detail phase but is not rescored.
    EXPECT_EQ(d->phases[0], 1u);
    EXPECT_EQ(d->escalated[0], 0u);
}

TEST_F(Kernels, WideLevelsSplitTheirWorkgroupsOverRows) {
    // More regions than one dispatch row holds: every region gets the same answer.
    const SplitOptions o = unmarked();
    auto items = fixtures::room({0, 0, 0}, {256, 256, 128});
    items.push_back(fixtures::box({64, 64, 0}, {96, 96, 64}));
    Level0 level = tree::build_level(items, o);
    LevelRegions one = LevelRegions::from_level0(level.tables);
    LevelRegions many = one;
    // A row holds 65535 workgroups, so this count fills one row and puts two regions into the
    // second.
    const std::size_t R = 65537;
    // The copies share the facets and vertices of the one region, because each copied volume
    // points at the same ranges.
    many.regions.assign(R, one.regions[0]);
    many.volumes.assign(R, one.volumes[0]);
    many.boxes.assign(R, one.boxes[0]);
    many.phases.assign(R, 0);
    auto d = decide_regions(scorer(), level.tables, many, o);
    ASSERT_TRUE(d) << d.error().text();
    auto host = host_scored(host_root(level, o), false);
    // Looks at the first region, the last one of the first row, the first one of the second row
    // and the very last. A kernel that ignored the row when it works out its region index would go
    // wrong from 65535 on.
    for (std::size_t r : {std::size_t{0}, std::size_t{65534}, std::size_t{65535}, R - 1}) {
        SCOPED_TRACE(r);
        expect_same_ranking(*d, r, host);
        EXPECT_EQ(d->winner_plane[r], d->winner_plane[0]);
    }
}

TEST_F(Kernels, UploadsReuseUnchangedTablesAndScratchGrowsByPowersOfTwo) {
    GpuScorer& s = scorer();
    ResidentTable slot;
    std::vector<float> planes{0, 0, 1, 64, 1, 0, 0, 8};
    auto a = upload_floats(slot, Element::plane4, planes, s.context);
    auto b = upload_floats(slot, Element::plane4, planes, s.context);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->buffer, b->buffer);
    // Two planes of four floats make 32 bytes.
    EXPECT_EQ(a->range, 32u);
    planes[3] = -0.0f;
    planes[7] = 9;
    // The contents differ now, so the slot has to take a new buffer instead of handing back the
    // old one.
    auto c = upload_floats(slot, Element::plane4, planes, s.context);
    ASSERT_TRUE(c);
    EXPECT_NE(c->buffer, a->buffer);
    // A NaN never equals itself: uploaded every time.
    std::vector<float> nan_box{NAN, 0, 0, 1, 1, 1};
    auto n1 = upload_floats(slot, Element::box6, nan_box, s.context);
    auto n2 = upload_floats(slot, Element::box6, nan_box, s.context);
    ASSERT_TRUE(n1 && n2);
    EXPECT_NE(n1->buffer, n2->buffer);
    EXPECT_EQ(n2->range, 32u);  // two vec4
    // An empty table is one zero word.
    ResidentTable empty;
    auto e = upload_floats(empty, Element::box6, {}, s.context);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->range, 4u);
    EXPECT_EQ(e->buffer->read_items<std::uint32_t>(0, 1).value()[0], 0u);
    // Resident lookup of a slot never filled.
    auto missing = resident(ResidentTable{}, Table::bounds);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "Vulkan: bounds was never uploaded before a resident step asked for it, which is a bug in quarrow rather "
              "than in the map. report it with the map name");

    ScratchSlots slots;
    // A request for zero words still gets one word, because a binding cannot be empty.
    auto z = scratch(slots, 0, 0, s.context);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->range, 4u);
    // The capacity is rounded up to a power of two while the view keeps the exact size: 3 words
    // get room for 4 but a range of 12 bytes.
    auto three = scratch(slots, 1, 3, s.context);
    ASSERT_TRUE(three);
    EXPECT_EQ(slots.slots[1].capacity_words, 4u);
    EXPECT_EQ(three->range, 12u);
    // Five words no longer fit into four, so the slot moves to a new buffer of eight. The seven
    // words asked for next do fit and reuse it.
    auto five = scratch(slots, 1, 5, s.context);
    ASSERT_TRUE(five);
    EXPECT_EQ(slots.slots[1].capacity_words, 8u);
    EXPECT_EQ(five->range, 20u);
    EXPECT_NE(three->buffer, five->buffer);
    auto again = scratch(slots, 1, 7, s.context);
    EXPECT_EQ(again->buffer, five->buffer);
    // Four requests leave three entries: slot 0, and slot 1 at each of its two capacities. The
    // request that was served from the existing buffer adds none.
    EXPECT_EQ(slots.unfilled.size(), 3u);
    // Past the device's per-buffer limit: a batch too large, never a binding out of range.
    const std::uint64_t limit = buffer_limit(*s.context.device);
    // Asks for one word more than the limit holds.
    auto huge = scratch(slots, 2, limit / 4 + 1, s.context);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().is_batch_too_large());
    EXPECT_NE(huge.error().text().find(std::to_string(limit)), std::string::npos) << huge.error().text();
}

TEST_F(Kernels, LevelRunsOrderEveryDependentDispatch) {
    GpuScorer& s = scorer();
    const SplitOptions o = SplitOptions::world();
    Level0 level = tree::build_level(small_room(), o);
    // Clears the refusal count, so that the zero expected further down speaks for the runs of this
    // test only.
    ASSERT_TRUE(reset_refusals(s));
    // Kept for comparison because the shared scorer may already have been flipped by another test.
    const auto set_before = s.level_set;
    LevelOutputs first;
    // The first run gets the level's tables from the host. The later run passes no level and works
    // on what this one left on the device.
    auto r = run_plan(s, &level, CarriedLevel{}, o, 1, &first);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(s.level_set, set_before);  // the first run does not flip
    expect_dependencies_ordered(first.recorded);
    EXPECT_EQ(r->gpu_total.has_value(), s.timestamps.has_value());
    // Read before the next run, since these counts tell it how much work was carried over.
    auto counters = read_level_counters(s);
    ASSERT_TRUE(counters);
    EXPECT_EQ((*counters)[0], 2u);  // both children of the root go on
    LevelOutputs second;
    auto r2 = run_plan(s, nullptr, CarriedLevel{(*counters)[0], (*counters)[1], (*counters)[2], (*counters)[3]}, o, 0,
                       &second);
    ASSERT_TRUE(r2) << r2.error().text();
    EXPECT_NE(s.level_set, set_before);  // resident runs flip
    expect_dependencies_ordered(second.recorded);
    // A level without regions records nothing.
    auto none = run_plan(s, nullptr, CarriedLevel{}, o, 1, nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->gpu_total);
    for (double d : none->stages) EXPECT_EQ(d, 0.0);
    auto refused = read_refusals(s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, 0u);

    // Clipped and packed in batches of a few jobs, with the batches' reuse of the pieces ordered
    // too, and the same counts.
    auto batched = GpuScorer::fork(s);
    ASSERT_TRUE(batched);
    // The root's box has six facets, so batches of five jobs cannot clip them in one go and the
    // pieces' space has to be used again.
    batched->clip_batch_jobs = 5;
    ASSERT_TRUE(reset_refusals(*batched));
    LevelOutputs b1;
    ASSERT_TRUE(run_plan(*batched, &level, CarriedLevel{}, o, 1, &b1));
    expect_dependencies_ordered(b1.recorded);
    auto batched_counters = read_level_counters(*batched);
    ASSERT_TRUE(batched_counters);
    EXPECT_EQ(*batched_counters, *counters);
    LevelOutputs b2;
    // Passes on the counters of the unbatched run, which the check above has just found equal to
    // the batched ones.
    ASSERT_TRUE(run_plan(*batched, nullptr,
                         CarriedLevel{(*counters)[0], (*counters)[1], (*counters)[2], (*counters)[3]}, o, 1, &b2));
    expect_dependencies_ordered(b2.recorded);
}

TEST_F(Kernels, ClipCutsFacetsAndRefusesOverflowingJobs) {
    GpuScorer& s = scorer();
    // Five jobs: a square on the plane, a square touching it at one corner, a square cut in
    // two, a square leaving a sliver, and a 33-point polygon that the plane does not cut.
    std::vector<std::vector<Vec3>> polygons{
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
        {{0, 0, 0}, {1, 0, 1}, {0, 0, 2}, {-1, 0, 1}},
        {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}},
        {{-1, 0, 0}, {1, 0, 0}, {1, 0.1f, 0}, {-1, 0.1f, 0}},
        {},
    };
    for (int i = 0; i < 33; ++i) {
        // Points spaced evenly on a circle of radius 1 at height 5, one more than the 32 that a
        // side's slots can hold.
        const float a = 6.2831853f * static_cast<float>(i) / 33.0f;
        polygons[4].push_back({std::cos(a), std::sin(a), 5.0f});
    }
    const std::vector<GeometryPlane> planes{
        {{0, 0, 1}, 0},          // the first square lies on it
        {{0, 0, 1}, 0},          // the diamond touches it at (0, 0, 0) and lies above
        {{1, 0, 0}, 0},          // cuts the square through its middle
        {{1, 0, 0}, 0.995f},     // leaves 0.005 by 0.1 in front: a sliver
        {{0, 0, 1}, 0},          // the 33-gon lies wholly in front
    };
    std::vector<Vec3> points;
    // Offsets with a closing entry: the polygons have 4, 4, 4, 4 and 33 points, so the starts are
    // 0, 4, 8, 12, 16 and 49. A job's size is the difference of two neighbours.
    std::vector<std::uint32_t> starts{0};
    for (const auto& p : polygons) {
        points.insert(points.end(), p.begin(), p.end());
        starts.push_back(static_cast<std::uint32_t>(points.size()));
    }
    const std::uint32_t jobs = static_cast<std::uint32_t>(polygons.size());
    auto in = fresh_buffer(Element::point3, words_of(points), s.context, "clip points");
    auto st = fresh_buffer(Element::word, starts, s.context, "clip starts");
    auto pl = fresh_buffer(Element::plane4, words_of(planes), s.context, "clip planes");
    // Each job has 64 point slots, 32 for the front and 32 for the back, at four words a point.
    auto out = fresh_buffer(Element::word, std::vector<std::uint32_t>(4 * 64 * jobs, 0), s.context, "clip out");
    // Two counts per job, front and back. They start at 7, which is none of the expected results,
    // so a count that the kernel never wrote would show up.
    auto counts = fresh_buffer(Element::word, std::vector<std::uint32_t>(2 * jobs, 7), s.context, "clip counts");
    auto n = fresh_buffer(Element::word, std::vector<std::uint32_t>{jobs}, s.context, "clip count");
    ASSERT_TRUE(in && st && pl && out && counts && n);
    auto commands = s.context.command_buffer();
    ASSERT_TRUE(commands);
    {
        KernelRecorder r(s, *commands);
        const std::array<std::uint32_t, 1> zero{0};
        auto e = r.dispatch(Kernel::clip, {{0, *in}, {1, *st}, {2, *pl}, {3, *out}, {4, *counts}, {7, *n}},
                            Dispatch::direct(1), zero);
        ASSERT_TRUE(e) << e.error().text();
        r.host_read(*out);
        r.host_read(*counts);
        ASSERT_TRUE(s.context.queue->submit_and_wait(*commands));
    }
    auto c = counts->buffer->read_items<std::int32_t>(0, 2 * jobs).value();
    auto o = out->buffer->read_items<float>(0, 4 * 64 * jobs).value();
    auto point = [&](std::uint32_t job, std::uint32_t side, std::uint32_t k) {
        // Slots are laid out by job, then side, then point, with side 0 the front. Point 3 on the
        // back of job 2 starts at 4 * (128 + 32 + 3) = 652.
        const std::size_t at = 4 * (64 * job + 32 * side + k);
        return Vec3{o[at], o[at + 1], o[at + 2]};
    };
    // On the plane: whole to both sides.
    EXPECT_EQ(c[0], 4);
    EXPECT_EQ(c[1], 4);
    EXPECT_EQ(point(0, 1, 2), (Vec3{1, 1, 0}));
    // Touching at a vertex: front only.
    EXPECT_EQ(c[2], 4);
    EXPECT_EQ(c[3], 0);
    // Cut in two: the pieces share their crossing points exactly.
    EXPECT_EQ(c[4], 4);
    EXPECT_EQ(c[5], 4);
    std::vector<Vec3> front, back;
    for (std::uint32_t k = 0; k < 4; ++k) {
        front.push_back(point(2, 0, k));
        back.push_back(point(2, 1, k));
    }
    std::size_t shared = 0;
    for (const Vec3& p : front) {
        // Only points on the cutting plane can be shared. They are compared exactly, not within a
        // tolerance, because the smallest difference would open a crack between the two children.
        if (p.x != 0.0f) continue;
        ++shared;
        EXPECT_NE(std::find(back.begin(), back.end(), p), back.end());
    }
    EXPECT_EQ(shared, 2u);
    // A sliver in front is dropped; the back keeps the rest.
    EXPECT_EQ(c[6], 0);
    EXPECT_EQ(c[7], 4);
    // 33 points: refused even though the plane does not cut it.
    EXPECT_EQ(c[8], -1);
    EXPECT_EQ(c[9], -1);
}

// Packing sums up the clipped pieces of a region for each child. One refused job voids the whole
// region, even when its other jobs were clipped well.
TEST_F(Kernels, PackCountRefusesARegionWithAnOverflowingJob) {
    GpuScorer& s = scorer();
    // Region 0: jobs 0 and 1 (one refused); region 1: jobs 2 and 3, one piece each side, a face.
    const std::vector<std::array<std::uint32_t, 4>> volumes{{0, 2, 0, 0}, {2, 2, 0, 0}};
    // Front and back counts for jobs 0 to 3 in turn; the pair of -1 is the refused job.
    const std::vector<std::int32_t> clip_counts{4, 3, -1, -1, 5, 0, 3, 4};
    const std::vector<std::int32_t> face_counts{4, 6};
    auto word = [&](auto v, const char* what) {
        return fresh_buffer(Element::word, words_of(v), s.context, what).value();
    };
    BufferView vol = word(volumes, "volumes"), cc = word(clip_counts, "clip counts"), fc = word(face_counts, "faces");
    // The outputs start at 9, so the zeros expected for the refused region must have been written.
    BufferView facets = word(std::vector<std::uint32_t>(4, 9), "facet counts");
    BufferView pts = word(std::vector<std::uint32_t>(4, 9), "point counts");
    BufferView refused = word(std::vector<std::uint32_t>(2, 9), "refused");
    BufferView total = word(std::vector<std::uint32_t>{0}, "refused total");
    BufferView count = word(std::vector<std::uint32_t>{2}, "regions");
    auto commands = s.context.command_buffer();
    ASSERT_TRUE(commands);
    {
        KernelRecorder r(s, *commands);
        const std::array<std::uint32_t, 1> zero{0};
        auto e = r.dispatch(Kernel::pack_count,
                            {{0, vol}, {1, cc}, {2, fc}, {3, facets}, {4, pts}, {5, refused}, {6, total}, {7, count}},
                            Dispatch::direct(1), zero);
        ASSERT_TRUE(e) << e.error().text();
        for (auto* v : {&facets, &pts, &refused, &total}) r.host_read(*v);
        ASSERT_TRUE(s.context.queue->submit_and_wait(*commands));
    }
    // Region 1 has two pieces in front and one behind, and the cut face is added to both children:
    // 3 and 2 facets. Region 0 reports nothing on either side.
    EXPECT_EQ(facets.buffer->read_items<std::uint32_t>(0, 4).value(), (std::vector<std::uint32_t>{0, 0, 3, 2}));
    // The face has 6 points, so the front gets 5 + 3 + 6 = 14 and the back 4 + 6 = 10.
    EXPECT_EQ(pts.buffer->read_items<std::uint32_t>(0, 4).value(), (std::vector<std::uint32_t>{0, 0, 14, 10}));
    EXPECT_EQ(refused.buffer->read_items<std::uint32_t>(0, 2).value(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(total.buffer->read_items<std::uint32_t>(0, 1).value()[0], 1u);
}

TEST_F(Kernels, ChildBoxesAgreeWithTheHostSplitOfTheRoot) {
    GpuScorer& s = scorer();
    const SplitOptions o = SplitOptions::world();
    Level0 level = tree::build_level(small_room(), o);
    // The plane that the host chose for the root while building the level. The test needs a real
    // choice here, or there would be no children to compare.
    const std::uint32_t plane = level.tables.facets.chosen_index.at(0);
    ASSERT_NE(plane, NO_PLANE_INDEX);
    ASSERT_TRUE(reset_refusals(s));
    LevelOutputs out;
    ASSERT_TRUE(run_plan(s, &level, CarriedLevel{}, o, 1, &out));
    auto counters = read_level_counters(s);
    ASSERT_TRUE(counters);
    ASSERT_EQ((*counters)[0], 2u);
    // Two children at eight words each.
    auto boxes = download(s, out.boxes, 16);
    ASSERT_TRUE(boxes);

    // The host's split of the root by the same plane.
    HostRegion h = host_root(level, o);
    std::vector<RegionSide> front, back;
    Winding section;
    // The root is region 0, so its section starts at the first slot.
    for (std::uint32_t k = 0; k < level.tables.facets.section_counts[0]; ++k)
        section.push_back(level.tables.facets.section_slots[k]);
    tree::split_sides(h.sides, plane, level.planes.at(plane), section, front, back);
    int child = 0;
    // The front child comes first, as in the device's box table.
    for (const auto* sides : {&front, &back}) {
        Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
        for (const auto& side : *sides)
            for (const Vec3& p : side.winding)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
        float gpu[8];
        // Copies the downloaded words into floats. The minimums are in 0 to 2 and the maximums in
        // 4 to 6; the two entries left over are not compared.
        std::memcpy(gpu, boxes->data() + 8 * child, sizeof gpu);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(gpu[a], lo[a], 1e-3f) << child << " axis " << a;
            EXPECT_NEAR(gpu[4 + a], hi[a], 1e-3f) << child << " axis " << a;
        }
        ++child;
    }
}
