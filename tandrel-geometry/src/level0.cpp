/*
 * Flattens a set of brushes into the tables for the first level of a tree build, which holds one
 * root region, and sizes the group counts that go with them. build_level prepares brush records
 * and planes, wraps all brushes in an outer box, asks the host code for its split and ranking, and
 * appends the results to flat arrays addressed by start offsets or by start and count spans.
 * level0_counters and level0_arguments read only the sizes of those arrays, so they need tables
 * that are already filled.
 */
#include "tandrel-geometry/level0.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

#include "tandrel-geometry/split.hpp"
#include "tandrel-geometry/tree.hpp"

namespace tandrel {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Saturates instead of wrapping: a value above 0xFFFFFFFF becomes 0xFFFFFFFF, so an oversized
// count can't turn into a small one.
std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

Box6 box_of_sides(const std::vector<RegionSide>& sides) {
    // Minimums start at +infinity and maximums at -infinity so the first point replaces both. With
    // no points at all the box stays inverted.
    Box6 box{kInf, kInf, kInf, -kInf, -kInf, -kInf};
    for (const auto& side : sides)
        for (const Vec3& p : side.winding)
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], p[a]);
                box[3 + a] = std::max(box[3 + a], p[a]);
            }
    return box;
}

void push_plane(std::vector<GeometryPlane>& out, const GeometryPlane& p) { out.push_back(p); }

}  // namespace

namespace tree {

std::vector<std::uint32_t> sample_candidates(const std::vector<std::uint32_t>& c) {
    const std::size_t n = c.size();
    // The stride is the count divided by the limit, rounded up, so the result never exceeds
    // MAX_REGION_CANDIDATES. With a limit of 4 and 10 entries the stride is 3, which keeps indices
    // 0, 3, 6 and 9. An empty list gives stride 1 and an empty result.
    const std::size_t step = std::max<std::size_t>(1, (n + MAX_REGION_CANDIDATES - 1) / MAX_REGION_CANDIDATES);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; i += step) out.push_back(c[i]);
    return out;
}

// Same rounded-up division as in sample_candidates, but only the stride is returned. The floor of
// 1 keeps it nonzero when nothing is live.
std::uint32_t sample_step(std::uint64_t live_count) {
    return u32(std::max<std::uint64_t>((live_count + MAX_SCORE_BRUSHES - 1) / MAX_SCORE_BRUSHES, 1));
}

// Half the box diagonal plus a margin of 0.001, so it reaches just past the corners when measured
// from the centre. A 3 by 4 by 12 box has diagonal 13 and yields 6.501.
float section_extent(const Box6& w) {
    const float dx = w[3] - w[0], dy = w[4] - w[1], dz = w[5] - w[2];
    const float diagonal = std::sqrt((dx * dx + dy * dy) + dz * dz);
    return diagonal * 0.5f + 0.001f;
}

