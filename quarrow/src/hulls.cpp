/*
 * Builds the world's BSP tree and, when wanted, the player and large hull trees beside it.
 * build_hulls binds each job to its own planner, and run_hull_builds runs the two hulls on threads
 * and the world on the calling thread. Every job goes through partition, which picks the host
 * builder or a GPU plan by the length of the list; hull trees are then given portals, filled and
 * pruned. The jobs share the planned_from threshold, and their results are read only after the
 * threads are joined.
 */
#include "quarrow/hulls.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <mornet/event.hpp>
#include <mornet/invariant.hpp>
#include <tandrel-geometry/device_tree.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>

namespace quarrow::lib {
namespace {

using mornet::event::Field;

constexpr const char* TARGET = "quarrow";

// The test hook's list length; the maximum means unset.
constexpr std::uint64_t HOOK_UNSET = ~std::uint64_t{0};
// Atomic because partition may read it from three threads at once. While it is unset no list is
// long enough to reach it, so only HOST_BUILD_LIMIT decides.
std::atomic<std::uint64_t> planned_from{HOOK_UNSET};

void report_partition(const tandrel::BspTree& tree) {
    // Returns before the field list is built, so a run without debug output does not pay for it.
    if (!mornet::event::enabled(mornet::event::Level::Debug, TARGET)) return;
    mornet::event::debug(TARGET, "tree partitioned",
                         {Field("kind", "stat"), Field("leaves", tree.leaf_count),
                          Field("unsplit_leaves", tree.unsplit_leaves), Field("unsplit_sides", tree.unsplit_sides),
                          Field("unscored", tree.unscored), Field("solid", tree.solid),
                          Field("depth_capped", tree.depth_capped)});
}

using HullResult = tl::expected<HullTree, std::string>;

// Runs one hull build on this thread; a broken invariant (or anything else thrown) stops only
// this build: its message goes to standard error and the build yields the "panicked" text.
HullResult run_guarded(const std::function<HullResult()>& build, const char* hull) {
    // An exception that leaves a std::thread's function ends the whole process, so both handlers
    // turn it into an ordinary error here. The original message is printed at once, since the
    // returned text only points to it.
    const auto stopped = [hull](const char* what) {
        std::fprintf(stderr, "the thread building the %s hull stopped: %s\n", hull, what);
        std::fflush(stderr);
        return tl::unexpected(
            fmt::format("the thread building the {} hull panicked. its own message is above this line", hull));
    };
    try {
        return build();
    } catch (const std::exception& e) {
        return stopped(e.what());
    } catch (...) {
        return stopped("an unknown failure");
    }
}

// Aborts instead of returning an error. By the time the second spawn fails the first thread may be
// running, and unwinding past a joinable std::thread would terminate the process anyway.
[[noreturn]] void spawn_failed() {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// Gives one byte per leaf in leaf order, 1 for leaves that are not solid-like, so the result can
// stand in for a fill's keep mask.
std::vector<std::uint8_t> open_flags(const tandrel::BspTree& tree) {
    std::vector<std::uint8_t> flags;
    flags.reserve(tree.leaves.size());
    for (const auto& leaf : tree.leaves) flags.push_back(tandrel::solid_like(leaf.kind) ? 0 : 1);
    return flags;
}

tl::expected<tandrel::BspTree, std::string> partition(Planner& planner, const std::vector<BrushItem>& items,
                                                      const tandrel::SplitOptions& options) {
    // The limit itself still builds on the host; one item more goes to the GPU. The hook's bound
    // is inclusive: with planned_from at 10, a list of 10 is planned, and at 0 even an empty list
    // is.
    if (items.size() > HOST_BUILD_LIMIT || items.size() >= planned_from.load()) {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        auto plan = tandrel::device_tree::partition(planner, items, options);
        if (!plan) return tl::unexpected(fmt::format("the GPU could not plan how to split this level: {}", plan.error().text()));
        const double gpu_seconds = std::chrono::duration<double>(clock::now() - start).count();
        const auto build_start = clock::now();
        // Copied out because the plan is gone by the time the timings are reported.
        const tandrel::PartitionTimings timings = plan->timings;
        // The plan's planes and brushes are moved into the builder, so the plan must not be read
        // for them afterwards. An error here means some parts had no usable split, and its count
        // goes into the message.
        auto built = tandrel::tree::build_planned(items, options, plan->levels, plan->unsplit, std::move(plan->planes),
                                                  std::move(plan->brushes));
        plan = tandrel::Scored<tandrel::SplitPlan>();  // the plan is dropped once the tree stands
        if (!built)
            return tl::unexpected(fmt::format(
                "the GPU could not choose a split for {} parts of this level. the planned tree and the built tree disagree",
                built.error().unsplit));
        // This time includes releasing the plan as well as building the tree.
        const double build_seconds = std::chrono::duration<double>(clock::now() - build_start).count();
        mornet::event::progress(TARGET, fmt::format("    partition {:>8.3f}s on the GPU, {:>8.3f}s building the tree, over {} brushes",
                                                    gpu_seconds, build_seconds, items.size()));
        mornet::event::progress(
            TARGET, fmt::format("      level 0 on the host {:.3f}s, seeding {:.3f}s | {} levels down: reading back {:.3f}s, "
                                "rebuilding {:.3f}s, on the GPU {:.3f}s",
                                timings.level0, timings.seeding, timings.levels, timings.reading_back, timings.rebuilding,
                                timings.gpu));
        if (mornet::event::enabled(mornet::event::Level::Debug, TARGET))
            mornet::event::debug(TARGET, "partition planned",
                                 {Field("kind", "stat"), Field("brushes", items.size()), Field("levels", timings.levels),
                                  Field("level0", timings.level0), Field("seeding", timings.seeding),
                                  Field("reading_back", timings.reading_back), Field("rebuilding", timings.rebuilding),
                                  Field("gpu", timings.gpu)});
        report_partition(*built);
        return std::move(*built);
    }
    // The host path returns no error of its own, so a short list can only fail by throwing.
    tandrel::BspTree tree = tandrel::tree::build(items, options);
    report_partition(tree);
    return tree;
}

// Grows the brushes by the hull's box and builds a tree from them, so a box moving through the
// level can be tested as a point. Runs on a hull thread for the world and directly on the caller's
// thread for submodels.
tl::expected<HullTree, std::string> build_hull_tree(Planner& planner, const std::vector<BrushItem>& items,
                                                    const tandrel::HullBox& box,
                                                    std::span<const tandrel::Vec3> seeds) {
    // The lambda limits the life of the expanded brushes: they are freed before the portals and
    // the fill need memory.
    tl::expected<tandrel::BspTree, std::string> built = [&] {
        const std::vector<BrushItem> expanded = tandrel::geometry::expand_brushes(items, box);
        return partition(planner, expanded, tandrel::SplitOptions::hull());
    }();
    if (!built) return tl::unexpected(std::move(built.error()));
    HullTree hull{std::move(*built), {}};
    // The order is fixed: the fill runs on the tree once its portals are built, and the prune
    // takes the fill's mask.
    tandrel::portal::build_portals(hull.tree);
    hull.fill = tandrel::fill::fill(hull.tree, seeds);
    tandrel::prune::prune_solid(hull.tree, hull.fill.keep);
    // Pruning removes leaves, so the old mask no longer lines up with the leaf array. The new one
    // is read from the leaf kinds, and clip_hull later indexes it by leaf.
    hull.fill.keep = open_flags(hull.tree);
    return hull;
}

// With threads false, neither hull function is called and both hull slots stay empty.
tl::expected<WorldTrees, std::string> run_hull_builds(bool threads, const std::function<HullResult()>& player,
                                                      const std::function<HullResult()>& large,
                                                      const std::function<tl::expected<tandrel::BspTree, std::string>()>& world) {
    // Each result is written by one thread and read after its join, so no lock is needed. An empty
    // one means that the hull was not asked for.
    std::optional<HullResult> player_result, large_result;
    std::thread player_thread, large_thread;
    if (threads) {
        try {
            player_thread = std::thread([&] { player_result = run_guarded(player, "player"); });
        } catch (const std::system_error&) {
            spawn_failed();
        }
        try {
            large_thread = std::thread([&] { large_result = run_guarded(large, "large"); });
        } catch (const std::system_error&) {
            spawn_failed();
        }
    }

    // The world tree on this thread. Whatever it throws waits until both hull threads are done.
    std::optional<tl::expected<tandrel::BspTree, std::string>> world_result;
    std::exception_ptr world_stop;
    try {
        world_result = world();
    } catch (...) {
        // Letting the exception go now would destroy threads that are still joinable, which
        // terminates the process, and they also write to locals of this function.
        world_stop = std::current_exception();
    }
    if (player_thread.joinable()) player_thread.join();
    if (large_thread.joinable()) large_thread.join();
    // A world exception wins over hull errors, which are then dropped.
    if (world_stop) std::rethrow_exception(world_stop);

    // Errors are checked in a fixed order, player, large, world, so the reported one does not
    // depend on which build finished first.
    if (player_result && !*player_result) return tl::unexpected(std::move(player_result->error()));
    if (large_result && !*large_result) return tl::unexpected(std::move(large_result->error()));
    if (!*world_result) return tl::unexpected(std::move(world_result->error()));

    WorldTrees out{std::move(**world_result), {}};
    // Slot 1 is the player hull and slot 2 the large one, the same slots the submodels use. Slot 0
    // stays empty.
    if (player_result) out.hulls[1] = std::move(**player_result);
    if (large_result) out.hulls[2] = std::move(**large_result);
    return out;
}

tl::expected<WorldTrees, std::string> build_hulls(const Options& options, Planner& player,
                                                  const std::vector<BrushItem>& hull_items,
                                                  std::span<const tandrel::Vec3> seeds, Planner& large,
                                                  Planner& cached, const std::vector<BrushItem>& world_items) {
    // noclip overrides hulls. compile applies the same test to submodels, and the two have to
    // agree or the world and its submodels would differ in which hulls they have.
    const bool threads = options.hulls && !options.noclip;
    // The lambdas capture by reference, which holds because run_hull_builds joins its threads
    // before it returns. The three planners must be distinct objects, since the jobs use them at
    // the same time.
    return run_hull_builds(
        threads, [&] { return build_hull_tree(player, hull_items, tandrel::PLAYER_HULL, seeds); },
        [&] { return build_hull_tree(large, hull_items, tandrel::LARGE_HULL, seeds); },
        [&] { return partition(cached, world_items, tandrel::SplitOptions::world()); });
}

namespace test_hooks {

// Sets the list length from which partition uses the GPU. Passing nothing removes the bound, and
// so does passing the largest 64-bit value, because that value is the unset mark.
void plan_lists_from(std::optional<std::uint64_t> items) { planned_from.store(items ? *items : HOOK_UNSET); }
std::optional<std::uint64_t> plans_lists_from() {
    const std::uint64_t from = planned_from.load();
    if (from == HOOK_UNSET) return std::nullopt;
    return from;
}
// Turning it on stores 0, which every list length reaches. Turning it off restores the normal
// limit.
void plan_every_list(bool on) { plan_lists_from(on ? std::optional<std::uint64_t>(0) : std::nullopt); }

}  // namespace test_hooks

}  // namespace quarrow::lib
