// Times the stages after the tree build: on a generated level (a grid of rooms joined by
// doorways, each with pillars, detail crates and a pool) or on the world of a .map file.
// Reports, for 1 worker and for the pool's default, the tree build, the portal build, the
// outside fill, the solid prune, the visibility tree (with its portals and fill) and the stitch
// of the level's polygons (the brush faces of a map, the portals of a generated level).
//
//   portals_bench [rooms per side | path.map] [runs]

#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>
#include <tandrel-geometry/stitch.hpp>
#include <tandrel-geometry/vis_tree.hpp>

#include <mornet/map.hpp>
#include <quarrow/brushes.hpp>
#include <quarrow/entities.hpp>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tree_fixtures.hpp"

using namespace tandrel;

namespace {

using tandrel::fixtures::box;

// Rooms of 384 x 384 x 192 with walls 16 thick; every inner wall has a doorway.
std::vector<PartitionItem> make_level(int side, Vec3& entity) {
    std::vector<PartitionItem> items;
    // S is the distance between wall centres: 384 of open room plus one wall of 16. With 6 rooms
    // per side the grid is 2400 wide.
    const float S = 400, T = 16, Z = 192;
    const float extent = S * static_cast<float>(side);
    // The floor and ceiling slabs reach 16 past the grid on each side. The outer walls are centred
    // on the grid's edge and stick out only 8, so the slabs cover their ends and the level stays
    // closed.
    items.push_back(box({-T, -T, -T}, {extent + T, extent + T, 0}));
    items.push_back(box({-T, -T, Z}, {extent + T, extent + T, Z + T}));
    // A row of n rooms has n + 1 wall lines. Only the first and last are solid; the others get
    // doorways. For 6 rooms per side this makes 204 wall boxes, and with 2 slabs and 10 boxes in
    // each of 36 rooms, 566 items in total.
    for (int i = 0; i <= side; ++i) {
        const float w = S * static_cast<float>(i);
        for (int j = 0; j < side; ++j) {
            const float a = S * static_cast<float>(j), b = a + S;
            const bool outer = i == 0 || i == side;
            // Walls across x and across y, with a doorway 64 wide and 128 high in inner ones.
            for (int axis = 0; axis < 2; ++axis) {
                // Builds one wall piece across the current axis: 16 thick around w on that axis,
                // and from lo to hi along the other. For w = 400 and axis 0 it covers x from 392
                // to 408. It always reaches up to the ceiling, so zlo sets only its lower edge.
                auto wall = [&](float lo, float hi, float zlo) {
                    Vec3 mn{0, 0, zlo}, mx{0, 0, Z};
                    mn[axis] = w - T / 2;
                    mx[axis] = w + T / 2;
                    mn[1 - axis] = lo;
                    mx[1 - axis] = hi;
                    items.push_back(box(mn, mx));
                };
                if (outer) {
                    wall(a, b, 0);
                } else {
                    // Three pieces leave the opening. For a wall from 0 to 400 the middle is 200:
                    // full-height pieces cover 0 to 168 and 232 to 400, and a piece above the door
                    // covers 168 to 232 from height 128 up.
                    const float mid = (a + b) / 2;
                    wall(a, mid - 32, 0);
                    wall(mid + 32, b, 0);
                    wall(mid - 32, mid + 32, 128);
                }
            }
        }
    }
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const float x = S * static_cast<float>(i), y = S * static_cast<float>(j);
            for (int p = 0; p < 3; ++p) {
                // The three groups start 80, 176 and 272 from the room's grid corner. Each has a
                // pillar from floor to ceiling, a low crate on the floor and a thin slab touching
                // the pillar's far side.
                const float px = x + 80 + 96 * static_cast<float>(p);
                items.push_back(box({px, y + 280, 0}, {px + 24, y + 304, Z}));
                items.push_back(box({px + 8, y + 80, 0}, {px + 40, y + 112, 32}, 1, 1));
                items.push_back(box({px - 8, y + 304, 96}, {px + 32, y + 320, 104}, 1, 1));
            }
            items.push_back(box({x + 120, y + 160, 0}, {x + 280, y + 220, 24}, 3));
        }
    }
    // A spot inside the first room, clear of its walls and of the boxes placed above. It exists
    // for any grid size of at least 1 and is the only point the fill gets for a generated level.
    entity = {48, 48, 48};
    return items;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds per stage for one run. main picks the members through pointers to take a median of
// each.
struct Times {
    double build = 0, portals = 0, fill = 0, prune = 0, vis = 0, stitch = 0;
};

// The input shared by all runs. run_once only reads it and builds its own trees, so each run
// starts from the same state.
struct Level {
    std::vector<PartitionItem> items;
    std::vector<Vec3> points;
    std::vector<std::vector<Vec3>> faces;  // stitch input; the portals when empty
};

