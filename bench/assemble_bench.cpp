// Runs the compile's front end (brush collection, brush sides, brush lists) and the assembly of a
// map (by default the corpus map e1m3.map, whose world is built on the host) several times, and
// reports the best time of each step. The trees are built once, outside the timings.
//
//   assemble_bench [path.map] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <mornet/entity.hpp>
#include <mornet/files.hpp>
#include <mornet/map.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>

#include "quarrow/assemble.hpp"
#include "quarrow/brushes.hpp"
#include "quarrow/texinfo_flags.hpp"

using namespace quarrow;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// Everything before the run loop is setup. Each run then repeats the five steps on the same
// entities and prebuilt trees, and keeps a separate minimum for each step, so the printed times
// need not come from the same run.
int main(int argc, char** argv) {
    const std::filesystem::path path =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path(TANDREL_SOURCE_DIR) / ".." / "shared" / "corpus" / "lq-2023-12-08" / "lq1" /
                       "maps" / "src" / "e1" / "e1m3.map";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    auto bytes = mornet::files::read(path);
    if (!bytes) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.string().c_str(), bytes.error().c_str());
        return 1;
    }
    auto map = mornet::map::parse_map(std::string(bytes->begin(), bytes->end()));
    if (!map) {
        std::fprintf(stderr, "cannot parse %s: %s\n", path.string().c_str(), map.error().text().c_str());
        return 1;
    }
    const auto& entities = map->entities;
    const auto classes = lib::EntityClasses::standard();

    // The trees, once.
    auto brushes = lib::collect_brushes(entities, classes);
    // These sides serve the fragments, the assembly and the texinfo flags of every run. The sides
    // built inside the loop come from the same entities with the same arguments, and feed only the
    // side classes and side entities.
    const auto sides = *tandrel::geometry::build_brushes(brushes.brushes, 1.0f, 1e-4f);
    auto world = tandrel::tree::build(lib::world_items(brushes, entities, classes), tandrel::SplitOptions::world());
    // The order matters: the fill runs on the tree once its portals are built, and the prune needs
    // the keep result of the fill.
    tandrel::portal::build_portals(world);
    auto fill = tandrel::fill::fill(world, brushes.points);
    tandrel::prune::prune_solid(world, fill.keep);
    const auto models = lib::model_entities(brushes, entities, classes);
    // Parallel to model_trees: index m in both vectors is the same submodel. The item lists are
    // kept after the trees are built because the fragments need each one's entity number and
    // brushes in every run.
    std::vector<std::pair<std::uint32_t, lib::ItemList>> model_items;
    std::vector<tandrel::BspTree> model_trees;
    for (std::uint32_t e : models.models) {
        model_items.emplace_back(e, lib::model_item_list(brushes, e));
        model_trees.push_back(tandrel::tree::build(model_items.back().second.items, tandrel::SplitOptions::world()));
        tandrel::portal::build_portals(model_trees.back());
    }

    // One slot per step, in the order of the names array at the end; a new step needs an entry in
    // both, and a larger size and print loop.
    double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
    std::size_t faces = 0;
    for (int r = 0; r < runs; ++r) {
        // The clock restarts before each step, so no step is charged for the one before it.
        auto t = Clock::now();
        auto collected = lib::collect_brushes(entities, classes);
        best[0] = std::min(best[0], since(t));

        t = Clock::now();
        auto built = tandrel::geometry::build_brushes(collected.brushes, 1.0f, 1e-4f);
        best[1] = std::min(best[1], since(t));

        t = Clock::now();
        // These five lists share one slot. The side lists come from the built sides, the others
        // from the collected brushes, so both earlier steps must have run.
        const auto side_classes = lib::side_classes(*built, entities, classes);
        const auto world_brushes = lib::world_brushes(collected, entities, classes);
        const auto items = lib::world_items(collected, entities, classes);
        const auto hulls = lib::hull_items(collected);
        const auto side_entities = lib::side_entities(*built, collected);
        best[2] = std::min(best[2], since(t));

        t = Clock::now();
        // The totals start afresh in each run. The inputs hold a pointer to them, so they must
        // stay alive until assemble returns.
        assemble::UntexturedTotals totals;
        assemble::AssembleInputs in;
        // The world and, below, the submodel trees are not moved from, because the next run needs
        // them again. Whatever these assignments cost counts towards this step.
        in.world = world;
        in.sides = &sides;
        in.open = lib::leaf_flags(world);
        in.side_classes = side_classes;
        in.world_brushes = world_brushes;
        in.untextured = &totals;
        for (std::size_t m = 0; m < model_trees.size(); ++m) {
            assemble::SubmodelBuild sb;
            sb.tree = model_trees[m];
            // The submodel fill gets an empty point list, unlike the world's fill above, which
            // gets the points of the collected brushes. It runs inside the clock, while the
            // world's fill does not.
            sb.fill = tandrel::fill::fill(sb.tree, {});
            // Adds this submodel's faces, using its entity number and its own brush list; the same
            // totals object is passed for every submodel and for the final assembly.
            sb.faces = assemble::model_fragments(sb.tree, sides, side_entities, model_items[m].first, side_classes,
                                                 model_items[m].second.brushes, totals);
            in.models.push_back(std::move(sb));
        }
        in.entities = mornet::entity::write_entities(entities, models.models, models.world_models);
        // The inputs are given away here, which is why each run fills a new set.
        auto out = assemble::assemble(std::move(in));
        // This time covers the whole block since the clock restarted: filling the inputs, the
        // submodel fills and fragments, writing the entities and the assembly itself.
        best[3] = std::min(best[3], since(t));
        faces = out.level.faces.size();

        t = Clock::now();
        // Needs the finished level, so it can only run after the assembly.
        auto flags = lib::gather_texinfo_flags(entities, out.level, sides);
        best[4] = std::min(best[4], since(t));
    }
    std::printf("%s: %zu brushes, %zu sides, %zu faces; best of %d runs\n", path.filename().string().c_str(),
                brushes.brushes.size(), sides.size(), faces, runs);
    const char* names[5] = {"collect brushes", "brush sides", "brush lists", "submodel fragments + assemble",
                            "texinfo flags"};
    for (int i = 0; i < 5; ++i) std::printf("  %-30s %8.3f s\n", names[i], best[i]);
    return 0;
}
