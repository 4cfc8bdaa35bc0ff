// Times the partition steps of a real map: brush faces, the world tree, its portals, fill and
// prune, and the two hull trees, at 1 and at N worker threads, with the speed-up, a check that
// every run gives the same trees, and peak memory: tree_map_bench [map] [threads] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include <mornet/map.hpp>
#include <quarrow/brushes.hpp>
#include <quarrow/entities.hpp>
#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>
#include <tandrel-geometry/tree.hpp>
#include "peak_memory.hpp"


namespace {


// Wall-clock seconds of a single call; the run loop in main repeats the calls and keeps the
// minimum.
double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel;
    // The default path hangs off TANDREL_SOURCE_DIR, which is fixed at compile time, so it does
    // not depend on the working directory.
    std::filesystem::path map = argc > 1 ? std::filesystem::path(argv[1])
                                         : std::filesystem::path(TANDREL_SOURCE_DIR) /
                                               "../shared/corpus/lq-2023-12-08/lq1/maps/src/e1/e1m3.map";
    // atoi gives 0 for text that is no number, so "abc" and "-4" both end up as 1 here. For runs
    // the floor matters further down: at least one run must happen for `reference` to be set
    // before it is dereferenced.
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::ifstream in(map, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", map.string().c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = mornet::map::parse_map(text.str());
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
        return 1;
    }
    const auto classes = quarrow::lib::EntityClasses::standard();
    auto brushes = quarrow::lib::collect_brushes(parsed->entities, classes);
    auto world_items = quarrow::lib::world_items(brushes, parsed->entities, classes);
    auto hull_items = quarrow::lib::hull_items(brushes);
    std::printf("%s: %zu brushes, %zu world items, %zu hull items\n", map.filename().string().c_str(),
                brushes.brushes.size(), world_items.size(), hull_items.size());

    // Each thread count runs `runs` times; a step's figure is its fastest run, which is the least
    // disturbed one on a shared machine. The dumps of the world tree after each step are hashed so
    // that a run whose result differs from the first (another thread count) is reported.
    struct Figures {
        // Each field starts far above any real time, so the first measurement always replaces it.
        double faces = 1e30, build = 1e30, portals = 1e30, fill = 1e30, prune = 1e30, player = 1e30, large = 1e30;
        // Adds the fastest time of each step, which may come from different runs. With tree 2 s
        // and portals 2 s in one run, then 3 s and 1 s in the next, those two add 2 + 1 = 3 s
        // although each run took 4 s.
        double world() const { return build + portals + fill + prune; }
    };
    auto fnv = [](const std::string& text) {
        // The unsigned 64-bit product wraps by definition, so the hash is well defined for any
        // length. Reading the bytes as unsigned char keeps values from 0x80 up from being
        // sign-extended into the high bits.
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        return h;
    };
    std::vector<std::pair<int, Figures>> results;
    // Holds the hashes of the very first run, made with one thread; later runs of both thread
    // counts are compared with it.
    std::optional<std::array<std::uint64_t, 3>> reference;
    bool identical = true;
    std::uint64_t leaves = 0;
    // The order matters: the speed-up below takes the first entry of `results` as the one-thread
    // figures and the last as the others.
    for (int t : {1, threads}) {
        Figures best;
        tbb::task_arena arena(t);
        for (int run = 0; run < runs; ++run) {
            arena.execute([&] {
                // Declared anew for each run because the world steps work in turn on this one
                // tree, so they must keep the order build, portals, fill, prune.
                BspTree world;
                FillResult filled;
                std::array<std::uint64_t, 3> hashes{};
                auto keep_min = [](double& slot, double v) { slot = std::min(slot, v); };
                keep_min(best.faces, seconds([&] { (void)geometry::build_brushes(brushes.brushes, 1.0f, 0.0001f); }));
                keep_min(best.build, seconds([&] { world = tree::build(world_items, SplitOptions::world()); }));
                // Dumping and hashing sit outside `seconds`, so their cost stays out of the
                // figures.
                hashes[0] = fnv(tree::dump(world));
                keep_min(best.portals, seconds([&] { (void)portal::build_portals(world); }));
                hashes[1] = fnv(tree::dump(world));
                // `filled.keep` is an input of the prune step. No hash is taken between the two,
                // so a difference in the fill shows up only if it reaches the pruned tree's dump.
                keep_min(best.fill, seconds([&] { filled = fill::fill(world, brushes.points); }));
                keep_min(best.prune, seconds([&] { (void)prune::prune_solid(world, filled.keep); }));
                hashes[2] = fnv(tree::dump(world));
                if (!reference) reference = hashes;
                // Once false, this stays false for all later runs.
                identical &= *reference == hashes;
                // Read after pruning and overwritten by each run, so the line printed below shows
                // the last run's count.
                leaves = world.leaf_count;
                // The tree is local to the timed call, so its destruction is counted along with
                // expansion and build. Hull trees are not hashed; the identity check covers the
                // world tree only.
                keep_min(best.player, seconds([&] {
                    BspTree h = tree::build(geometry::expand_brushes(hull_items, PLAYER_HULL), SplitOptions::hull());
                }));
                keep_min(best.large, seconds([&] {
                    BspTree h = tree::build(geometry::expand_brushes(hull_items, LARGE_HULL), SplitOptions::hull());
                }));
            });
        }
        std::printf("threads %2d: build_brushes %.4fs | world: tree %.4fs portals %.4fs fill %.4fs prune %.4fs "
                    "(together %.4fs, %llu leaves) | player hull %.3fs | large hull %.3fs\n",
                    t, best.faces, best.build, best.portals, best.fill, best.prune, best.world(),
                    static_cast<unsigned long long>(leaves), best.player, best.large);
        results.emplace_back(t, best);
    }
    // With threads at 1 these are two separate one-thread passes, and the ratios then show only
    // the noise between them.
    const Figures& one = results.front().second;
    const Figures& many = results.back().second;
    // One-thread time over many-thread time: 2.0 s against 0.5 s prints 4.00x, and a value below 1
    // means the extra threads slowed the step.
    std::printf("speed-up 1 -> %d threads: world steps %.2fx (tree %.2fx, portals %.2fx, fill %.2fx, prune %.2fx) | "
                "player hull %.2fx | large hull %.2fx\n",
                threads, one.world() / many.world(), one.build / many.build, one.portals / many.portals,
                one.fill / many.fill, one.prune / many.prune, one.player / many.player, one.large / many.large);
    // The hashes shown are those of the first run even when a later one differs, and a mismatch
    // changes this text but not the exit code.
    std::printf("world tree, portals and pruned tree %s for every run (dump hashes %016llx %016llx %016llx)\n",
                identical ? "identical" : "DIFFER", static_cast<unsigned long long>((*reference)[0]),
                static_cast<unsigned long long>((*reference)[1]), static_cast<unsigned long long>((*reference)[2]));
    std::printf("fastest of %d runs per thread count\n", runs);
    std::printf("peak memory %.1f MiB\n", bench::peak_rss_mib());
}