// The stages form a chain: the portals are built on the new tree, the fill runs on that tree, its
// keep result drives the prune, and the visibility tree is made from the pruned tree. Changing the
// order changes what the later stages measure.
Times run_once(const Level& level, bool report) {
    const auto& items = level.items;
    Times t;
    auto t0 = std::chrono::steady_clock::now();
    BspTree tree = tree::build(items, SplitOptions::world());
    t.build = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    auto totals = portal::build_portals(tree);
    t.portals = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    FillResult filled = fill::fill(tree, level.points);
    t.fill = ms_since(t0);
    // The copying is outside every timed stage. With no brush faces the portals stand in for them,
    // and they are taken here, before the prune, so the stitch gets the portals of the whole tree.
    std::vector<std::vector<Vec3>> faces = level.faces;
    if (faces.empty()) {
        for (const Portal& p : tree.portals) faces.emplace_back(p.winding.begin(), p.winding.end());
    }
    t0 = std::chrono::steady_clock::now();
    PruneStats pruned = prune::prune_solid(tree, filled.keep);
    t.prune = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    // The vis time covers three calls: making the visibility tree, building its own portals and
    // filling it from the same points.
    BspTree vis = tree::vis_tree(tree);
    portal::build_portals(vis);
    FillResult vis_fill = fill::fill(vis, level.points);
    t.vis = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    auto stitched = stitch::stitch_faces(faces, 0.1f);
    t.stitch = ms_since(t0);
    // Printed after all stages: the node and leaf counts are read from the tree after the prune,
    // while the portal totals and the fill result were returned before it.
    if (report) {
        std::printf("  %zu items: %llu nodes, %llu leaves, %llu portals (area %.0f), fill outcome %d kept %llu\n",
                    items.size(), (unsigned long long)tree.node_count, (unsigned long long)tree.leaf_count,
                    (unsigned long long)totals.count, totals.area, int(filled.outcome), (unsigned long long)filled.kept);
        std::printf("  prune removed %llu nodes, %llu leaves, %llu portals; vis tree %zu leaves, %zu portals, fill %d\n",
                    (unsigned long long)pruned.nodes_removed, (unsigned long long)pruned.leaves_removed,
                    (unsigned long long)pruned.portals_dropped, vis.leaves.size(), vis.portals.size(),
                    int(vis_fill.outcome));
        std::printf("  stitch of %zu polygons: %llu welded, %llu inserted into %llu\n", faces.size(),
                    (unsigned long long)stitched.welded, (unsigned long long)stitched.inserted,
                    (unsigned long long)stitched.stitched);
    }
    return t;
}

// The world items, entity points and brush faces of a map.
bool load_map(const std::filesystem::path& path, Level& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "portals_bench: cannot read %s\n", path.string().c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto map = mornet::map::parse_map(text.str());
    if (!map) {
        std::fprintf(stderr, "portals_bench: %s: %s\n", path.string().c_str(), map.error().text().c_str());
        return false;
    }
    const auto classes = quarrow::lib::EntityClasses::standard();
    // The world items, the entity points and the brush faces all derive from this one collection,
    // so they describe the same map.
    const auto brushes = quarrow::lib::collect_brushes(map->entities, classes);
    out.items = quarrow::lib::world_items(brushes, map->entities, classes);
    out.points = brushes.points;
    auto faces = geometry::build_brushes(brushes.brushes, 1.0f, 1e-4f);
    // A failure here does not fail the load. The face list stays empty, and run_once then stitches
    // the portals instead.
    if (faces) {
        for (const BrushFace& f : *faces) out.faces.push_back(f.points);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument picks the mode: text longer than four characters that ends in ".map" is a
    // path, anything else a room count. The default is a grid of 6 by 6 rooms.
    const std::string what = argc > 1 ? argv[1] : "6";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Level level;
    if (what.size() > 4 && what.substr(what.size() - 4) == ".map") {
        if (!load_map(what, level)) return 1;
        std::printf("portals_bench: %s, %zu world items, %zu points, %zu faces\n",
                    std::filesystem::path(what).filename().string().c_str(), level.items.size(), level.points.size(),
                    level.faces.size());
    } else {
        // Text that is no number gives 0 from atoi and is raised to 1, so there is at least one
        // room to hold the entity point.
        const int side = std::max(1, std::atoi(what.c_str()));
        Vec3 entity;
        level.items = make_level(side, entity);
        level.points = {entity};
        std::printf("portals_bench: %d x %d rooms\n", side, side);
    }
    // On a machine where the default is 1, the loop below measures the same setting twice.
    const int workers = tbb::info::default_concurrency();
    for (int w : {1, workers}) {
        // The limit holds as long as this object lives, and of several live limits the lowest
        // applies. It must therefore die at the end of each pass, or the limit of 1 would also
        // hold back the second one.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(w));
        std::vector<Times> all;
        // Only the first single-worker run prints the level's counts, so they appear once in the
        // report.
        for (int r = 0; r < runs; ++r) all.push_back(run_once(level, r == 0 && w == 1));
        // Sorts one stage's times over all runs and takes the middle: index 2 of 5, or the upper
        // middle for an even count. Each stage is treated alone, so the medians on one line may
        // come from different runs.
        auto median = [&](double Times::*field) {
            std::vector<double> v;
            for (const Times& t : all) v.push_back(t.*field);
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("  %2d workers (median of %d): build %.1f ms, portals %.1f ms, fill %.2f ms, prune %.2f ms, "
                    "vis tree %.1f ms, stitch %.1f ms\n",
                    w, runs, median(&Times::build), median(&Times::portals), median(&Times::fill),
                    median(&Times::prune), median(&Times::vis), median(&Times::stitch));
    }
    return 0;
}
