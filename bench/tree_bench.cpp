// Times the host partition steps on a generated level: tree_bench [threads] [rooms-x] [rooms-y]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <tandrel-geometry/brush.hpp>
#include <tandrel-geometry/tree.hpp>

#include "tree_fixtures.hpp"
#include "peak_memory.hpp"


namespace {


// Wall-clock seconds of the fastest of `runs` calls to f. The steady clock keeps a system clock
// change from distorting an interval, and the 1e30 seed gives way to the first real time.
double best_of(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// One brush per item in the same order, one side per plane, so the face step is timed on the same
// geometry as the tree steps.
std::vector<tandrel::SourceBrush> sources_of(const std::vector<tandrel::PartitionItem>& items) {
    std::vector<tandrel::SourceBrush> out;
    for (const auto& item : items) {
        tandrel::SourceBrush b;
        b.wants_faces = 1;
        for (const auto& p : item.planes) {
            tandrel::SourceSide s;
            // The point lies dist along the normal from the origin: normal (0, 0, 1) with dist 64
            // gives (0, 0, 64).
            s.point = p.normal * p.dist;
            s.normal = p.normal;
            s.s_axis = {1, 0, 0, 0};
            s.t_axis = {0, 1, 0, 0};
            b.sides.push_back(s);
        }
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel;
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int nx = argc > 2 ? std::atoi(argv[2]) : 14, ny = argc > 3 ? std::atoi(argv[3]) : 13;
    auto items = fixtures::rooms_with_pillars(nx, ny);
    auto sources = sources_of(items);
    std::printf("%zu brushes\n", items.size());
    for (int t : {1, threads}) {
        tbb::task_arena arena(t);
        // TBB work started inside execute stays in this arena, so at most t threads take part, the
        // calling one included.
        arena.execute([&] {
            BspTree world, player, large;
            double faces = best_of(3, [&] { (void)geometry::build_brushes(sources, 1.0f, 0.0001f); });
            double w = best_of(3, [&] { world = tree::build(items, SplitOptions::world()); });
            // Expanding the brushes happens inside the timed call, so a hull figure covers
            // expansion and tree build together.
            double p = best_of(3, [&] { player = tree::build(geometry::expand_brushes(items, PLAYER_HULL), SplitOptions::hull()); });
            double l = best_of(3, [&] { large = tree::build(geometry::expand_brushes(items, LARGE_HULL), SplitOptions::hull()); });
            std::printf("threads %2d: build_brushes %.3fs  world tree %.3fs (%llu leaves)  player hull %.3fs  large hull %.3fs\n",
                        t, faces, w, static_cast<unsigned long long>(world.leaf_count), p, l);
        });
    }
    std::printf("peak memory %.1f MiB\n", bench::peak_rss_mib());
}
