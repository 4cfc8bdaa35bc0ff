// Times the partition steps of a real map: brush faces, the world tree, its portals, fill and
// prune, and the two hull trees, at 1 and at N worker threads, with peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <tbb/task_arena.h>

#include <mornet/map.hpp>
#include <quarrow/brushes.hpp>
#include <quarrow/entities.hpp>
#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>
#include <tandrel-geometry/tree.hpp>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

double peak_mib() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
#endif
}

double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel;
    std::filesystem::path map = argc > 1 ? std::filesystem::path(argv[1])
                                         : std::filesystem::path(TANDREL_SOURCE_DIR) /
                                               "../shared/corpus/lq-2023-12-08/lq1/maps/src/e1/e1m3.map";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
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

    for (int t : {1, threads}) {
        tbb::task_arena arena(t);
        arena.execute([&] {
            BspTree world;
            FillResult filled;
            double faces = seconds([&] { (void)geometry::build_brushes(brushes.brushes, 1.0f, 0.0001f); });
            double build = seconds([&] { world = tree::build(world_items, SplitOptions::world()); });
            double portals = seconds([&] { (void)portal::build_portals(world); });
            double fill = seconds([&] { filled = fill::fill(world, brushes.points); });
            double prune = seconds([&] { (void)prune::prune_solid(world, filled.keep); });
            double player = seconds([&] {
                BspTree h = tree::build(geometry::expand_brushes(hull_items, PLAYER_HULL), SplitOptions::hull());
            });
            double large = seconds([&] {
                BspTree h = tree::build(geometry::expand_brushes(hull_items, LARGE_HULL), SplitOptions::hull());
            });
            std::printf("threads %2d: build_brushes %.3fs | world: tree %.3fs portals %.3fs fill %.3fs prune %.3fs "
                        "(together %.3fs, %llu leaves) | player hull %.3fs | large hull %.3fs\n",
                        t, faces, build, portals, fill, prune, build + portals + fill + prune,
                        static_cast<unsigned long long>(world.leaf_count), player, large);
        });
    }
    std::printf("peak memory %.1f MiB\n", peak_mib());
}