Level0 build_level(const std::vector<PartitionItem>& items, const SplitOptions& options) {
    Level0 out;
    BrushTables& t = out.tables;
    BrushGroup& g = t.brushes;
    CullBatch& cull = t.cull;
    FacetGroup& facets = t.facets;
    RegionState& state = t.state;
    g.options = options;

    // Brush records and the plane set.
    out.brushes = prepare_brushes(items, out.planes, options.mark_faces);
    const auto& brushes = out.brushes;

    // Per brush: box, corners, visible sides with their faces, inward planes.
    for (const BrushRecord& b : brushes) {
        // Each starts array opens with 0 and then gains the running total after every entry, so
        // entry i covers starts[i] up to starts[i + 1]. These zeros are pushed inside the loop, so
        // with no brushes the arrays stay empty.
        if (g.corner_starts.empty()) g.corner_starts.push_back(0);
        if (g.side_starts.empty()) g.side_starts.push_back(0);
        if (g.side_point_starts.empty()) g.side_point_starts.push_back(0);
        if (cull.point_starts.empty()) cull.point_starts.push_back(0);
        if (cull.inward_starts.empty()) cull.inward_starts.push_back(0);

        g.bounds.push_back({b.mins.x, b.mins.y, b.mins.z, b.maxs.x, b.maxs.y, b.maxs.z});
        g.corners.insert(g.corners.end(), b.points.begin(), b.points.end());
        g.corner_starts.push_back(u32(g.corners.size()));
        g.brush_detail.push_back(b.detail ? 1u : 0u);
        g.brush_solid.push_back(b.kind == 1 ? 1u : 0u);
        for (std::size_t k = 0; k < b.sides.size(); ++k) {
            // Only visible sides enter the brush group, while the inward planes below take every
            // side. The two lists therefore can't share an index.
            if (!b.side_visible(k)) continue;
            g.sides.push_back(b.sides[k].plane);
            if (k < b.faces.size()) g.side_points.insert(g.side_points.end(), b.faces[k].begin(), b.faces[k].end());
            // Pushed even when the side has no face, which gives that side an empty range and
            // keeps this array in step with g.sides.
            g.side_point_starts.push_back(u32(g.side_points.size()));
        }
        g.side_starts.push_back(u32(g.sides.size()));
        for (const BrushSide& side : b.sides) cull.inward.push_back(inward_plane(out.planes, side));
        cull.points.insert(cull.points.end(), b.points.begin(), b.points.end());
        cull.point_starts.push_back(u32(cull.points.size()));
        cull.inward_starts.push_back(u32(cull.inward.size()));
    }

    // The root region: the outer box's sides around every brush.
    std::vector<RegionSide> root = outer_box(brushes);
    const Box6 world = box_of_sides(root);
    // Copied in the order of out.planes, because sides, candidates and ranked splits refer to
    // planes by index. plane_basis gets one entry per plane under the same index.
    g.planes = out.planes.planes;
    for (const GeometryPlane& p : g.planes) g.plane_basis.push_back(score_gpu::plane_basis(p.normal));

    BuildContext ctx;
    // The context points into out rather than copying, so out must stay alive and in place while
    // ctx is used.
    ctx.brushes = &out.brushes;
    ctx.planes = &out.planes;
    ctx.options = options;
    for (const auto& side : root) ctx.bounds_planes.push_back(side.plane);
    ctx.world_mins = {world[0], world[1], world[2]};
    ctx.world_maxs = {world[3], world[4], world[5]};

    std::vector<std::uint32_t> live(brushes.size());
    for (std::size_t i = 0; i < live.size(); ++i) live[i] = u32(i);
    const std::uint32_t r = 0;
    std::uint32_t phase = 0;

    // Host choice: none when buried, else the host build's decision at depth 0.
    SplitDecision choice;
    const bool buried = region_in_solid(ctx, root, live);
    // A buried region skips this call and keeps the default-constructed choice.
    if (!buried) choice = decide_split(ctx, root, live, 0, false);
    facets.buried.push_back(buried ? 1u : 0u);
    facets.chosen_index.push_back(choice.kind == SplitDecision::NONE ? NO_PLANE_INDEX : choice.plane);
    bool any_detail = false;
    for (auto bi : live) any_detail |= brushes[bi].detail != 0;
    // Phase 1 applies when the host picked a detail split, or picked none while a detail brush is
    // still live. The same phase is stored for the region and passed to ranked_splits.
    if (choice.kind == SplitDecision::DETAIL || (choice.kind == SplitDecision::NONE && any_detail)) phase = 1;

    // Candidates: every live brush side's plane, sorted, unique, sampled.
    std::vector<std::uint32_t> candidates;
    for (auto bi : live)
        for (const BrushSide& s : brushes[bi].sides) candidates.push_back(s.plane);
    // Sorting comes first because std::unique drops only adjacent duplicates. Sampling comes last
    // so that the stride counts distinct planes.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    candidates = sample_candidates(candidates);

    // The region records where its live and candidate runs begin, so it must be pushed before the
    // two inserts below grow those arrays.
    g.regions.push_back({u32(g.live.size()), u32(live.size()), sample_step(live.size()), u32(g.candidates.size()),
                         u32(candidates.size()), 0, 0, 0});
    g.live.insert(g.live.end(), live.begin(), live.end());
    g.candidates.insert(g.candidates.end(), candidates.begin(), candidates.end());
    g.candidate_owner.insert(g.candidate_owner.end(), candidates.size(), r);
    g.region_phases.push_back(phase);

    // Volume: the facet planes and the region's distinct vertices.
    const std::uint32_t facet_start = u32(cull.facet_planes.size());
    const std::uint32_t vertex_start = u32(cull.vertices.size());
    for (const RegionSide& side : root) {
        cull.facet_planes.push_back(side.plane);
        for (const Vec3& p : side.winding) {
            // The search starts at vertex_start, so only this region's vertices count as
            // duplicates. Comparison uses Vec3 equality with no tolerance: six four-point sides
            // sharing exact corners shrink from 24 points to 8.
            bool seen = std::find(cull.vertices.begin() + vertex_start, cull.vertices.end(), p) != cull.vertices.end();
            if (!seen) cull.vertices.push_back(p);
        }
    }
    cull.volumes.push_back({facet_start, u32(root.size()), vertex_start, u32(cull.vertices.size() - vertex_start)});
    cull.live.insert(cull.live.end(), live.begin(), live.end());
    cull.live_owner.insert(cull.live_owner.end(), live.size(), r);

    // Facet group: the facets the first level clips by the host's plane.
    if (facets.starts.empty()) facets.starts.push_back(0);
    if (choice.kind != SplitDecision::NONE) {
        const GeometryPlane chosen = out.planes.at(choice.plane);
        const std::uint32_t first = u32(facets.facet_planes.size());
        for (const RegionSide& side : root) {
            facets.points.insert(facets.points.end(), side.winding.begin(), side.winding.end());
            facets.starts.push_back(u32(facets.points.size()));
            facets.facet_planes.push_back(side.plane);
            // The same cut plane is repeated for every facet, so facet_cuts runs parallel to
            // facet_planes.
            facets.facet_cuts.push_back(chosen);
        }
        facets.spans.push_back({first, u32(root.size())});
        facets.chosen.push_back(chosen);
        // Each region takes exactly SECTION_SLOTS entries: extra points are dropped and missing
        // ones filled with Vec3{}. The stored count tells real points from padding.
        const std::size_t kept = std::min<std::size_t>(choice.section.size(), SECTION_SLOTS);
        facets.section_counts.push_back(u32(kept));
        for (std::size_t i = 0; i < SECTION_SLOTS; ++i)
            facets.section_slots.push_back(i < kept ? choice.section[i] : Vec3{});
    } else {
        // An unsplit region still adds an empty span, a placeholder plane and a full set of slots,
        // so the per-region arrays keep the same index.
        facets.spans.push_back({u32(facets.facet_planes.size()), 0});
        facets.chosen.push_back(GeometryPlane{});
        facets.section_counts.push_back(0);
        facets.section_slots.insert(facets.section_slots.end(), SECTION_SLOTS, Vec3{});
    }

    // Region state: bounds, world box and extent.
    const std::uint32_t bound_start = u32(state.bounding_planes.size());
    for (const RegionSide& side : root) push_plane(state.bounding_planes, side.plane);
    state.bounding_spans.push_back({bound_start, u32(root.size())});
    state.world_boxes.push_back(world);
    state.extents.push_back(section_extent(world));

    // The host's ranking, scored with the region's phase.
    const std::uint32_t ranked_start = u32(state.ranked_index.size());
    // The ranked arrays grow together, one entry per split in the order ranked_splits returns
    // them, and the span pushed after the loop marks this region's part.
    for (const ScoredSplit& s : ranked_splits(ctx, root, live, phase != 0)) {
        const GeometryPlane& p = out.planes.at(s.plane);
        state.ranked_planes.push_back(p);
        state.ranked_region.push_back(r);
        state.ranked_index.push_back(s.plane);
        state.ranked_score.push_back(s.score);
        state.ranked_basis.push_back(score_gpu::plane_basis(p.normal));
    }
    state.ranked_spans.push_back({ranked_start, u32(state.ranked_index.size() - ranked_start)});
    state.region_boxes.push_back(box_of_sides(root));

    const std::uint32_t face_start = u32(g.region_face_planes.size());
    for (const RegionSide& side : root) g.region_face_planes.push_back(side.plane);
    g.region_face_spans.push_back({face_start, u32(root.size())});

    for (const RegionSide& side : root) state.world_bounds.push_back(side.plane);
    return out;
}

}  // namespace tree

