// Plans a generated sealed hall of rooms (about 5000 items, and its two hull lists) on the GPU
// and prints the partition timings, the planned tree build and the peak memory.
// Usage: planner_bench [rooms_x rooms_y]. Mesa keeps a shader cache, so a second run is warm.

#include <chrono>
#include <cstdio>
#include <cstdlib>


#include <gpu-context/context.hpp>
#include <tandrel-geometry/device_tree.hpp>
#include <tandrel-geometry/tree.hpp>

#include "tree_fixtures.hpp"
#include "peak_memory.hpp"

using namespace tandrel;


// Times two stages apart, the GPU partition and the tree build from its result. Returns false if
// either fails, but only a failed partition stops it before the report line.
static bool plan_one(GpuScorer& scorer, const char* name, const std::vector<PartitionItem>& items,
                     const SplitOptions& options) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto plan = device_tree::partition(scorer, items, options);
    const double planned = std::chrono::duration<double>(Clock::now() - start).count();
    if (!plan) {
        std::fprintf(stderr, "%s: the GPU could not plan how to split this level: %s\n", name, plan.error().text().c_str());
        return false;
    }
    // The timings and the unsplit count are copied out for the report before parts of the plan are
    // moved into the tree build.
    const PartitionTimings t = plan->timings;
    const std::uint32_t unsplit = plan->unsplit;
    start = Clock::now();
    // The build gets the same items and options as the partition, since the plan was made for
    // them. The planes and brushes are moved, so the plan must not be used for them afterwards.
    auto tree = tree::build_planned(items, options, plan->levels, plan->unsplit, std::move(plan->planes),
                                    std::move(plan->brushes));
    const double built = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %zu items, partition %.3f s (level0 %.3f, seeding %.3f, levels %llu, reading_back %.3f, "
                "rebuilding %.3f, gpu %.3f), unsplit %u, planned tree %.3f s, %llu leaves\n",
                name, items.size(), planned, t.level0, t.seeding, static_cast<unsigned long long>(t.levels),
                t.reading_back, t.rebuilding, t.gpu, unsplit, built,
                tree ? static_cast<unsigned long long>(tree->leaf_count) : 0ull);
    // A failed build still prints its line, with 0 leaves, and is reported to main through this
    // result.
    return static_cast<bool>(tree);
}

int main(int argc, char** argv) {
    // The grid size is taken only when both numbers are given; a single argument is ignored and
    // the default of 20 by 19 is used.
    const int nx = argc > 2 ? std::atoi(argv[1]) : 20;
    const int ny = argc > 2 ? std::atoi(argv[2]) : 19;
    auto items = fixtures::rooms_with_pillars(nx, ny);
    // The shell grows with the grid at 544 units per room. For 20 by 19 its upper corner is at 20
    // * 544 + 32 = 10912 and 19 * 544 + 32 = 10368.
    auto shell = fixtures::room({-64, -64, -64}, {nx * 544.0f + 32, ny * 544.0f + 32, 320}, 16);
    items.insert(items.end(), shell.begin(), shell.end());

    using Clock = std::chrono::steady_clock;
    // This one start serves both the GPU setup time and the final total, so the total includes the
    // setup, the hull expansion and all three plans, but not the making of the items.
    auto start = Clock::now();
    auto context = gpu::GpuContext::shared();
    if (!context) {
        std::fprintf(stderr, "planner_bench: %s\n", context.error().text().c_str());
        return 1;
    }
    auto scorer = GpuScorer::cached(*context);
    if (!scorer) {
        std::fprintf(stderr, "planner_bench: cannot build the shaders the partition runs on: %s\n",
                     scorer.error().text().c_str());
        return 1;
    }
    std::printf("GPU setup (%s): %.3f s\n", context->name.c_str(),
                std::chrono::duration<double>(Clock::now() - start).count());
    bool ok = plan_one(*scorer, "world", items, SplitOptions::world());
    // &= does not short-circuit, so the later lists are still planned after a failure. The
    // expansion runs before plan_one starts its clock and so shows up only in the total. Both hull
    // lists are expanded from the world items.
    ok &= plan_one(*scorer, "player hull", geometry::expand_brushes(items, PLAYER_HULL), SplitOptions::hull());
    ok &= plan_one(*scorer, "large hull", geometry::expand_brushes(items, LARGE_HULL), SplitOptions::hull());
    std::printf("total %.3f s, peak memory %.1f MiB\n", std::chrono::duration<double>(Clock::now() - start).count(),
                bench::peak_rss_mib());
    return ok ? 0 : 1;
}
