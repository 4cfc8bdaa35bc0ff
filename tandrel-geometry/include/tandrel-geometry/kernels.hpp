#pragma once
// Recording the planner's kernels: every dispatch goes through one recorder that binds exactly
// the bindings the kernel's module declares, derives the buffers it reads and writes from those
// declarations, and records the barrier that orders it after the commands it depends on.
// Also the scoring pass, the prefix sum, and the decision run of one level's regions (scores,
// buried test, sections and escalation) with its read-backs.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <gpu-context/gpu.hpp>
#include <tandrel-geometry/brush_tables.hpp>
#include <tandrel-geometry/level0.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/pipelines.hpp>
#include <tandrel-geometry/score_gpu.hpp>

namespace tandrel::score_gpu {

// One storage-buffer write of a descriptor set.
struct Bind {
    std::uint32_t binding = 0;
    BufferView view;
};
using Binds = std::vector<Bind>;

struct Dispatch {
    enum Kind : std::uint8_t { Direct, Indirect };
    Kind kind = Direct;
    std::uint64_t value = 1;  // groups (Direct) or slot of the indirect table (Indirect)
    static Dispatch direct(std::uint64_t groups) { return {Direct, groups}; }
    static Dispatch indirect(std::uint32_t slot) { return {Indirect, slot}; }
};

class KernelRecorder {
public:
    KernelRecorder(const GpuScorer& scorer, gpu::CommandBuffer& commands) : scorer_(scorer), commands_(commands) {}

    // Binds `binds` (exactly the module's declared bindings), pushes `push` (zero-padded to the
    // module's block), and dispatches; a descriptor set that cannot be made fails as
    // "{label}: {message}".
    Scored<void> dispatch(score_gpu::Kernel kernel, const Binds& binds, Dispatch dispatch,
                          std::span<const std::uint32_t> push = {}, std::string_view label = {});
    Scored<void> fill(const BufferView& view, std::uint32_t value, std::string_view label);
    Scored<void> copy(const BufferView& source, const BufferView& target, std::uint64_t bytes, std::string_view label);
    // Makes writes to the buffer visible to host reads after the fence.
    void host_read(const BufferView& view);
    // Writes timestamp `query` (when the scorer has a pool).
    Scored<void> timestamp(std::uint32_t query, vk::PipelineStageFlagBits stage);

    const gpu::DependencyTracker& tracker() const { return tracker_; }
    gpu::CommandBuffer& commands() { return commands_; }

private:
    std::vector<gpu::BufferAccess> accesses(const score_gpu::CompiledKernel& k, const Binds& binds) const;
    void barrier(const gpu::Barrier& b);

    const GpuScorer& scorer_;
    gpu::CommandBuffer& commands_;
    gpu::DependencyTracker tracker_;
    std::vector<gpu::DescriptorSet> sets_;  // alive until the recorder goes, after the fence
};

// The three-pass exclusive prefix sum of `count[0]` values.
Scored<void> prefix_sum(KernelRecorder& r, const BufferView& values, const BufferView& scanned,
                        const BufferView& totals, const BufferView& grand, const BufferView& count, Dispatch dispatch);

// Per-region inputs of one level, as the kernels read them.
struct LevelRegions {
    std::vector<std::array<std::uint32_t, 4>> regions;  // live start, live count, sample step, 0
    std::vector<std::uint32_t> live;
    std::vector<GeometryPlane> facet_planes;
    std::vector<std::array<std::uint32_t, 4>> volumes;  // facet start, count, vertex start, count
    std::vector<Vec3> vertices;
    std::vector<Box6> boxes;
    std::vector<std::uint32_t> phases;
    // The root region of level 0.
    static LevelRegions from_level0(const BrushTables& tables);
};

// What the decision kernels leave per region, read back.
struct Decisions {
    std::vector<std::array<std::int32_t, 2>> best;
    std::vector<std::uint32_t> ranked;  // 96 per region
    std::vector<std::int32_t> ranked_scores;
    std::vector<std::uint32_t> ranked_count;
    std::vector<std::uint32_t> buried;
    std::vector<std::int32_t> winner;
    std::vector<std::uint32_t> winner_plane;
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> more;
    std::vector<std::array<float, 4>> section_points;  // 32 per region
    std::vector<std::uint32_t> phases;
    std::vector<std::uint32_t> escalated;
    std::vector<std::uint32_t> candidates;  // the compacted jobs of the last scoring pass
    std::vector<std::uint32_t> refused_overflow;  // the refused list's overflow counter
    gpu::DependencyTracker recorded;  // every command of the run with its barriers
    // The ranked planes of region r, best first.
    std::vector<std::uint32_t> ranked_of(std::size_t r) const;
    std::vector<std::int32_t> scores_of(std::size_t r) const;
};

// Uploads the brush tables (upload-if-changed into the resident slots) and the regions, then
// records and runs one submission: the scoring pass, the buried test, the sections, the
// escalation with its second scoring pass and sections; reads back every per-region result.
Scored<Decisions> decide_regions(GpuScorer& scorer, const BrushTables& tables, const LevelRegions& regions,
                                 const SplitOptions& options);

// The counts one level run hands to the next (the level counters after its fence).
struct CarriedLevel {
    std::uint32_t regions = 0;
    std::uint32_t touches = 0;  // live entries
    std::uint32_t facets = 0;   // clip jobs
    std::uint32_t points = 0;   // facet points
};

struct LevelRunTimings {
    std::optional<double> gpu_total;  // seconds of device time, without a timestamp pool none
    std::array<double, 11> stages{};  // uploads, scoring, sections, clip, cull, counting, scans, packing,
                                      // children, item scan, next regions
    double recording = 0;
    double wall = 0;
};

// Where a run left what the driver reads back.
struct LevelOutputs {
    std::uint32_t regions = 0;
    BufferView winner_plane, phase, buried, counts, section_points, source;
    BufferView boxes;  // the next level's region boxes (low, high per region)
    gpu::DependencyTracker recorded;
};

// One level of the plan in one submission: `first` holds the level-0 tables on the first run
// of a partition; later runs (first null) are resident and take `carried` from the previous
// run's counters.
Scored<LevelRunTimings> run_plan(GpuScorer& scorer, const Level0* first, const CarriedLevel& carried,
                                 const SplitOptions& options, std::uint32_t repeats, LevelOutputs* outputs);
// The partition's refusal counters: set to zero, and their sum.
Scored<void> reset_refusals(GpuScorer& scorer);
Scored<std::uint32_t> read_refusals(GpuScorer& scorer);
Scored<std::array<std::uint32_t, LEVEL_COUNTER_WORDS>> read_level_counters(const GpuScorer& scorer);

// Reads the first min(words, buffer words) words (at least one) of a buffer through a
// host-readable staging copy.
Scored<std::vector<std::uint32_t>> download(const GpuScorer& scorer, const BufferView& view, std::uint64_t words);

}  // namespace tandrel::score_gpu