namespace score_gpu {

std::array<std::uint32_t, 3> split_groups(std::uint64_t groups) {
    constexpr std::uint64_t row = 65535;
    if (groups <= row) return {static_cast<std::uint32_t>(groups), 1, 1};
    // Counts above 65535 become full rows, rounded up, so the product can exceed the request:
    // 70000 gives {65535, 2, 1}. A count of 0 takes the branch above and gives {0, 1, 1}.
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(std::min<std::uint64_t>((groups + row - 1) / row, 0xFFFFFFFFu)), 1};
}

std::array<std::uint32_t, 5> level0_counters(const BrushTables& t) {
    const std::uint64_t R = t.brushes.regions.size();
    const std::uint64_t T = t.cull.live.size();
    const std::uint64_t J = t.facets.facet_planes.size();
    // The third counter is twice the live entries but at least 1, matching the item count in
    // level0_arguments.
    return {u32(R), u32(2 * R), u32(std::max<std::uint64_t>(2 * T, 1)), u32(J), 0};
}

std::vector<std::uint32_t> level0_arguments(const BrushTables& t) {
    const std::uint64_t R = t.brushes.regions.size();
    const std::uint64_t T = t.cull.live.size();
    const std::uint64_t J = t.facets.facet_planes.size();
    const std::uint64_t items = std::max<std::uint64_t>(2 * T, 1);
    auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    // The order here fixes each entry's slot in the table. With R = 1, T = 100 and J = 6, items is
    // 200 and the counts are 1, 1, 1, 1, 1, 4, 1, 1, 1, 2. With no live entries, items is still 1,
    // so its two counts stay at 1 while the last one drops to 0.
    const std::uint64_t groups[10] = {
        ceil_div(R, 64), R, ceil_div(R, 256), ceil_div(2 * R, 64), ceil_div(2 * R, 256), ceil_div(items, 64),
        ceil_div(items, 256), ceil_div(J, 64), std::min<std::uint64_t>(R, 1024), ceil_div(T, 64),
    };
    std::vector<std::uint32_t> table(INDIRECT_WORDS, 0);
    for (std::size_t s = 0; s < 10; ++s) {
        auto g = split_groups(groups[s]);
        // Slot s fills words 3 * s to 3 * s + 2, so INDIRECT_WORDS must be at least 30. Words past
        // the tenth triple stay zero.
        std::copy(g.begin(), g.end(), table.begin() + 3 * s);
    }
    return table;
}

}  // namespace score_gpu
}  // namespace tandrel
