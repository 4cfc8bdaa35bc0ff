/*
 * Splits a set of items into a tree of regions, one level per GPU run, and rebuilds each level's
 * decisions on the host. partition prepares the first level on the host and passes it to run_plan;
 * after that the regions stay on the GPU and only four counters are handed from run to run. In
 * each round it reads the current level's outputs, turns them into a list of splits and starts the
 * next level, until no child remains. The refusal counters are shared state in the scorer, so they
 * are reset before the first run and read after the last.
 */
#include "tandrel-geometry/device_tree.hpp"

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include <mornet/invariant.hpp>

#include "tandrel-geometry/kernels.hpp"
#include "tandrel-geometry/level0.hpp"

namespace tandrel::device_tree {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// An error in any run or read-back ends the call, and the levels collected so far are discarded.
Scored<SplitPlan> partition(GpuScorer& scorer, const std::vector<PartitionItem>& items, const SplitOptions& options) {
    using namespace score_gpu;
    SplitPlan plan;
    auto start = Clock::now();
    Level0 level = tree::build_level(items, options);
    plan.timings.level0 = since(start);
    const std::uint64_t plane_count = level.planes.size();

    // Seeding: the refusal counters, then the first level from the host's tables.
    auto note = Clock::now();
    if (auto r = reset_refusals(scorer); !r) return tl::unexpected(r.error());
    LevelOutputs outputs;
    if (auto r = run_plan(scorer, &level, CarriedLevel{}, options, 1, &outputs); !r) return tl::unexpected(r.error());
    plan.timings.seeding = since(note);

    // Number of regions in the level whose outputs are read next. It starts at the single root and
    // becomes the count of kept children.
    std::uint64_t f = 1;
    // A sound device keeps no child past max_depth; a faulty one must not loop forever.
    const std::uint64_t level_limit = std::uint64_t{options.max_depth} + 2;
    for (std::uint64_t depth = 0;; ++depth) {
        if (depth >= level_limit)
            return tl::unexpected(ScorerError::vulkan(fmt::format(
                "the GPU kept splitting past {} levels, more than the depth limit allows", level_limit)));
        // Read back this level's decisions and the next level's sources.
        note = Clock::now();
        // These views point into scratch that the next run_plan writes again, so the level has to
        // be read before that call.
        auto winner_plane = download(scorer, outputs.winner_plane, f);
        auto phase = download(scorer, outputs.phase, f);
        auto buried = download(scorer, outputs.buried, f);
        auto counts = download(scorer, outputs.counts, f);
        auto points = download(scorer, outputs.section_points, 4 * MAX_CLIP_POINTS * f);
        auto counters = read_level_counters(scorer);
        for (auto* r : {&winner_plane, &phase, &buried, &counts, &points})
            if (!*r) return tl::unexpected(r->error());
        if (!counters) return tl::unexpected(counters.error());
        const std::uint64_t n = (*counters)[0];
        std::vector<std::uint32_t> source;
        if (n > 0) {
            auto s = download(scorer, outputs.source, n);
            if (!s) return tl::unexpected(s.error());
            source = std::move(*s);
        }
        plan.timings.reading_back += since(note);

        // The level list.
        note = Clock::now();
        // Inverts source, which gives for each region of the next level the slot it came from, 2r
        // or 2r + 1. With two regions and source {0, 3}, slot 0 maps to region 0, slot 3 to region
        // 1, and slots 1 and 2 stay empty.
        std::vector<std::optional<std::uint32_t>> child(2 * f);
        for (std::uint64_t i = 0; i < n && i < source.size(); ++i)
            if (source[i] < 2 * f) child[source[i]] = static_cast<std::uint32_t>(i);
        PlanLevel list(f);
        for (std::uint64_t r = 0; r < f; ++r) {
            // A region skipped by one of these tests keeps its default entry in the list, so list
            // positions still equal region numbers.
            if (r >= winner_plane->size() || (*winner_plane)[r] == 0xFFFFFFFFu) continue;
            if (r < buried->size() && (*buried)[r] != 0) continue;
            if (r >= counts->size()) continue;
            // Read as signed, so a word with its top bit set becomes negative and is skipped like
            // zero.
            const auto count = static_cast<std::int32_t>((*counts)[r]);
            if (count <= 0) continue;
            const std::uint32_t plane = (*winner_plane)[r];
            if (plane >= plane_count)
                return tl::unexpected(ScorerError::vulkan(
                    fmt::format("the GPU chose plane {} for region {}, past the {} planes", plane, r, plane_count)));
            // Besides catching bad output, this keeps the point index below within the region's
            // own block.
            if (count > static_cast<std::int32_t>(MAX_CLIP_POINTS))
                return tl::unexpected(ScorerError::vulkan(
                    fmt::format("the GPU gave region {} a section of {} points, more than {}", r, count, MAX_CLIP_POINTS)));
            RegionSplit split;
            split.children = {child[2 * r], child[2 * r + 1]};
            for (std::int32_t k = 0; k < count; ++k) {
                // A region owns MAX_CLIP_POINTS rows of four words, of which the first three are
                // the coordinates.
                const std::size_t at = 4 * (MAX_CLIP_POINTS * r + static_cast<std::uint64_t>(k));
                mornet::ensure(at + 2 < points->size(), "section point past the read-back");
                Vec3 p;
                std::memcpy(&p.x, &(*points)[at], 4);
                std::memcpy(&p.y, &(*points)[at + 1], 4);
                std::memcpy(&p.z, &(*points)[at + 2], 4);
                split.section.push_back(p);
            }
            split.plane = static_cast<std::int32_t>(plane);
            split.detail = r < phase->size() && (*phase)[r] != 0;
            list[r] = std::move(split);
        }
        plan.levels.push_back(std::move(list));
        plan.timings.levels += 1;
        plan.timings.rebuilding += since(note);

        // The next level, while regions remain.
        note = Clock::now();
        // The last level's list is already stored at this point, so leaving here loses nothing.
        if (n == 0) {
            plan.timings.gpu += since(note);
            break;
        }
        f = n;
        // In order: kept children, touches, facets and points, the totals that run_plan copied at
        // the end of its run.
        CarriedLevel carried{(*counters)[0], (*counters)[1], (*counters)[2], (*counters)[3]};
        if (auto r = run_plan(scorer, nullptr, carried, options, 1, &outputs); !r) return tl::unexpected(r.error());
        plan.timings.gpu += since(note);
    }

    auto unsplit = read_refusals(scorer);
    if (!unsplit) return tl::unexpected(unsplit.error());
    plan.unsplit = *unsplit;
    // Moved out last because the first run_plan reads the level's tables.
    plan.planes = std::move(level.planes);
    plan.brushes = std::move(level.brushes);
    return plan;
}

}  // namespace tandrel::device_tree
