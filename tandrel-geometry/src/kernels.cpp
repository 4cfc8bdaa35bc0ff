/*
 * Records and runs the compute passes that choose a split for the regions of a level and build the
 * regions of the next. KernelRecorder puts the barrier its tracker asks for before the commands it
 * records; score_pass, prefix_sum and section_binds hold the steps shared by decide_regions and
 * run_plan. decide_regions decides one level and reads the results back, while run_plan also
 * clips, packs and culls and leaves the children in scratch. Two sets of scratch slots take turns
 * as input and output, with scorer.level_set naming the one filled last. The host calls
 * reset_refusals first, then run_plan per level, then read_refusals.
 */
#include "tandrel-geometry/kernels.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

#include "tandrel-geometry/level0.hpp"

namespace tandrel::score_gpu {

namespace {

// The Vulkan handle is the tracker's key, so two views of the same buffer count as the same
// resource even where their ranges do not overlap.
std::uint64_t identity(const gpu::Buffer& b) { return reinterpret_cast<std::uint64_t>(static_cast<VkBuffer>(b.handle())); }

// Saturates where a plain cast would wrap: 2^32 becomes 0xFFFFFFFF, not 0.
std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

// Scratch slots of the decision run.
enum Slot : std::size_t {
    // The values are indices into the scorer's scratch slots. LevelSlot starts right after
    // S_DISCARD, so a new entry belongs before that one.
    S_REGION_COUNT, S_REGION_PHASE, S_BEST, S_RANKED, S_RANKED_SCORES, S_RANKED_COUNT, S_CANDIDATES, S_OWNER,
    S_RUNS, S_REFUSED_FLAGS, S_REFUSED_OFFSETS, S_REFUSED_LIST, S_REFUSED_OVERFLOW, S_REFUSED_TOTALS,
    S_REFUSED_GRAND, S_RANKED_OFFSETS, S_RANKED_TOTALS, S_RANKED_GRAND, S_LARGE_SCRATCH, S_LARGE_FACING,
    S_LARGE_SCORED, S_BITMAP, S_GATHER_REFUSED, S_ESCALATED, S_BURIED, S_WINNER, S_WINNER_PLANE, S_COUNTS,
    S_MORE, S_SECTION_POINTS, S_DISCARD,
};

// One row of RANKED_STRIDE words for each slot of a batch. The size does not depend on the number
// of regions, which is why the large kernels work through them in batches.
constexpr std::uint32_t BAY_WORDS = SLOTS_PER_BATCH * RANKED_STRIDE;  // 98304


}  // namespace

// --- the recorder

std::vector<gpu::BufferAccess> KernelRecorder::accesses(const CompiledKernel& k, const Binds& binds) const {
    std::vector<gpu::BufferAccess> out;
    for (const Bind& b : binds) {
        // Whether a binding reads or writes comes from the module's own declaration, so call sites
        // cannot state it wrongly. A binding that does both adds two entries.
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

// Records one kernel run: it allocates and writes a descriptor set, adds the barrier, binds,
// pushes constants and dispatches. An empty label falls back to the kernel's name in the tracker
// and in errors.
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
        // Kernels address their buffers in 32-bit words, so a range has to be a whole, non-zero
        // number of them.
        mornet::ensure(b.view.range > 0 && b.view.range % 4 == 0, fmt::format("{} binds an empty range at {}", k.name, b.binding).c_str());
        if (auto r = set->write_buffer(b.binding, *b.view.buffer, b.view.offset, b.view.range); !r)
            return tl::unexpected(ScorerError::from(r.error(), name));
    }

    auto list = accesses(k, binds);
    // The argument buffer is read by the device when it starts the dispatch, apart from any
    // binding. Listing that read makes the tracker wait for an earlier copy or kernel that wrote
    // the arguments.
    if (d.kind == Dispatch::Indirect) {
        mornet::ensure(d.value < INDIRECT_COMMANDS, "indirect slot past the table");
        list.push_back({identity(*scorer_.indirect), gpu::Stage::Indirect, false});
    }
    // Adding the accesses both records them and returns the barrier they need, so this has to come
    // before the dispatch command and happen once per dispatch.
    barrier(tracker_.add(name, list));

    commands_.bind_pipeline(*k.pipeline);
    commands_.bind_set(*k.pipeline, 0, *set);
    if (k.layout.push_constant_bytes > 0) {
        // The block has the size the module declares. Missing words are zero and surplus ones are
        // cut off: one pushed word for a kernel that declares three arrives as that word and two
        // zeros.
        std::vector<std::uint32_t> block(k.layout.push_constant_bytes / 4, 0);
        std::copy_n(push.begin(), std::min(push.size(), block.size()), block.begin());
        if (auto r = commands_.push_constants(*k.pipeline, std::as_bytes(std::span(block))); !r)
            return tl::unexpected(ScorerError::from(r.error(), name));
    }
    if (d.kind == Dispatch::Direct) {
        // A count of zero is raised to one, so a direct dispatch runs at least one group.
        // split_groups spreads the count over the three dimensions.
        auto g = split_groups(std::max<std::uint64_t>(d.value, 1));
        if (auto r = commands_.dispatch(g[0], g[1], g[2]); !r) return tl::unexpected(ScorerError::from(r.error(), name));
    } else {
        // One indirect command is three 32-bit words, so slot 3 starts at byte 36.
        if (auto r = commands_.dispatch_indirect(*scorer_.indirect, d.value * 12); !r)
            return tl::unexpected(ScorerError::from(r.error(), name));
    }
    // The commands refer to this set until the device has finished, so the recorder has to outlive
    // the submit and wait that follows.
    sets_.push_back(std::move(*set));
    return {};
}

Scored<void> KernelRecorder::fill(const BufferView& view, std::uint32_t value, std::string_view label) {
    // Recorded as a transfer write, so a kernel that uses the buffer later is made to wait for the
    // fill.
    gpu::BufferAccess a{identity(*view.buffer), gpu::Stage::Transfer, true};
    barrier(tracker_.add(label, std::span(&a, 1)));
    if (auto r = commands_.fill(*view.buffer, value, view.offset, view.range); !r)
        return tl::unexpected(ScorerError::from(r.error(), label));
    return {};
}

Scored<void> KernelRecorder::copy(const BufferView& source, const BufferView& target, std::uint64_t bytes,
                                  std::string_view label) {
    // Source and target are entered together, so a single barrier covers both sides of the copy.
    gpu::BufferAccess a[2] = {{identity(*source.buffer), gpu::Stage::Transfer, false},
                              {identity(*target.buffer), gpu::Stage::Transfer, true}};
    barrier(tracker_.add(label, a));
    if (auto r = commands_.copy(*source.buffer, source.offset, *target.buffer, target.offset, bytes); !r)
        return tl::unexpected(ScorerError::from(r.error(), label));
    return {};
}

// Records no work, just the barrier that makes earlier device writes visible to the host. It
// belongs after the last write and before the submit.
void KernelRecorder::host_read(const BufferView& view) {
    gpu::BufferAccess a{identity(*view.buffer), gpu::Stage::Host, false};
    barrier(tracker_.add("host read", std::span(&a, 1)));
}

Scored<void> KernelRecorder::timestamp(std::uint32_t query, vk::PipelineStageFlagBits stage) {
    // Without a query pool this succeeds and does nothing, so callers need not test for timing
    // support.
    if (!scorer_.timestamps) return {};
    if (auto r = commands_.write_timestamp(*scorer_.timestamps->pool, query, stage); !r)
        return tl::unexpected(ScorerError::from(r.error(), "timestamp"));
    return {};
}

// Sums a list on the device in three kernels: the first goes from values to scanned and per-block
// totals, the second works on the totals and writes grand, the third brings the totals into
// scanned. totals needs one word per 256 values, so 600 values need 3. The count is read from a
// buffer, as on later levels the device produces it.
Scored<void> prefix_sum(KernelRecorder& r, const BufferView& values, const BufferView& scanned, const BufferView& totals,
                        const BufferView& grand, const BufferView& count, Dispatch dispatch) {
    if (auto e = r.dispatch(Kernel::scan_blocks, {{0, values}, {1, scanned}, {2, totals}, {3, count}}, dispatch); !e)
        return e;
    // Has to agree with the 256 by which callers size totals and compute the groups of the scan
    // dispatches.
    const std::uint32_t block = 256;
    if (auto e = r.dispatch(Kernel::scan_totals, {{0, totals}, {1, grand}, {2, count}}, Dispatch::direct(1),
                            std::span(&block, 1));
        !e)
        return e;
    return r.dispatch(Kernel::scan_add, {{0, scanned}, {1, totals}, {2, count}}, dispatch);
}

// --- reading back

Scored<std::vector<std::uint32_t>> download(const GpuScorer& scorer, const BufferView& view, std::uint64_t words) {
    // A view without a buffer gives an empty list and no error, so callers that index the result
    // have to check its size.
    if (!view.buffer) return std::vector<std::uint32_t>{};
    // The count is cut to the view's range and raised to at least one: asking for 0 words returns
    // 1, and asking beyond the range returns fewer than requested.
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
        // Without this barrier the host might not see the copied words even after the wait.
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
    // A fourth word, zero, is added so that a region fills a four-word row on the device.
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
    // The count is capped at the row length, so a region that counted more candidates than a row
    // stores still yields a valid range.
    const std::size_t n = std::min<std::size_t>(mornet::at(ranked_count, r, "region"), RANKED_STRIDE);
    // Region r owns the RANKED_STRIDE entries from r * RANKED_STRIDE; what lies behind its count
    // in that row is not returned.
    return {ranked.begin() + r * RANKED_STRIDE, ranked.begin() + r * RANKED_STRIDE + n};
}

std::vector<std::int32_t> Decisions::scores_of(std::size_t r) const {
    const std::size_t n = std::min<std::size_t>(mornet::at(ranked_count, r, "region"), RANKED_STRIDE);
    // Uses the same row and count as ranked_of, so entry k of both lists belongs together.
    return {ranked_scores.begin() + r * RANKED_STRIDE, ranked_scores.begin() + r * RANKED_STRIDE + n};
}

namespace {

// One view per entry of Table, in the same order. run_plan relies on that order when it fills
// these views by index.
struct Tables {
    BufferView bounds, planes, sides, side_starts, points, point_starts, inward, side_points, side_point_starts,
        brush_detail, brush_solid, inward_starts, world_box, world_bounds, extents, plane_basis;
};

// The tables are checked first, because the kernels index one table with numbers from another.
// Tables that equal what their slot already holds are not sent again.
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
    // Of the world boxes and extents just the first entry is used. A missing extent becomes 0, and
    // a missing box becomes an empty table, which is stored as a single zero word.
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
    // A basis is two vectors of three floats, the same shape as a box, so the box form pads each
    // vector to a four-word row.
    if (!(r = put(Table::plane_basis, out.plane_basis, Element::box6, words_of(g.plane_basis))))
        return tl::unexpected(r.error());
    return out;
}

// The buffers that score_pass and section_binds draw on. decide_regions and run_plan fill it
// completely for their kind of level before they record anything. phases_in is the uploaded copy
// of the phases, and phase is the scratch buffer the kernels bind.
struct Views {
    Tables t;
    BufferView regions, live, facet_planes, volumes, vertices, boxes, phases_in;
    BufferView region_count, phase, best, ranked, ranked_scores, ranked_count, candidates, owner, runs;
    BufferView refused_flags, refused_offsets, refused_list, refused_overflow, refused_totals, refused_grand;
    BufferView ranked_offsets, ranked_totals, ranked_grand;
    BufferView large_scratch, large_facing, large_scored, bitmap, gather_refused;
    BufferView escalated, buried, winner, winner_plane, counts, more, section_points;
    BufferView count_upload, args_upload, indirect, discard;
};

// Scores the candidates of a level and packs the ranked ones for the section kernels. Regions the
// plain kernel refuses are gathered into a list and handed to the large kernel in batches. It is
// recorded twice per level, the second time with the escalated kernels and their extra binding.
// The unscored buffer is an output of large_batches, so the caller decides whether that number is
// kept.
Scored<void> score_pass(KernelRecorder& rec, const Views& v, bool escalated_pass, std::uint64_t region_total,
                        const SplitOptions& o, const BufferView& unscored) {
    const Kernel plain = escalated_pass ? Kernel::score_derive_escalated : Kernel::score_derive;
    const Kernel large = escalated_pass ? Kernel::score_derive_escalated_large : Kernel::score_derive_large;
    // The gaps in the numbering are deliberate: 24 is added for the escalated kernels and 14 to 19
    // and 26 for the large ones. dispatch demands exactly the declared bindings, so these cannot
    // be bound up front.
    Binds shared{{0, v.t.bounds},        {1, v.t.planes},       {2, v.live},
                 {3, v.t.sides},         {4, v.t.side_starts},  {5, v.regions},
                 {6, v.best},            {7, v.ranked},         {8, v.ranked_count},
                 {9, v.facet_planes},    {10, v.volumes},       {11, v.ranked_scores},
                 {12, v.t.points},       {13, v.t.point_starts}, {20, v.t.side_points},
                 {21, v.t.side_point_starts}, {22, v.t.brush_detail}, {23, v.phase},
                 {25, v.region_count}};
    if (escalated_pass) shared.push_back({24, v.escalated});
    // Only the last word changes later: it is 0 for the plain kernel and then the first list slot
    // of each large batch.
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
    // Turns the flags into list positions for the scatter below and leaves the number of refused
    // regions in refused_grand.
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
    // Runs on the device because the host does not know how many regions were refused. It gets
    // that total and the argument buffer from which the large dispatches below are started.
    if (auto e = rec.dispatch(Kernel::large_batches, {{0, v.refused_grand}, {1, v.indirect}, {2, unscored}},
                              Dispatch::direct(1), {},
                              "large_batches");
        !e)
        return e;
    Binds large_binds = shared;
    large_binds.insert(large_binds.end(), {{14, v.large_scratch}, {15, v.large_facing}, {16, v.refused_list},
                                           {17, v.large_scored}, {18, v.refused_grand}, {19, v.bitmap},
                                           {26, v.gather_refused}});
    // Recorded for the worst case, that all regions are refused, and capped at BATCHES.
    // SLOTS_PER_BATCH + 1 regions call for two batches, provided the cap allows that many.
    const std::uint64_t batches = std::min<std::uint64_t>((region_total + SLOTS_PER_BATCH - 1) / SLOTS_PER_BATCH, BATCHES);
    for (std::uint64_t k = 0; k < batches; ++k) {
        push[6] = u32(k * SLOTS_PER_BATCH);
        // Batch k takes its group count from its own argument slot, FIRST_SLOT + k. The batches
        // share the same bay buffers, and the tracker orders them one after another.
        if (auto e = rec.dispatch(large, large_binds, Dispatch::indirect(u32(FIRST_SLOT + k)), push); !e) return e;
    }
    // Comes after the large batches, since they bind ranked_count too and the offsets have to
    // reflect their results.
    if (auto e = prefix_sum(rec, v.ranked_count, v.ranked_offsets, v.ranked_totals, v.ranked_grand, v.region_count,
                            Dispatch::indirect(ARG_REGION_SCAN));
        !e)
        return e;
    // Goes from one fixed-length row per region to the candidates, owner and runs buffers that
    // section_binds passes on.
    return rec.dispatch(Kernel::ranked_compact,
                        {{0, v.ranked}, {1, v.ranked_count}, {2, v.ranked_offsets}, {3, v.region_count},
                         {4, v.candidates}, {5, v.owner}, {6, v.runs}},
                        Dispatch::indirect(ARG_REGIONS), {}, "ranked_compact");
}

Binds section_binds(const Views& v, bool escalate) {
    // One list for three section kernels. The number of entries has to match what the kernels
    // declare, so binding 25 is added just for the escalating one.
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

// Decides the given regions once and returns all results to the host, without building children.
// The brush tables and the regions are separate arguments, so the regions need not be those of the
// tables' own first level. An empty region list returns empty decisions before anything is
// uploaded.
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
        // Group counts in the order of the argument slots, mostly one group per 64 items or per
        // 256 scanned values. For R = 100 they are 2, 100, 1, 4, 1, 1, 1, 0, 100.
        const std::uint64_t groups[9] = {ceil_div(R, 64), R, ceil_div(R, 256), ceil_div(2 * R, 64), ceil_div(2 * R, 256),
                                         1, 1, 0, std::min<std::uint64_t>(R, 1024)};
        for (std::size_t s = 0; s < 9; ++s) {
            auto g = split_groups(groups[s]);
            // Three words per command, matching the 12-byte step with which dispatch addresses the
            // slots. Slots past the ninth stay zero here.
            std::copy(g.begin(), g.end(), args.begin() + 3 * s);
        }
    }
    if (!(e = fresh(v.args_upload, Element::word, args, "planner dispatch arguments"))) return tl::unexpected(e.error());
    v.indirect = BufferView{scorer.indirect, 0, scorer.indirect->size()};

