#include "tandrel-geometry/kernels.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

#include "tandrel-geometry/level0.hpp"

namespace tandrel::score_gpu {

namespace {

std::uint64_t identity(const gpu::Buffer& b) { return reinterpret_cast<std::uint64_t>(static_cast<VkBuffer>(b.handle())); }

std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

// Scratch slots of the decision run.
enum Slot : std::size_t {
    S_REGION_COUNT, S_REGION_PHASE, S_BEST, S_RANKED, S_RANKED_SCORES, S_RANKED_COUNT, S_CANDIDATES, S_OWNER,
    S_RUNS, S_REFUSED_FLAGS, S_REFUSED_OFFSETS, S_REFUSED_LIST, S_REFUSED_OVERFLOW, S_REFUSED_TOTALS,
    S_REFUSED_GRAND, S_RANKED_OFFSETS, S_RANKED_TOTALS, S_RANKED_GRAND, S_LARGE_SCRATCH, S_LARGE_FACING,
    S_LARGE_SCORED, S_BITMAP, S_GATHER_REFUSED, S_ESCALATED, S_BURIED, S_WINNER, S_WINNER_PLANE, S_COUNTS,
    S_MORE, S_SECTION_POINTS,
};

constexpr std::uint32_t BAY_WORDS = SLOTS_PER_BATCH * RANKED_STRIDE;  // 98304


}  // namespace

// --- the recorder

std::vector<gpu::BufferAccess> KernelRecorder::accesses(const CompiledKernel& k, const Binds& binds) const {
    std::vector<gpu::BufferAccess> out;
    for (const Bind& b : binds) {
        const DeclaredBinding* d = k.layout.find(b.binding);
        mornet::ensure(d != nullptr, fmt::format("{} binds {}, which its module does not declare", k.name, b.binding).c_str());
        mornet::ensure(b.view.buffer != nullptr, fmt::format("{} binds nothing at {}", k.name, b.binding).c_str());
        const std::uint64_t id = identity(*b.view.buffer);
        if (d->reads) out.push_back({id, gpu::Stage::Compute, false});
        if (d->writes) out.push_back({id, gpu::Stage::Compute, true});
    }
    return out;
}

void KernelRecorder::barrier(const gpu::Barrier& b) {
    if (b.empty()) return;
    commands_.memory_barrier(b.source_stages, b.source_access, b.target_stages, b.target_access);
}

Scored<void> KernelRecorder::dispatch(Kernel kernel, const Binds& binds, Dispatch d, std::span<const std::uint32_t> push,
                                      std::string_view label) {
    const CompiledKernel& k = scorer_.kernel(kernel);
    const std::string name = label.empty() ? k.name : std::string(label);
    // Every declared binding gets exactly one buffer.
    mornet::ensure(binds.size() == k.layout.bindings.size(),
                   fmt::format("{} declares {} bindings but {} were given", k.name, k.layout.bindings.size(), binds.size()).c_str());
    auto set = scorer_.context.descriptor_set_allocator->allocate(k.set_layout);
    if (!set) return tl::unexpected(ScorerError::from(set.error(), name));
    for (const Bind& b : binds) {
        mornet::ensure(b.view.range > 0 && b.view.range % 4 == 0, fmt::format("{} binds an empty range at {}", k.name, b.binding).c_str());
        if (auto r = set->write_buffer(b.binding, *b.view.buffer, b.view.offset, b.view.range); !r)
            return tl::unexpected(ScorerError::from(r.error(), name));
    }

    auto list = accesses(k, binds);
    if (d.kind == Dispatch::Indirect) {
        mornet::ensure(d.value < INDIRECT_COMMANDS, "indirect slot past the table");
        list.push_back({identity(*scorer_.indirect), gpu::Stage::Indirect, false});
    }
    barrier(tracker_.add(name, list));

    commands_.bind_pipeline(*k.pipeline);
    commands_.bind_set(*k.pipeline, 0, *set);
    if (k.layout.push_constant_bytes > 0) {
        std::vector<std::uint32_t> block(k.layout.push_constant_bytes / 4, 0);
        std::copy_n(push.begin(), std::min(push.size(), block.size()), block.begin());
        if (auto r = commands_.push_constants(*k.pipeline, std::as_bytes(std::span(block))); !r)
            return tl::unexpected(ScorerError::from(r.error(), name));
    }
    if (d.kind == Dispatch::Direct) {
        auto g = split_groups(std::max<std::uint64_t>(d.value, 1));
        if (auto r = commands_.dispatch(g[0], g[1], g[2]); !r) return tl::unexpected(ScorerError::from(r.error(), name));
    } else {
        if (auto r = commands_.dispatch_indirect(*scorer_.indirect, d.value * 12); !r)
            return tl::unexpected(ScorerError::from(r.error(), name));
    }
    sets_.push_back(std::move(*set));
    return {};
}

Scored<void> KernelRecorder::fill(const BufferView& view, std::uint32_t value, std::string_view label) {
    gpu::BufferAccess a{identity(*view.buffer), gpu::Stage::Transfer, true};
    barrier(tracker_.add(label, std::span(&a, 1)));
    if (auto r = commands_.fill(*view.buffer, value, view.offset, view.range); !r)
        return tl::unexpected(ScorerError::from(r.error(), label));
    return {};
}

Scored<void> KernelRecorder::copy(const BufferView& source, const BufferView& target, std::uint64_t bytes,
                                  std::string_view label) {
    gpu::BufferAccess a[2] = {{identity(*source.buffer), gpu::Stage::Transfer, false},
                              {identity(*target.buffer), gpu::Stage::Transfer, true}};
    barrier(tracker_.add(label, a));
    if (auto r = commands_.copy(*source.buffer, source.offset, *target.buffer, target.offset, bytes); !r)
        return tl::unexpected(ScorerError::from(r.error(), label));
    return {};
}

void KernelRecorder::host_read(const BufferView& view) {
    gpu::BufferAccess a{identity(*view.buffer), gpu::Stage::Host, false};
    barrier(tracker_.add("host read", std::span(&a, 1)));
}

Scored<void> KernelRecorder::timestamp(std::uint32_t query, vk::PipelineStageFlagBits stage) {
    if (!scorer_.timestamps) return {};
    if (auto r = commands_.write_timestamp(*scorer_.timestamps->pool, query, stage); !r)
        return tl::unexpected(ScorerError::from(r.error(), "timestamp"));
    return {};
}

Scored<void> prefix_sum(KernelRecorder& r, const BufferView& values, const BufferView& scanned, const BufferView& totals,
                        const BufferView& grand, const BufferView& count, Dispatch dispatch) {
    if (auto e = r.dispatch(Kernel::scan_blocks, {{0, values}, {1, scanned}, {2, totals}, {3, count}}, dispatch); !e)
        return e;
    const std::uint32_t block = 256;
    if (auto e = r.dispatch(Kernel::scan_totals, {{0, totals}, {1, grand}, {2, count}}, Dispatch::direct(1),
                            std::span(&block, 1));
        !e)
        return e;
    return r.dispatch(Kernel::scan_add, {{0, scanned}, {1, totals}, {2, count}}, dispatch);
}

// --- reading back

Scored<std::vector<std::uint32_t>> download(const GpuScorer& scorer, const BufferView& view, std::uint64_t words) {
    if (!view.buffer) return std::vector<std::uint32_t>{};
    const std::uint64_t m = std::max<std::uint64_t>(std::min(words, view.range / 4), 1);
    gpu::BufferRequest request;
    request.size = m * 4;
    request.usage = vk::BufferUsageFlagBits::eTransferDst;
    request.memory = gpu::memory_properties(gpu::MemoryUse::Readback);
    request.memory.required |= vk::MemoryPropertyFlagBits::eHostVisible;
    request.what = "planner read-back";
    auto staging = gpu::Buffer::create(scorer.context.memory_allocator, request);
    if (!staging) return tl::unexpected(ScorerError::from(staging.error(), "read-back"));
    auto commands = scorer.context.command_buffer();
    if (!commands) return tl::unexpected(ScorerError::from(commands.error(), "read-back"));
    auto target = std::make_shared<gpu::Buffer>(std::move(*staging));
    {
        KernelRecorder r(scorer, *commands);
        if (auto e = r.copy(view, BufferView{target, 0, m * 4}, m * 4, "read-back"); !e) return tl::unexpected(e.error());
        r.host_read(BufferView{target, 0, m * 4});
        if (auto e = scorer.context.queue->submit_and_wait(*commands); !e)
            return tl::unexpected(ScorerError::from(e.error(), "read-back"));
    }
    auto out = target->read_items<std::uint32_t>(0, m);
    if (!out) return tl::unexpected(ScorerError::from(out.error(), "read-back"));
    return std::move(*out);
}

// --- the decision run

LevelRegions LevelRegions::from_level0(const BrushTables& t) {
    LevelRegions out;
    for (const auto& r : t.brushes.regions) out.regions.push_back({r[0], r[1], r[2], 0});
    out.live = t.brushes.live;
    out.facet_planes = t.cull.facet_planes;
    out.volumes = t.cull.volumes;
    out.vertices = t.cull.vertices;
    out.boxes = t.state.region_boxes;
    out.phases = t.brushes.region_phases;
    return out;
}

std::vector<std::uint32_t> Decisions::ranked_of(std::size_t r) const {
    const std::size_t n = std::min<std::size_t>(mornet::at(ranked_count, r, "region"), RANKED_STRIDE);
    return {ranked.begin() + r * RANKED_STRIDE, ranked.begin() + r * RANKED_STRIDE + n};
}

std::vector<std::int32_t> Decisions::scores_of(std::size_t r) const {
    const std::size_t n = std::min<std::size_t>(mornet::at(ranked_count, r, "region"), RANKED_STRIDE);
    return {ranked_scores.begin() + r * RANKED_STRIDE, ranked_scores.begin() + r * RANKED_STRIDE + n};
}

namespace {

struct Tables {
    BufferView bounds, planes, sides, side_starts, points, point_starts, inward, side_points, side_point_starts,
        brush_detail, brush_solid, inward_starts, world_box, world_bounds, extents, plane_basis;
};

Scored<Tables> upload_tables(GpuScorer& scorer, const BrushTables& t) {
    check_tables(t.brushes, t.cull);
    auto slots = scorer.resident_tables->borrow();
    Tables out;
    const gpu::GpuContext& ctx = scorer.context;
    auto put = [&](Table name, BufferView& view, Element kind, std::vector<std::uint32_t> values) -> Scored<void> {
        auto v = upload((*slots)[static_cast<std::size_t>(name)], kind, values, ctx);
        if (!v) return tl::unexpected(v.error());
        view = *v;
        return {};
    };
    const auto& g = t.brushes;
    const auto& c = t.cull;
    std::vector<Box6> world_box;
    if (!t.state.world_boxes.empty()) world_box.push_back(t.state.world_boxes.front());
    std::vector<float> extents{t.state.extents.empty() ? 0.0f : t.state.extents.front()};
    Scored<void> r;
    if (!(r = put(Table::bounds, out.bounds, Element::box6, words_of(g.bounds)))) return tl::unexpected(r.error());
    if (!(r = put(Table::planes, out.planes, Element::plane4, words_of(g.planes)))) return tl::unexpected(r.error());
    if (!(r = put(Table::sides, out.sides, Element::word, g.sides))) return tl::unexpected(r.error());
    if (!(r = put(Table::side_starts, out.side_starts, Element::word, g.side_starts))) return tl::unexpected(r.error());
    if (!(r = put(Table::points, out.points, Element::point3, words_of(c.points)))) return tl::unexpected(r.error());
    if (!(r = put(Table::point_starts, out.point_starts, Element::word, c.point_starts))) return tl::unexpected(r.error());
    if (!(r = put(Table::inward, out.inward, Element::plane4, words_of(c.inward)))) return tl::unexpected(r.error());
    if (!(r = put(Table::side_points, out.side_points, Element::word, g.side_points))) return tl::unexpected(r.error());
    if (!(r = put(Table::side_point_starts, out.side_point_starts, Element::word, g.side_point_starts)))
        return tl::unexpected(r.error());
    if (!(r = put(Table::brush_detail, out.brush_detail, Element::word, g.brush_detail))) return tl::unexpected(r.error());
    if (!(r = put(Table::brush_solid, out.brush_solid, Element::word, g.brush_solid))) return tl::unexpected(r.error());
    if (!(r = put(Table::inward_starts, out.inward_starts, Element::word, c.inward_starts)))
        return tl::unexpected(r.error());
    if (!(r = put(Table::world_box, out.world_box, Element::box6, words_of(world_box)))) return tl::unexpected(r.error());
    if (!(r = put(Table::world_bounds, out.world_bounds, Element::plane4, words_of(t.state.world_bounds))))
        return tl::unexpected(r.error());
    if (!(r = put(Table::extents, out.extents, Element::single, words_of(extents)))) return tl::unexpected(r.error());
    if (!(r = put(Table::plane_basis, out.plane_basis, Element::box6, words_of(g.plane_basis))))
        return tl::unexpected(r.error());
    return out;
}

struct Views {
    Tables t;
    BufferView regions, live, facet_planes, volumes, vertices, boxes, phases_in;
    BufferView region_count, phase, best, ranked, ranked_scores, ranked_count, candidates, owner, runs;
    BufferView refused_flags, refused_offsets, refused_list, refused_overflow, refused_totals, refused_grand;
    BufferView ranked_offsets, ranked_totals, ranked_grand;
    BufferView large_scratch, large_facing, large_scored, bitmap, gather_refused;
    BufferView escalated, buried, winner, winner_plane, counts, more, section_points;
    BufferView count_upload, args_upload, indirect;
};

Scored<void> score_pass(KernelRecorder& rec, const Views& v, bool escalated_pass, std::uint64_t region_total,
                        const SplitOptions& o) {
    const Kernel plain = escalated_pass ? Kernel::score_derive_escalated : Kernel::score_derive;
    const Kernel large = escalated_pass ? Kernel::score_derive_escalated_large : Kernel::score_derive_large;
    Binds shared{{0, v.t.bounds},        {1, v.t.planes},       {2, v.live},
                 {3, v.t.sides},         {4, v.t.side_starts},  {5, v.regions},
                 {6, v.best},            {7, v.ranked},         {8, v.ranked_count},
                 {9, v.facet_planes},    {10, v.volumes},       {11, v.ranked_scores},
                 {12, v.t.points},       {13, v.t.point_starts}, {20, v.t.side_points},
                 {21, v.t.side_point_starts}, {22, v.t.brush_detail}, {23, v.phase},
                 {25, v.region_count}};
    if (escalated_pass) shared.push_back({24, v.escalated});
    std::array<std::uint32_t, 7> push{0,
                                      static_cast<std::uint32_t>(o.cut_face_cost),
                                      static_cast<std::uint32_t>(o.axial_bonus),
                                      RANKED_STRIDE,
                                      static_cast<std::uint32_t>(o.on_plane_bonus),
                                      static_cast<std::uint32_t>(o.sliver_cost),
                                      0};
    const std::string_view name = escalated_pass ? "score_derive_escalated" : "score_derive";
    if (auto e = rec.dispatch(plain, shared, Dispatch::indirect(ARG_REGION_WGS), push, name); !e) return e;
    if (auto e = rec.dispatch(Kernel::refused_list, {{0, v.best}, {1, v.region_count}, {2, v.refused_flags}},
                              Dispatch::indirect(ARG_REGIONS), {}, "refused_flags");
        !e)
        return e;
    if (auto e = prefix_sum(rec, v.refused_flags, v.refused_offsets, v.refused_totals, v.refused_grand, v.region_count,
                            Dispatch::indirect(ARG_REGION_SCAN));
        !e)
        return e;
    if (auto e = rec.dispatch(Kernel::refused_scatter,
                              {{1, v.region_count}, {2, v.refused_flags}, {3, v.refused_offsets}, {4, v.refused_list},
                               {5, v.refused_overflow}},
                              Dispatch::indirect(ARG_REGIONS), {}, "refused_scatter");
        !e)
        return e;
    if (auto e = rec.dispatch(Kernel::large_batches, {{0, v.refused_grand}, {1, v.indirect}}, Dispatch::direct(1), {},
                              "large_batches");
        !e)
        return e;
    Binds large_binds = shared;
    large_binds.insert(large_binds.end(), {{14, v.large_scratch}, {15, v.large_facing}, {16, v.refused_list},
                                           {17, v.large_scored}, {18, v.refused_grand}, {19, v.bitmap},
                                           {26, v.gather_refused}});
    const std::uint64_t batches = std::min<std::uint64_t>((region_total + SLOTS_PER_BATCH - 1) / SLOTS_PER_BATCH, BATCHES);
    for (std::uint64_t k = 0; k < batches; ++k) {
        push[6] = u32(k * SLOTS_PER_BATCH);
        if (auto e = rec.dispatch(large, large_binds, Dispatch::indirect(u32(FIRST_SLOT + k)), push); !e) return e;
    }
    if (auto e = prefix_sum(rec, v.ranked_count, v.ranked_offsets, v.ranked_totals, v.ranked_grand, v.region_count,
                            Dispatch::indirect(ARG_REGION_SCAN));
        !e)
        return e;
    return rec.dispatch(Kernel::ranked_compact,
                        {{0, v.ranked}, {1, v.ranked_count}, {2, v.ranked_offsets}, {3, v.region_count},
                         {4, v.candidates}, {5, v.owner}, {6, v.runs}},
                        Dispatch::indirect(ARG_REGIONS), {}, "ranked_compact");
}

Binds section_binds(const Views& v, bool escalate) {
    Binds b{{0, v.candidates},   {1, v.owner},          {2, v.facet_planes}, {3, v.volumes},
            {4, v.t.world_box},  {5, v.t.world_bounds}, {6, v.section_points}, {7, v.counts},
            {8, v.t.plane_basis}, {9, v.t.extents},     {10, v.runs},        {11, v.boxes},
            {12, v.winner},      {13, v.more},          {15, v.t.planes},    {16, v.live},
            {17, v.regions},     {18, v.t.sides},       {19, v.t.side_starts}, {20, v.t.inward},
            {21, v.t.inward_starts}, {22, v.t.brush_detail}, {23, v.phase},  {24, v.buried},
            {26, v.winner_plane}, {27, v.region_count}};
    if (escalate) b.push_back({25, v.escalated});
    return b;
}

}  // namespace

Scored<Decisions> decide_regions(GpuScorer& scorer, const BrushTables& tables, const LevelRegions& lr,
                                 const SplitOptions& options) {
    const std::uint64_t R = lr.regions.size();
    mornet::ensure(lr.phases.size() == R, "a phase per region");
    Decisions out;
    if (R == 0) return out;
    const gpu::GpuContext& ctx = scorer.context;

    auto tables_up = upload_tables(scorer, tables);
    if (!tables_up) return tl::unexpected(tables_up.error());
    Views v;
    v.t = *tables_up;

    // The regions' inputs: fresh host-written buffers.
    auto fresh = [&](BufferView& view, Element kind, std::vector<std::uint32_t> values, const char* what) -> Scored<void> {
        auto b = fresh_buffer(kind, values, ctx, what);
        if (!b) return tl::unexpected(b.error());
        view = *b;
        return {};
    };
    BrushTables level0_counts;
    level0_counts.brushes.regions.resize(R);
    const std::array<std::uint32_t, 1> count_word{u32(R)};
    Scored<void> e;
    if (!(e = fresh(v.regions, Element::word, words_of(lr.regions), "planner regions"))) return tl::unexpected(e.error());
    if (!(e = fresh(v.live, Element::word, lr.live, "planner live list"))) return tl::unexpected(e.error());
    if (!(e = fresh(v.facet_planes, Element::plane4, words_of(lr.facet_planes), "planner facets")))
        return tl::unexpected(e.error());
    if (!(e = fresh(v.volumes, Element::word, words_of(lr.volumes), "planner volumes"))) return tl::unexpected(e.error());
    if (!(e = fresh(v.vertices, Element::point3, words_of(lr.vertices), "planner vertices")))
        return tl::unexpected(e.error());
    if (!(e = fresh(v.boxes, Element::box6, words_of(lr.boxes), "planner region boxes"))) return tl::unexpected(e.error());
    if (!(e = fresh(v.phases_in, Element::word, lr.phases, "planner phases"))) return tl::unexpected(e.error());
    if (!(e = fresh(v.count_upload, Element::word, {count_word.begin(), count_word.end()}, "planner counters")))
        return tl::unexpected(e.error());
    // The dispatch arguments of this level, split at the row limit.
    std::vector<std::uint32_t> args(INDIRECT_WORDS, 0);
    {
        auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
        const std::uint64_t groups[9] = {ceil_div(R, 64), R, ceil_div(R, 256), ceil_div(2 * R, 64), ceil_div(2 * R, 256),
                                         1, 1, 0, std::min<std::uint64_t>(R, 1024)};
        for (std::size_t s = 0; s < 9; ++s) {
            auto g = split_groups(groups[s]);
            std::copy(g.begin(), g.end(), args.begin() + 3 * s);
        }
    }
    if (!(e = fresh(v.args_upload, Element::word, args, "planner dispatch arguments"))) return tl::unexpected(e.error());
    v.indirect = BufferView{scorer.indirect, 0, scorer.indirect->size()};

    // Scratch: exactly the counts the kernels index.
    {
        auto slots = scorer.scratch_slots->borrow();
        const std::uint64_t words_per_bay = (tables.brushes.planes.size() + 31) / 32;
        const std::uint64_t blocks = std::max<std::uint64_t>((R + 255) / 256, 1);
        struct Want {
            Slot slot;
            BufferView* view;
            std::uint64_t words;
        };
        const Want wants[] = {
            {S_REGION_COUNT, &v.region_count, 1},       {S_REGION_PHASE, &v.phase, R},
            {S_BEST, &v.best, 2 * R},                   {S_RANKED, &v.ranked, RANKED_STRIDE * R},
            {S_RANKED_SCORES, &v.ranked_scores, RANKED_STRIDE * R}, {S_RANKED_COUNT, &v.ranked_count, R},
            {S_CANDIDATES, &v.candidates, RANKED_STRIDE * R},       {S_OWNER, &v.owner, RANKED_STRIDE * R},
            {S_RUNS, &v.runs, 2 * R},                   {S_REFUSED_FLAGS, &v.refused_flags, R},
            {S_REFUSED_OFFSETS, &v.refused_offsets, R}, {S_REFUSED_LIST, &v.refused_list, R},
            {S_REFUSED_OVERFLOW, &v.refused_overflow, 1}, {S_REFUSED_TOTALS, &v.refused_totals, blocks},
            {S_REFUSED_GRAND, &v.refused_grand, 1},     {S_RANKED_OFFSETS, &v.ranked_offsets, R},
            {S_RANKED_TOTALS, &v.ranked_totals, blocks}, {S_RANKED_GRAND, &v.ranked_grand, 1},
            {S_LARGE_SCRATCH, &v.large_scratch, BAY_WORDS}, {S_LARGE_FACING, &v.large_facing, BAY_WORDS},
            {S_LARGE_SCORED, &v.large_scored, BAY_WORDS}, {S_BITMAP, &v.bitmap, SLOTS_PER_BATCH * std::max<std::uint64_t>(words_per_bay, 1)},
            {S_GATHER_REFUSED, &v.gather_refused, 1},   {S_ESCALATED, &v.escalated, R},
            {S_BURIED, &v.buried, R},                   {S_WINNER, &v.winner, R},
            {S_WINNER_PLANE, &v.winner_plane, R},       {S_COUNTS, &v.counts, R},
            {S_MORE, &v.more, R},                       {S_SECTION_POINTS, &v.section_points, 4 * MAX_CLIP_POINTS * R},
        };
        for (const Want& w : wants) {
            auto view = scratch(*slots, w.slot, w.words, ctx);
            if (!view) return tl::unexpected(view.error());
            *w.view = *view;
        }
        auto commands = ctx.command_buffer();
        if (!commands) return tl::unexpected(ScorerError::from(commands.error(), "decision run"));
        KernelRecorder rec(scorer, *commands);

        // Scratch made since the last run is zeroed before anything reads it.
        for (const auto& b : slots->unfilled)
            if (auto f = rec.fill(BufferView{b, 0, b->size()}, 0, "zero scratch"); !f) return tl::unexpected(f.error());
        slots->unfilled.clear();
        // Counters, dispatch arguments and phases of this level.
        if (!(e = rec.copy(v.count_upload, v.region_count, 4, "region count"))) return tl::unexpected(e.error());
        if (!(e = rec.copy(v.args_upload, v.indirect, std::min(v.args_upload.range, v.indirect.range), "dispatch arguments")))
            return tl::unexpected(e.error());
        if (!(e = rec.copy(v.phases_in, v.phase, R * 4, "region phases"))) return tl::unexpected(e.error());

        // Scoring, buried test, sections, escalation.
        if (!(e = score_pass(rec, v, false, R, options))) return tl::unexpected(e.error());
        if (!(e = rec.dispatch(Kernel::region_buried,
                               {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_solid}, {4, v.t.inward},
                                {5, v.t.inward_starts}, {6, v.volumes}, {7, v.vertices}, {9, v.buried}},
                               Dispatch::indirect(ARG_REGIONS))))
            return tl::unexpected(e.error());
        const std::uint32_t bound_count = u32(v.t.world_bounds.range / 16);
        const std::array<std::uint32_t, 4> section_push{0, bound_count, 0xFFFFFFFFu, 0xFFFFFFFFu};
        if (!(e = rec.dispatch(Kernel::section, section_binds(v, false), Dispatch::indirect(ARG_REGIONS), section_push)))
            return tl::unexpected(e.error());
        if (!(e = rec.dispatch(Kernel::section_rest, section_binds(v, false), Dispatch::indirect(ARG_REGIONS),
                               section_push)))
            return tl::unexpected(e.error());
        if (!(e = rec.dispatch(Kernel::escalate_mark,
                               {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_detail}, {4, v.winner},
                                {5, v.counts}, {6, v.buried}, {7, v.phase}, {8, v.escalated}},
                               Dispatch::indirect(ARG_REGIONS))))
            return tl::unexpected(e.error());
        if (!(e = score_pass(rec, v, true, R, options))) return tl::unexpected(e.error());
        if (!(e = rec.dispatch(Kernel::section_escalate, section_binds(v, true), Dispatch::indirect(ARG_REGIONS),
                               section_push)))
            return tl::unexpected(e.error());
        for (const BufferView* read : {&v.best, &v.ranked, &v.ranked_scores, &v.ranked_count, &v.buried, &v.winner,
                                       &v.winner_plane, &v.counts, &v.more, &v.section_points, &v.phase, &v.escalated,
                                       &v.candidates, &v.refused_overflow})
            rec.host_read(*read);
        if (auto s = ctx.queue->submit_and_wait(*commands); !s)
            return tl::unexpected(ScorerError::from(s.error(), "decision run"));
        out.recorded = rec.tracker();
    }

    // Read back every per-region result.
    auto get = [&](const BufferView& view, std::uint64_t words) -> Scored<std::vector<std::uint32_t>> {
        return download(scorer, view, words);
    };
    auto as_int = [](const std::vector<std::uint32_t>& w) {
        std::vector<std::int32_t> o(w.size());
        std::memcpy(o.data(), w.data(), w.size() * 4);
        return o;
    };
    auto best = get(v.best, 2 * R);
    auto ranked = get(v.ranked, RANKED_STRIDE * R);
    auto scores = get(v.ranked_scores, RANKED_STRIDE * R);
    auto count = get(v.ranked_count, R);
    auto buried = get(v.buried, R);
    auto winner = get(v.winner, R);
    auto winner_plane = get(v.winner_plane, R);
    auto counts = get(v.counts, R);
    auto more = get(v.more, R);
    auto points = get(v.section_points, 4 * MAX_CLIP_POINTS * R);
    auto phases = get(v.phase, R);
    auto escalated = get(v.escalated, R);
    auto candidates = get(v.candidates, RANKED_STRIDE * R);
    auto overflow = get(v.refused_overflow, 1);
    for (auto* r : {&best, &ranked, &scores, &count, &buried, &winner, &winner_plane, &counts, &more, &points, &phases,
                    &escalated, &candidates, &overflow})
        if (!*r) return tl::unexpected(r->error());
    auto best_i = as_int(*best);
    for (std::uint64_t i = 0; i < R; ++i) out.best.push_back({best_i[2 * i], best_i[2 * i + 1]});
    out.ranked = *ranked;
    out.ranked_scores = as_int(*scores);
    out.ranked_count = *count;
    out.buried = *buried;
    out.winner = as_int(*winner);
    out.winner_plane = *winner_plane;
    out.counts = as_int(*counts);
    out.more = as_int(*more);
    for (std::size_t i = 0; i + 4 <= points->size(); i += 4) {
        std::array<float, 4> p;
        std::memcpy(p.data(), points->data() + i, 16);
        out.section_points.push_back(p);
    }
    out.phases = *phases;
    out.escalated = *escalated;
    out.candidates = *candidates;
    out.refused_overflow = *overflow;
    return out;
}

}  // namespace tandrel::score_gpu