    // Scratch: exactly the counts the kernels index.
    {
        // The slots stay borrowed until the submit below has finished, while the recorded commands
        // still use their buffers.
        auto slots = scorer.scratch_slots->borrow();
        // One bit per plane, rounded up to whole words: 33 planes take 2 words.
        const std::uint64_t words_per_bay = (tables.brushes.planes.size() + 31) / 32;
        // One total per 256 regions, the block size of prefix_sum, and never zero.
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
            {S_DISCARD, &v.discard, 1},
        };
        for (const Want& w : wants) {
            // This may replace a buffer that is too small, so all views are taken before the first
            // command refers to one.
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
        // Cleared per call because the result is returned per call. run_plan does not clear it,
        // since there it is read once after the last level.
        if (!(e = rec.fill(v.refused_overflow, 0, "refused overflow"))) return tl::unexpected(e.error());
        // Counters, dispatch arguments and phases of this level.
        if (!(e = rec.copy(v.count_upload, v.region_count, 4, "region count"))) return tl::unexpected(e.error());
        // Copies the shorter of the two ranges, so neither buffer is overrun if their sizes
        // differ.
        if (!(e = rec.copy(v.args_upload, v.indirect, std::min(v.args_upload.range, v.indirect.range), "dispatch arguments")))
            return tl::unexpected(e.error());
        // The kernels work on this copy; the uploaded phases are left as they were.
        if (!(e = rec.copy(v.phases_in, v.phase, R * 4, "region phases"))) return tl::unexpected(e.error());

        // Scoring, buried test, sections, escalation.
        if (!(e = score_pass(rec, v, false, R, options, v.discard))) return tl::unexpected(e.error());
        if (!(e = rec.dispatch(Kernel::region_buried,
                               {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_solid}, {4, v.t.inward},
                                {5, v.t.inward_starts}, {6, v.volumes}, {7, v.vertices}, {9, v.buried}},
                               Dispatch::indirect(ARG_REGIONS))))
            return tl::unexpected(e.error());
        // A bound is four floats, 16 bytes. An empty table has a range of 4 bytes, which divides
        // to 0, so its padding word is not taken for a bound.
        const std::uint32_t bound_count = u32(v.t.world_bounds.range / 16);
        const std::array<std::uint32_t, 4> section_push{0, bound_count, 0xFFFFFFFFu, 0xFFFFFFFFu};
        if (!(e = rec.dispatch(Kernel::section, section_binds(v, false), Dispatch::indirect(ARG_REGIONS), section_push)))
            return tl::unexpected(e.error());
        if (!(e = rec.dispatch(Kernel::section_rest, section_binds(v, false), Dispatch::indirect(ARG_REGIONS),
                               section_push)))
            return tl::unexpected(e.error());
        // Needs the winner, section count and buried flag of the steps before it, and has to run
        // before the second scoring pass, which binds the escalated marks.
        if (!(e = rec.dispatch(Kernel::escalate_mark,
                               {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_detail}, {4, v.winner},
                                {5, v.counts}, {6, v.buried}, {7, v.phase}, {8, v.escalated}},
                               Dispatch::indirect(ARG_REGIONS))))
            return tl::unexpected(e.error());
        // Reuses the ranked, candidates and runs buffers of the first pass, so what is read back
        // afterwards is their state after escalation.
        if (!(e = score_pass(rec, v, true, R, options, v.discard))) return tl::unexpected(e.error());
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
    // Copies the bits instead of converting values, so the word 0xFFFFFFFF becomes -1.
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
    // The results are tested together after all downloads, and the first error in list order is
    // the one returned.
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
    // Section points come in rows of four floats, MAX_CLIP_POINTS rows per region, and are
    // returned with their unused rows.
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


// --- one level of the plan

namespace {

// Slots of the level sequence past the decision run's.
enum LevelSlot : std::size_t {
    // Continues the numbering of Slot, so both enums can index the same slot table without
    // overlap. L_SETS has to stay last, since the two carried sets occupy the slots from there on.
    L_CLIP_OWNER = S_DISCARD + 1, L_CLIP_POINTS, L_CLIP_COUNTS, L_FACET_COUNTS, L_POINT_COUNTS, L_REFUSED,
    L_FACET_OFFSETS, L_FACET_TOTALS, L_FACET_GRAND, L_POINT_OFFSETS, L_POINT_TOTALS, L_POINT_GRAND, L_ITEM_CHILD,
    L_ITEM_BRUSH, L_CHILD_RANGES, L_CHILD_BOXES, L_TOUCHES, L_ITEM_OFFSETS, L_ITEM_TOTALS, L_TOUCH_GRAND,
    L_SLOT_REGIONS, L_KEEP, L_KEEP_OFFSETS, L_KEEP_TOTALS, L_KEEP_GRAND, L_CHILD_COUNT, L_ITEM_COUNT, L_CLIP_COUNT,
    L_DEPTH, L_CULL_TOUCHES, L_REFUSED_TOTAL, L_UNSCORED, L_SETS,
};
// The buffers that carry a level to the next, twice.
enum SetRole : std::size_t { R_REGIONS, R_LIVE, R_BOXES, R_VOLUMES, R_PHASE, R_FACET_PLANES, R_SPANS, R_POINTS, R_SOURCE, ROLES };
// The two sets lie one behind the other, nine roles each: role R_LIVE of set 1 is slot L_SETS +
// 10.
std::size_t set_slot(std::uint64_t set, SetRole role) { return L_SETS + set * ROLES + role; }
// Fails the build when a new slot or role would run past the scorer's slot table.
static_assert(L_SETS + 2 * ROLES <= SCRATCH_SLOTS);

// Rounds up: 257 over 256 gives 2, and 0 gives 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// Zeroes the four refusal counters in a submission of its own. run_plan does not clear them
// between levels, so this has to run before the first level of a plan, or the counts of an earlier
// plan would still be there.
Scored<void> reset_refusals(GpuScorer& scorer) {
    auto slots = scorer.scratch_slots->borrow();
    const gpu::GpuContext& ctx = scorer.context;
    auto commands = ctx.command_buffer();
    if (!commands) return tl::unexpected(ScorerError::from(commands.error(), "seeding"));
    KernelRecorder rec(scorer, *commands);
    for (std::size_t s : {std::size_t{S_GATHER_REFUSED}, std::size_t{L_REFUSED_TOTAL}, std::size_t{S_REFUSED_OVERFLOW},
                          std::size_t{L_UNSCORED}}) {
        auto view = scratch(*slots, s, 1, ctx);
        if (!view) return tl::unexpected(view.error());
        if (auto e = rec.fill(*view, 0, "refusal counter"); !e) return e;
    }
    // Taking the counters may have created buffers, and earlier calls may have left some waiting.
    // They are all zeroed here in full, not just in the one word a counter uses.
    for (const auto& b : slots->unfilled)
        if (auto f = rec.fill(BufferView{b, 0, b->size()}, 0, "zero scratch"); !f) return f;
    slots->unfilled.clear();
    if (auto s = ctx.queue->submit_and_wait(*commands); !s) return tl::unexpected(ScorerError::from(s.error(), "seeding"));
    return {};
}

// Adds the four counters in 64 bits and saturates the sum to 32. Each is fetched with its own
// blocking download, so this is meant for the end of a plan.
Scored<std::uint32_t> read_refusals(GpuScorer& scorer) {
    std::uint64_t total = 0;
    for (std::size_t s : {std::size_t{S_GATHER_REFUSED}, std::size_t{L_REFUSED_TOTAL}, std::size_t{S_REFUSED_OVERFLOW},
                          std::size_t{L_UNSCORED}}) {
        BufferView view;
        {
            auto slots = scorer.scratch_slots->borrow();
            const ScratchBuffer& b = slots->slots[s];
            if (!b.buffer) continue;  // never made: counts as 0
            view = BufferView{b.buffer, 0, 4};
        }
        auto words = download(scorer, view, 1);
        if (!words) return tl::unexpected(words.error());
        total += words->empty() ? 0 : (*words)[0];
    }
    return u32(total);
}

Scored<std::array<std::uint32_t, LEVEL_COUNTER_WORDS>> read_level_counters(const GpuScorer& scorer) {
    // Reads the scorer's counter buffer directly, with no copy on the device. The values are those
    // of the last finished run_plan and are replaced by the next.
    auto words = scorer.level_counters->read_items<std::uint32_t>(0, LEVEL_COUNTER_WORDS);
    if (!words) return tl::unexpected(ScorerError::from(words.error(), "level counters"));
    std::array<std::uint32_t, LEVEL_COUNTER_WORDS> out{};
    std::copy_n(words->begin(), LEVEL_COUNTER_WORDS, out.begin());
    return out;
}

// Runs one whole level: it decides the splits, cuts the regions and writes the children as input
// for the next call. A non-null first uploads a level built by the host; null means the level is
// already in scratch and carried gives its sizes. Those sizes have to be the counters of the run
// just before, since the buffers are bound with exactly these lengths.
Scored<LevelRunTimings> run_plan(GpuScorer& scorer, const Level0* first, const CarriedLevel& carried,
                                 const SplitOptions& options, std::uint32_t repeats, LevelOutputs* outputs) {
    using Clock = std::chrono::steady_clock;
    const bool resident = first == nullptr;
    const BrushTables* tables = resident ? nullptr : &first->tables;
    const std::uint64_t R = resident ? carried.regions : tables->brushes.regions.size();
    LevelRunTimings timings;
    // Starts at the largest value so that the first measured time replaces it. Without timestamps
    // the stages keep this value.
    timings.stages.fill(std::numeric_limits<double>::max());
    if (R == 0) {
        timings.stages.fill(0);
        return timings;
    }
    const gpu::GpuContext& ctx = scorer.context;
    // T counts region and brush pairs, J facets and P facet points of the incoming level. They fix
    // the sizes of the buffers below.
    const std::uint64_t T = resident ? carried.touches : tables->cull.live.size();
    const std::uint64_t J = resident ? carried.facets : tables->facets.facet_planes.size();
    const std::uint64_t P = resident ? carried.points : tables->facets.points.size();
    // A brush that touches a region may touch both of its children, so the worst case is two items
    // per pair. One is the minimum, to keep the buffers bindable.
    const std::uint64_t items = std::max<std::uint64_t>(2 * T, 1);
    const std::uint64_t children = 2 * R;
    // A facet can be cut into two pieces, and the section closes both children. A cube with 6
    // facets in one region needs room for 2 * 6 + 2 * 1 = 14.
    const std::uint64_t facet_bound = 2 * J + 2 * R;
    // Both pieces may repeat the facet's points, a cut adds up to two points per piece, and both
    // children get the section. For a cube with 24 points and 6 facets that is 48 + 24 plus twice
    // MAX_CLIP_POINTS.
    const std::uint64_t point_bound = 2 * P + 4 * J + 2 * MAX_CLIP_POINTS * R;
    const std::uint64_t in_set = scorer.level_set;
    // The first level takes its input from uploads and writes into the current set; later levels
    // read that set and write the other. Starting at 0, the first level fills set 0, the second
    // reads 0 and fills 1, and the third reads 1 and fills 0.
    const std::uint64_t out_set = resident ? 1 - in_set : in_set;
    if (tables) mornet::ensure(tables->brushes.region_phases.size() == R, "a phase per region");

    // The brush tables: uploaded on the first level, looked up afterwards.
    Views v;
    if (!resident) {
        auto up = upload_tables(scorer, *tables);
        if (!up) return tl::unexpected(up.error());
        v.t = *up;
    } else {
        auto slots = scorer.resident_tables->borrow();
        // The position in this list is the Table value used to find the slot, so it has to follow
        // the order of the enumerators.
        BufferView* views[] = {&v.t.bounds, &v.t.planes, &v.t.sides, &v.t.side_starts, &v.t.points, &v.t.point_starts,
                               &v.t.inward, &v.t.side_points, &v.t.side_point_starts, &v.t.brush_detail,
                               &v.t.brush_solid, &v.t.inward_starts, &v.t.world_box, &v.t.world_bounds, &v.t.extents,
                               &v.t.plane_basis};
        for (std::size_t i = 0; i < RESIDENT_SLOTS; ++i) {
            auto view = score_gpu::resident((*slots)[i], static_cast<Table>(i));
            // Fails when a table was not uploaded by an earlier first level; the error names the
            // table.
            if (!view) return tl::unexpected(view.error());
            *views[i] = *view;
        }
    }

    // First-level inputs: fresh host-written buffers.
    BufferView volumes4, vertices, clip_points_in, clip_starts, clip_planes, cuts, counters_up, args_up, host_choice;
    BufferView host_winner, host_plane, host_counts, host_points, host_buried, host_phase, cull_live, cull_owner;
    BufferView cull_facets, parent_planes_first, pack_volumes_first;
    auto fresh = [&](BufferView& view, Element kind, std::vector<std::uint32_t> values, const char* what) -> Scored<void> {
        auto b = fresh_buffer(kind, values, ctx, what);
        if (!b) return tl::unexpected(b.error());
        view = *b;
        return {};
    };
    Scored<void> e;
// Returns from run_plan itself on failure, which a lambda could not do.
#define FRESH(view, kind, values, what) \
    if (!(e = fresh(view, kind, values, what))) return tl::unexpected(e.error())
    if (!resident) {
        const BrushTables& t = *tables;
        std::vector<std::array<std::uint32_t, 4>> regions;
        for (const auto& r : t.brushes.regions) regions.push_back({r[0], r[1], r[2], 0});
        FRESH(v.regions, Element::word, words_of(regions), "planner regions");
        FRESH(v.live, Element::word, t.brushes.live, "planner live list");
        FRESH(v.facet_planes, Element::plane4, words_of(t.cull.facet_planes), "planner facets");
        FRESH(volumes4, Element::word, words_of(t.cull.volumes), "planner volumes");
        FRESH(vertices, Element::point3, words_of(t.cull.vertices), "planner vertices");
        FRESH(v.boxes, Element::box6, words_of(t.state.region_boxes), "planner region boxes");
        FRESH(v.phases_in, Element::word, t.brushes.region_phases, "planner phases");
        FRESH(clip_points_in, Element::point3, words_of(t.facets.points), "planner facet points");
        FRESH(clip_starts, Element::word, t.facets.starts, "planner facet starts");
        FRESH(clip_planes, Element::plane4, words_of(t.facets.facet_cuts), "planner facet cuts");
        FRESH(parent_planes_first, Element::plane4, words_of(t.facets.facet_planes), "planner facet planes");
        FRESH(cuts, Element::plane4, words_of(t.facets.chosen), "planner region cuts");
        std::vector<std::array<std::uint32_t, 4>> jobs;
        // Pads a facet's pair of span values to the four-word rows that the volumes of later
        // levels also have, so pack_count binds either one.
        for (const auto& s : t.facets.spans) jobs.push_back({s[0], s[1], 0, 0});
        FRESH(pack_volumes_first, Element::word, words_of(jobs), "planner clip jobs");
        FRESH(cull_live, Element::word, t.cull.live, "planner cull items");
        FRESH(cull_owner, Element::word, t.cull.live_owner, "planner cull owners");
        // The host's own choice for the level-0 regions, copied over the kernels' results.
        std::vector<std::uint32_t> winner, plane, counts, buried;
        for (std::size_t r = 0; r < R; ++r) {
            const std::uint32_t chosen = mornet::at(t.facets.chosen_index, r, "host choice");
            // Without a chosen plane the winner is all ones and the section count 0; with one the
            // winner is 0, whatever the plane's index is.
            winner.push_back(chosen == NO_PLANE_INDEX ? 0xFFFFFFFFu : 0u);
            plane.push_back(chosen);
            counts.push_back(chosen == NO_PLANE_INDEX ? 0u : t.facets.section_counts[r]);
            buried.push_back(mornet::at(t.facets.buried, r, "host buried"));
        }
        FRESH(host_winner, Element::word, winner, "planner host winner");
        FRESH(host_plane, Element::word, plane, "planner host plane");
        FRESH(host_counts, Element::word, counts, "planner host counts");
        FRESH(host_points, Element::point3, words_of(t.facets.section_slots), "planner host section");
        FRESH(host_buried, Element::word, buried, "planner host buried");
        // Five one-word counters in one buffer, copied to their own buffers below in the same
        // order.
        auto c = level0_counters(t);
        FRESH(counters_up, Element::word, std::vector<std::uint32_t>(c.begin(), c.end()), "planner counters");
        FRESH(args_up, Element::word, level0_arguments(t), "planner dispatch arguments");
    }
#undef FRESH
    v.indirect = BufferView{scorer.indirect, 0, scorer.indirect->size()};

    // Borrowed until the function returns, so the scratch stays held while the device works on it.
    auto slots = scorer.scratch_slots->borrow();
    auto take = [&](std::size_t slot, BufferView& view, std::uint64_t words) -> Scored<void> {
        auto got = scratch(*slots, slot, words, ctx);
        if (!got) return tl::unexpected(got.error());
        view = *got;
        return {};
    };
#define TAKE(slot, view, words) \
    if (!(e = take(slot, view, words))) return tl::unexpected(e.error())
    // Takes the plane count from the uploaded table, 16 bytes per plane, because a resident level
    // has no host tables at hand. 40 planes give 2 words.
    const std::uint64_t words_per_bay = std::max<std::uint64_t>((v.t.planes.range / 16 + 31) / 32, 1);
    const std::uint64_t region_blocks = std::max<std::uint64_t>(ceil_div(R, 256), 1);
    const std::uint64_t child_blocks = std::max<std::uint64_t>(ceil_div(children, 256), 1);
    const std::uint64_t item_blocks = std::max<std::uint64_t>(ceil_div(items, 256), 1);
    // Inputs carried from the previous level.
    BufferView in_spans, in_points;
    if (resident) {
        // These slots were last taken with worst-case sizes, which the carried counts cannot
        // exceed. The buffers are therefore large enough and scratch returns them as they are; a
        // replacement would lose the level's data.
        TAKE(set_slot(in_set, R_REGIONS), v.regions, 4 * R);
        TAKE(set_slot(in_set, R_LIVE), v.live, T);
        TAKE(set_slot(in_set, R_BOXES), v.boxes, 8 * R);
        TAKE(set_slot(in_set, R_VOLUMES), v.volumes, 4 * R);
        TAKE(set_slot(in_set, R_PHASE), v.phase, R);
        TAKE(set_slot(in_set, R_FACET_PLANES), v.facet_planes, 4 * J);
        TAKE(set_slot(in_set, R_SPANS), in_spans, 2 * J);
        TAKE(set_slot(in_set, R_POINTS), in_points, 4 * P);
    } else {
        // On the first level the volumes come straight from the upload, while the phases get a
        // scratch buffer that a copy fills below.
        v.volumes = volumes4;
        TAKE(S_REGION_PHASE, v.phase, R);
    }
    TAKE(S_REGION_COUNT, v.region_count, 1);
    TAKE(S_BEST, v.best, 2 * R);
    TAKE(S_RANKED, v.ranked, RANKED_STRIDE * R);
    TAKE(S_RANKED_SCORES, v.ranked_scores, RANKED_STRIDE * R);
    TAKE(S_RANKED_COUNT, v.ranked_count, R);
    TAKE(S_CANDIDATES, v.candidates, RANKED_STRIDE * R);
    TAKE(S_OWNER, v.owner, RANKED_STRIDE * R);
    TAKE(S_RUNS, v.runs, 2 * R);
    TAKE(S_REFUSED_FLAGS, v.refused_flags, R);
    TAKE(S_REFUSED_OFFSETS, v.refused_offsets, R);
    TAKE(S_REFUSED_LIST, v.refused_list, R);
    TAKE(S_REFUSED_OVERFLOW, v.refused_overflow, 1);
    TAKE(S_REFUSED_TOTALS, v.refused_totals, region_blocks);
    TAKE(S_REFUSED_GRAND, v.refused_grand, 1);
    TAKE(S_RANKED_OFFSETS, v.ranked_offsets, R);
    TAKE(S_RANKED_TOTALS, v.ranked_totals, region_blocks);
    TAKE(S_RANKED_GRAND, v.ranked_grand, 1);
    TAKE(S_LARGE_SCRATCH, v.large_scratch, BAY_WORDS);
    TAKE(S_LARGE_FACING, v.large_facing, BAY_WORDS);
    TAKE(S_LARGE_SCORED, v.large_scored, BAY_WORDS);
    TAKE(S_BITMAP, v.bitmap, SLOTS_PER_BATCH * words_per_bay);
    TAKE(S_GATHER_REFUSED, v.gather_refused, 1);
    TAKE(S_ESCALATED, v.escalated, R);
    TAKE(S_BURIED, v.buried, R);
    TAKE(S_WINNER, v.winner, R);
    TAKE(S_WINNER_PLANE, v.winner_plane, R);
    TAKE(S_COUNTS, v.counts, R);
    TAKE(S_MORE, v.more, R);
    TAKE(S_SECTION_POINTS, v.section_points, 4 * MAX_CLIP_POINTS * R);
    BufferView clip_owner, clip_points, clip_counts, facet_counts, point_counts, refused, facet_offsets, facet_totals;
    BufferView facet_grand, point_offsets, point_totals, point_grand, item_child, item_brush, child_ranges, child_boxes;
    BufferView touches, item_offsets, item_totals, touch_grand, slot_regions, keep, keep_offsets, keep_totals, keep_grand;
    BufferView child_count, item_count, clip_count, depth, cull_touches, refused_total, unscored;
    TAKE(L_CLIP_OWNER, clip_owner, J);
    // The clip pieces take 2 * MAX_CLIP_POINTS points per job; when all of a level's jobs would
    // not fit one buffer they are clipped and packed in batches of jobs.
    const std::uint64_t job_bytes = 16 * 2 * MAX_CLIP_POINTS;
    // A non-zero clip_batch_jobs sets the batch size by hand; zero derives it from the largest
    // buffer the device allows.
    std::uint64_t batch_jobs = scorer.clip_batch_jobs != 0
                                   ? scorer.clip_batch_jobs
                                   : std::max<std::uint64_t>(buffer_limit(*ctx.device) / job_bytes, 1);
    batch_jobs = std::clamp<std::uint64_t>(batch_jobs, 1, std::uint64_t{1} << 22);
    // At least one batch, even without facets. Ten jobs in batches of four make three, with 4, 4
    // and 2 jobs.
    const std::uint64_t batches = std::max<std::uint64_t>(ceil_div(J, batch_jobs), 1);
    TAKE(L_CLIP_POINTS, clip_points, 4 * 2 * MAX_CLIP_POINTS * std::min(J, batch_jobs));
    // Unlike the pieces, the counts are kept for all jobs of the level, because pack_count needs
    // them in one go.
    TAKE(L_CLIP_COUNTS, clip_counts, 2 * J);
    TAKE(L_FACET_COUNTS, facet_counts, children);
    TAKE(L_POINT_COUNTS, point_counts, children);
    TAKE(L_REFUSED, refused, R);
    TAKE(L_FACET_OFFSETS, facet_offsets, children);
    TAKE(L_FACET_TOTALS, facet_totals, child_blocks);
    TAKE(L_FACET_GRAND, facet_grand, 1);
    TAKE(L_POINT_OFFSETS, point_offsets, children);
    TAKE(L_POINT_TOTALS, point_totals, child_blocks);
    TAKE(L_POINT_GRAND, point_grand, 1);
    TAKE(L_ITEM_CHILD, item_child, items);
    TAKE(L_ITEM_BRUSH, item_brush, items);
    TAKE(L_CHILD_RANGES, child_ranges, 2 * children);
    TAKE(L_CHILD_BOXES, child_boxes, 8 * children);
    TAKE(L_TOUCHES, touches, items);
    TAKE(L_ITEM_OFFSETS, item_offsets, items);
    TAKE(L_ITEM_TOTALS, item_totals, item_blocks);
    TAKE(L_TOUCH_GRAND, touch_grand, 1);
    TAKE(L_SLOT_REGIONS, slot_regions, 4 * children);
    TAKE(L_KEEP, keep, children);
    TAKE(L_KEEP_OFFSETS, keep_offsets, children);
    TAKE(L_KEEP_TOTALS, keep_totals, child_blocks);
    TAKE(L_KEEP_GRAND, keep_grand, 1);
    TAKE(L_CHILD_COUNT, child_count, 1);
    TAKE(L_ITEM_COUNT, item_count, 1);
    TAKE(L_CLIP_COUNT, clip_count, 1);
    TAKE(L_DEPTH, depth, 1);
    TAKE(L_CULL_TOUCHES, cull_touches, std::max<std::uint64_t>(T, 1));
    TAKE(L_REFUSED_TOTAL, refused_total, 1);
    TAKE(L_UNSCORED, unscored, 1);
    BufferView discard;
    TAKE(S_DISCARD, discard, 1);
    // Outputs carried to the next level.
    BufferView out_regions, out_live, out_boxes, out_volumes, out_phase, out_planes, out_spans, out_points, out_source;
    // Sized for two children per region, since the real number is known only once the device has
    // run. The next level binds just the part in use.
    TAKE(set_slot(out_set, R_REGIONS), out_regions, 4 * children);
    TAKE(set_slot(out_set, R_LIVE), out_live, items);
    TAKE(set_slot(out_set, R_BOXES), out_boxes, 8 * children);
    TAKE(set_slot(out_set, R_VOLUMES), out_volumes, 4 * children);
    TAKE(set_slot(out_set, R_PHASE), out_phase, children);
    TAKE(set_slot(out_set, R_FACET_PLANES), out_planes, 4 * facet_bound);
    TAKE(set_slot(out_set, R_SPANS), out_spans, 2 * facet_bound);
    TAKE(set_slot(out_set, R_POINTS), out_points, 4 * point_bound);
    TAKE(set_slot(out_set, R_SOURCE), out_source, children);
#undef TAKE

    const auto& o = options;
    const std::uint32_t bound_count = u32(v.t.world_bounds.range / 16);
    const std::array<std::uint32_t, 4> section_push{0, bound_count, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<std::uint64_t, 12> ticks{};
    // Repeats record and submit the level again and keep the shortest times. level_set changes
    // after the loop, so all repeats use the same input and output sets.
    for (std::uint32_t repeat = 0; repeat < std::max(repeats, 1u); ++repeat) {
        const auto start = Clock::now();
        auto commands = ctx.command_buffer();
        if (!commands) return tl::unexpected(ScorerError::from(commands.error(), "level run"));
        KernelRecorder rec(scorer, *commands);
        // Stores the result in e so that the macro can return its error after the test.
        auto check = [&](Scored<void> r) { e = std::move(r); return static_cast<bool>(e); };
#define DO(x) \
    if (!check(x)) return tl::unexpected(e.error())
        if (scorer.timestamps) {
            // Vulkan requires a query to be reset before it is written again.
            if (auto r = commands->reset_queries(*scorer.timestamps->pool, 0, TIMESTAMP_QUERIES); !r)
                return tl::unexpected(ScorerError::from(r.error(), "timestamps"));
            DO(rec.timestamp(0, vk::PipelineStageFlagBits::eTopOfPipe));
        }
        // Uploads: zeroed scratch, the first level's counters, arguments and phases.
        for (const auto& b : slots->unfilled) DO(rec.fill(BufferView{b, 0, b->size()}, 0, "zero scratch"));
        slots->unfilled.clear();
        if (!resident) {
            // The first level's counters come from the host. The order matches the words of
            // counters_up, one word per buffer.
            const BufferView counters[5] = {v.region_count, child_count, item_count, clip_count, depth};
            for (std::size_t i = 0; i < 5; ++i)
                DO(rec.copy(BufferView{counters_up.buffer, 4 * i, 4}, counters[i], 4, "level counter"));
            DO(rec.copy(args_up, v.indirect, std::min(args_up.range, v.indirect.range), "dispatch arguments"));
            DO(rec.copy(v.phases_in, v.phase, R * 4, "region phases"));
        }
        DO(rec.timestamp(1, vk::PipelineStageFlagBits::eBottomOfPipe));
        if (resident) {
            const std::uint32_t large_slots = SLOTS_PER_BATCH;
            // Later levels set the same counters and the dispatch arguments on the device, from
            // the totals the previous level left in scratch. It has to run before the scans below
            // write new totals into those buffers, and before the first indirect dispatch.
            DO(rec.dispatch(Kernel::level_counts,
                            {{0, keep_grand}, {1, touch_grand}, {2, facet_grand}, {3, v.region_count}, {4, child_count},
                             {5, item_count}, {6, clip_count}, {7, v.indirect}, {8, depth}},
                            Dispatch::direct(1), std::span(&large_slots, 1)));
        }
        // Scoring, buried test, sections, escalation.
        DO(score_pass(rec, v, false, R, o, unscored));
        DO(rec.timestamp(2, vk::PipelineStageFlagBits::eBottomOfPipe));
        // Carried regions have packed facets, reached through spans and points, while the first
        // level has uploaded vertices. Both variants write the same buried buffer.
        if (resident) {
            DO(rec.dispatch(Kernel::region_buried_packed,
                            {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_solid}, {4, v.t.inward},
                             {5, v.t.inward_starts}, {6, v.volumes}, {7, in_spans}, {8, in_points}, {9, v.buried}},
                            Dispatch::indirect(ARG_REGIONS)));
        } else {
            DO(rec.dispatch(Kernel::region_buried,
                            {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_solid}, {4, v.t.inward},
                             {5, v.t.inward_starts}, {6, v.volumes}, {7, vertices}, {9, v.buried}},
                            Dispatch::indirect(ARG_REGIONS)));
        }
        DO(rec.dispatch(Kernel::section, section_binds(v, false), Dispatch::indirect(ARG_REGIONS), section_push));
        DO(rec.dispatch(Kernel::section_rest, section_binds(v, false), Dispatch::indirect(ARG_REGIONS), section_push));
        DO(rec.dispatch(Kernel::escalate_mark,
                        {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, v.t.brush_detail}, {4, v.winner},
                         {5, v.counts}, {6, v.buried}, {7, v.phase}, {8, v.escalated}},
                        Dispatch::indirect(ARG_REGIONS)));
        DO(score_pass(rec, v, true, R, o, discard));
        DO(rec.dispatch(Kernel::section_escalate, section_binds(v, true), Dispatch::indirect(ARG_REGIONS), section_push));
        if (!resident) {
            // One decision for the root: the host's, which the level-0 regions were cut by.
            DO(rec.copy(host_winner, v.winner, 4 * R, "host winner"));
            DO(rec.copy(host_plane, v.winner_plane, 4 * R, "host plane"));
            DO(rec.copy(host_counts, v.counts, 4 * R, "host section count"));
            DO(rec.copy(host_points, v.section_points, 16 * MAX_CLIP_POINTS * R, "host section"));
            DO(rec.copy(host_buried, v.buried, 4 * R, "host buried"));
            DO(rec.copy(v.phases_in, v.phase, 4 * R, "host phase"));
        }
        DO(rec.timestamp(3, vk::PipelineStageFlagBits::eBottomOfPipe));
        // Clip every facet of every region by its plane. In one batch the pieces stay for the
        // packing; in several, this pass gives the counts and each batch is clipped again (the
        // same kernel on the same inputs) just before it is packed.
        const std::array<std::uint32_t, 1> zero{0};
        BufferView pack_volumes = resident ? v.volumes : pack_volumes_first;
        BufferView parent_planes = resident ? v.facet_planes : parent_planes_first;
        // Carried facets have no cutting plane of their own. This prepares the owner list through
        // which clip_resident gets from a facet to its region's winning plane; on the first level
        // the cut planes were uploaded per facet.
        if (resident)
            DO(rec.dispatch(Kernel::clip_owner, {{0, v.volumes}, {1, v.region_count}, {2, clip_owner}},
                            Dispatch::indirect(ARG_REGIONS)));
        auto clip_batch = [&](std::uint64_t b) -> Scored<void> {
            // With a single batch the group count comes from the device and the range words stay
            // zero. With several, the host passes the range itself: for 10 jobs in batches of 4,
            // batch 2 has base 8 and span 2.
            Dispatch d = Dispatch::indirect(ARG_CLIP);
            std::array<std::uint32_t, 3> push{0, 0, 0};
            if (batches > 1) {
                const std::uint64_t base = b * batch_jobs;
                const std::uint64_t span = std::min(batch_jobs, J - base);
                d = Dispatch::direct(std::max<std::uint64_t>(ceil_div(span, 64), 1));
                push = {0, u32(base), u32(span)};
            }
            if (resident)
                return rec.dispatch(Kernel::clip_resident,
                                    {{0, in_points}, {1, in_spans}, {2, v.t.planes}, {3, clip_points}, {4, clip_counts},
                                     {5, clip_owner}, {6, v.winner_plane}, {7, clip_count}},
                                    d, push);
            return rec.dispatch(Kernel::clip,
                                {{0, clip_points_in}, {1, clip_starts}, {2, clip_planes}, {3, clip_points},
                                 {4, clip_counts}, {7, clip_count}},
                                d, push);
        };
        // Later batches overwrite the pieces of earlier ones, but the counts of all jobs are
        // complete after this loop.
        for (std::uint64_t b = 0; b < batches; ++b) DO(clip_batch(b));
        DO(rec.timestamp(4, vk::PipelineStageFlagBits::eBottomOfPipe));
        if (!resident && T > 0) {
            const std::uint32_t cull_items = u32(T);
            DO(rec.dispatch(Kernel::cull,
                            {{0, v.t.points}, {1, v.t.point_starts}, {2, v.t.inward}, {3, v.t.inward_starts},
                             {4, v.facet_planes}, {5, vertices}, {6, volumes4}, {7, cull_live}, {8, cull_owner},
                             {9, cull_touches}},
                            Dispatch::indirect(ARG_CULL), std::span(&cull_items, 1)));
        }
        DO(rec.timestamp(5, vk::PipelineStageFlagBits::eBottomOfPipe));
        // Count, scan and pack the children's facets.
        DO(rec.dispatch(Kernel::pack_count,
                        {{0, pack_volumes}, {1, clip_counts}, {2, v.counts}, {3, facet_counts}, {4, point_counts},
                         {5, refused}, {6, refused_total}, {7, v.region_count}},
                        Dispatch::indirect(ARG_REGIONS), zero));
        DO(rec.timestamp(6, vk::PipelineStageFlagBits::eBottomOfPipe));
        // The two scans turn the counts into places in the packed tables. These places are fixed
        // before any packing, so the batches can be written in any order.
        DO(prefix_sum(rec, facet_counts, facet_offsets, facet_totals, facet_grand, child_count,
                      Dispatch::indirect(ARG_CHILD_SCAN)));
        DO(prefix_sum(rec, point_counts, point_offsets, point_totals, point_grand, child_count,
                      Dispatch::indirect(ARG_CHILD_SCAN)));
        DO(rec.timestamp(7, vk::PipelineStageFlagBits::eBottomOfPipe));
        Binds pack{{0, pack_volumes},   {1, clip_counts},   {2, clip_points},   {3, parent_planes},
                   {5, v.counts},       {6, v.section_points}, {7, facet_offsets}, {8, point_offsets},
                   {9, out_planes},     {10, out_points},   {11, out_spans},    {12, refused},
                   {14, child_count}};
        // The two pack kernels differ in where the cutting plane comes from: the plane table with
        // the winner's index, or the uploaded cut per region.
        if (resident) {
            pack.push_back({4, v.t.planes});
            pack.push_back({13, v.winner_plane});
        } else {
            pack.push_back({4, cuts});
        }
        const Kernel pack_kernel = resident ? Kernel::pack_write_resident : Kernel::pack_write;
        // The last batch's pieces are still at hand: it packs first, then each earlier batch is
        // clipped again and packed. Every batch writes its own places of the packed tables.
        for (std::uint64_t k = 0; k < batches; ++k) {
            // With three batches the order is 2, 0, 1.
            const std::uint64_t b = k == 0 ? batches - 1 : k - 1;
            if (k > 0) DO(clip_batch(b));
            const std::uint64_t base = b * batch_jobs;
            // The pushed range is the batch's first job and its end, with 0 as the end for the
            // last batch. Ten jobs in batches of four push (8, 0), (0, 4) and (4, 8).
            const std::array<std::uint32_t, 3> push{0, u32(base), b + 1 == batches ? 0u : u32(base + batch_jobs)};
            DO(rec.dispatch(pack_kernel, pack, Dispatch::indirect(ARG_CHILDREN), push));
        }
        DO(rec.timestamp(8, vk::PipelineStageFlagBits::eBottomOfPipe));
        // The children: their brushes, facet ranges and boxes.
        DO(rec.dispatch(Kernel::level_items,
                        {{0, v.regions}, {1, v.live}, {2, v.region_count}, {3, item_child}, {4, item_brush}},
                        Dispatch::indirect(ARG_REGIONS)));
        DO(rec.dispatch(Kernel::child_ranges, {{0, facet_counts}, {1, facet_offsets}, {2, child_count}, {3, child_ranges}},
                        Dispatch::indirect(ARG_CHILDREN)));
        // Works on the packed points through the ranges, so it has to follow both the packing and
        // child_ranges.
        DO(rec.dispatch(Kernel::child_boxes,
                        {{0, out_points}, {1, out_spans}, {2, child_ranges}, {3, child_count}, {4, child_boxes}},
                        Dispatch::indirect(ARG_CHILDREN)));
        // Tests the items against the children's packed facets and writes a touch word per item,
        // the input of the scan that follows.
        DO(rec.dispatch(Kernel::cull_children,
                        {{0, v.t.points}, {1, v.t.point_starts}, {2, v.t.inward}, {3, v.t.inward_starts},
                         {4, out_planes}, {5, out_points}, {6, out_spans}, {7, child_ranges}, {8, item_child},
                         {9, item_brush}, {10, item_count}, {11, touches}},
                        Dispatch::indirect(ARG_ITEMS)));
        DO(rec.timestamp(9, vk::PipelineStageFlagBits::eBottomOfPipe));
        // The grand total is the number of live entries in the next level, which the host gets
        // back as carried.touches.
        DO(prefix_sum(rec, touches, item_offsets, item_totals, touch_grand, item_count, Dispatch::indirect(ARG_ITEM_SCAN)));
        DO(rec.timestamp(10, vk::PipelineStageFlagBits::eBottomOfPipe));
        // The next level's regions.
        DO(rec.dispatch(Kernel::compact_live,
                        {{0, touches}, {1, item_offsets}, {2, item_brush}, {3, item_count}, {4, out_live}},
                        Dispatch::indirect(ARG_ITEMS)));
        DO(rec.dispatch(Kernel::next_level,
                        {{0, v.regions}, {1, item_offsets}, {2, touch_grand}, {3, v.region_count}, {4, item_count},
                         {5, slot_regions}},
                        Dispatch::indirect(ARG_CHILDREN)));
        const std::uint32_t max_depth = o.max_depth;
        // Gets the depth counter and the pushed max_depth along with the facet counts, buried
        // flags and winners. The keep flags it writes decide which children reach the next level.
        DO(rec.dispatch(Kernel::child_keep,
                        {{0, facet_counts}, {1, v.buried}, {2, child_count}, {3, keep}, {4, v.winner}, {5, depth}},
                        Dispatch::indirect(ARG_CHILDREN), std::span(&max_depth, 1)));
        DO(prefix_sum(rec, keep, keep_offsets, keep_totals, keep_grand, child_count, Dispatch::indirect(ARG_CHILD_SCAN)));
        // Gathers the kept children into the output set. out_source records the child slot each
        // one came from, which partition uses to link parents and children. Facets and points are
        // not moved; out_volumes takes over the ranges that refer to them.
        DO(rec.dispatch(Kernel::child_gather,
                        {{0, keep}, {1, keep_offsets}, {2, slot_regions}, {3, child_count}, {4, out_regions},
                         {5, out_source}, {6, child_ranges}, {7, child_boxes}, {8, out_volumes}, {9, out_boxes},
                         {10, v.phase}, {11, out_phase}},
                        Dispatch::indirect(ARG_CHILDREN)));
        DO(rec.timestamp(11, vk::PipelineStageFlagBits::eBottomOfPipe));
        // The counts the host reads.
        const BufferView counters_view{scorer.level_counters, 0, scorer.level_counters->size()};
        // The order is a contract with the readers of the counters: kept children, touches,
        // facets, points.
        const BufferView grands[LEVEL_COUNTER_WORDS] = {keep_grand, touch_grand, facet_grand, point_grand};
        for (std::size_t i = 0; i < LEVEL_COUNTER_WORDS; ++i)
            DO(rec.copy(grands[i], BufferView{scorer.level_counters, 4 * i, 4}, 4, "level counters"));
        rec.host_read(counters_view);
#undef DO
        // Zero means no time has been taken yet, so it is replaced by a huge value and the first
        // measurement wins.
        timings.recording = std::min(timings.recording == 0 ? 1e300 : timings.recording,
                                     std::chrono::duration<double>(Clock::now() - start).count());
        if (auto s = ctx.queue->submit_and_wait(*commands); !s)
            return tl::unexpected(ScorerError::from(s.error(), "level run"));
        // Counted from the same start as the recording time, so it includes it.
        timings.wall = std::min(timings.wall == 0 ? 1e300 : timings.wall,
                                std::chrono::duration<double>(Clock::now() - start).count());
        if (outputs) outputs->recorded = rec.tracker();
        if (scorer.timestamps) {
            auto got = scorer.timestamps->pool->results(0, TIMESTAMP_QUERIES);
            if (!got) return tl::unexpected(ScorerError::from(got.error(), "timestamps"));
            std::copy_n(got->begin(), TIMESTAMP_QUERIES, ticks.begin());
            // The period is given in nanoseconds per tick; the factor makes the times seconds.
            const double period = scorer.timestamps->timestamp_period * 1e-9;
            const double total = static_cast<double>(ticks[11] >= ticks[0] ? ticks[11] - ticks[0] : 0) * period;
            timings.gpu_total = timings.gpu_total ? std::min(*timings.gpu_total, total) : total;
            // Twelve queries bound eleven stages. A tick lower than the one before counts as 0, as
            // the unsigned difference would wrap to a huge number.
            for (std::size_t k = 0; k < 11; ++k) {
                const double d = static_cast<double>(ticks[k + 1] >= ticks[k] ? ticks[k + 1] - ticks[k] : 0) * period;
                timings.stages[k] = std::min(timings.stages[k], d);
            }
        }
    }
    // Reached only when all runs succeeded. After an error the old set stays current, and after
    // success the next resident call finds this level's children in it.
    scorer.level_set = out_set;
    if (outputs) {
        // The views refer to scratch slots that the next run_plan uses again, so the caller has to
        // read what it needs before that call.
        outputs->regions = u32(R);
        outputs->winner_plane = v.winner_plane;
        outputs->phase = v.phase;
        outputs->buried = v.buried;
        outputs->counts = v.counts;
        outputs->section_points = v.section_points;
        outputs->source = out_source;
        outputs->boxes = out_boxes;
    }
    return timings;
}

}  // namespace tandrel::score_gpu
