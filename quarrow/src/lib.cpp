/*
 * Compiles a map file into a BSP level. compile runs the phases in a fixed order: parsing, brushes
 * and faces, GPU setup, trees, fill and prune, clusters, submodels, assembly, textures, and
 * output. Later phases use leaf indices or lists made by earlier ones, so most steps cannot be
 * swapped. With -onlyents the work leaves after the brushes are collected and goes to
 * entities_only, which touches only an existing level's entity text. Failures travel up as text in
 * the returned expected, and one PhaseClock is handed from phase to phase for the timings.
 */
#include "quarrow/lib.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "gpu-context/context.hpp"
#include "gpu-context/error.hpp"
#include "mornet/args.hpp"
#include "mornet/entity.hpp"
#include "mornet/event.hpp"
#include "mornet/files.hpp"
#include "mornet/map.hpp"
#include "quarrow/assemble.hpp"
#include "quarrow/brushes.hpp"
#include "quarrow/cluster.hpp"
#include "quarrow/entities.hpp"
#include "quarrow/hulls.hpp"
#include "quarrow/map_entity.hpp"
#include "quarrow/outputs.hpp"
#include "quarrow/texture_phase.hpp"
#include "tandrel-geometry/brush.hpp"
#include "tandrel-geometry/portal.hpp"
#include "tandrel-geometry/prune.hpp"

namespace quarrow::lib {
namespace {

using mornet::event::Field;
using mornet::event::Level;

constexpr const char* TARGET = "quarrow";

std::FILE* open_read(const std::filesystem::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"rb");
#else
    return std::fopen(p.c_str(), "rb");
#endif
}

// The whole file as text; the error is the system's (or the UTF-8 check's) text.
tl::expected<std::string, std::string> read_text(const std::filesystem::path& p) {
    std::error_code ec;
    // On some systems a directory opens for reading and fails only at the first read, so it is
    // turned away here. The error_code overload keeps a failed check from throwing; the open then
    // reports the real cause.
    if (std::filesystem::is_directory(p, ec)) return tl::unexpected(std::string("Is a directory"));
    errno = 0;
    // The pointer closes the file on every return, and does not call fclose when the open failed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_read(p), &std::fclose);
    if (!f) return tl::unexpected(std::error_code(errno, std::generic_category()).message());
    std::string text;
    char buf[1 << 16];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        text.append(buf, n);
        // A short read means the end or an error, and ferror below tells which. A file of exactly
        // 65536 bytes takes a second read that returns 0.
        if (n < sizeof buf) break;
    }
    // fread need not set errno, so EIO stands in when it is still zero.
    if (std::ferror(f.get())) return tl::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    if (!mornet::cli::valid_utf8(text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

void map_statistics(const std::filesystem::path& source, const std::vector<mornet::map::MapEntity>& entities) {
    std::uint64_t brushes = 0;
    for (const auto& e : entities) brushes += e.brushes.size();
    mornet::event::stat(TARGET, display_path(source), {Field("entities", entities.size()), Field("brushes", brushes)});
    // The totals above are always sent, but the line per entity is costly on big maps and is
    // skipped unless debug output is on.
    if (!mornet::event::enabled(Level::Debug, TARGET)) return;
    for (const auto& e : entities) {
        const auto cls = classname(e);
        mornet::event::debug(TARGET, "entity",
                             {Field("kind", "stat"), Field("class", cls ? std::string(*cls) : std::string("(none)")),
                              Field("brushes", e.brushes.size())});
    }
}

// `-onlyents`: the level beside the map gets the map's entity text and nothing else changes.
tl::expected<Compiled, std::string> entities_only(const std::filesystem::path& map,
                                                  const std::vector<mornet::map::MapEntity>& entities,
                                                  const MapBrushes& brushes, const EntityClasses& classes,
                                                  const Options& options) {
    // This level is both the input and, when writing is on, the output.
    const auto level_path = output_path(map, "bsp");
    auto bytes = mornet::files::read(level_path);
    if (!bytes)
        return tl::unexpected(fmt::format("{}: {}. -onlyents needs a level that is already compiled",
                                          display_path(level_path), bytes.error()));
    auto level = mornet::bsp::read(*bytes);
    if (!level)
        return tl::unexpected(fmt::format("{} is not a level quarrow can read: {}", display_path(level_path),
                                          level.error().message()));

    const ModelEntities lists = model_entities(brushes, entities, classes);
    const std::string text = mornet::entity::write_entities(entities, lists.models, lists.world_models);
    // The level's first model is the world itself, so a level with 4 models has 3 brush entities.
    // An empty list is handled apart, because 0 - 1 would wrap.
    const std::uint64_t models = level->models.empty() ? 0 : level->models.size() - 1;
    // The entity text ties brush entities to models by number. With different counts those numbers
    // would name the wrong models, so this stops before the level is changed.
    if (lists.models.size() != models)
        return tl::unexpected(fmt::format(
            "{}: the map has {} brush entities, the level has {} models. -onlyents cannot reconcile the two. "
            "compile in full",
            display_path(level_path), lists.models.size(), models));

    // Taken before the text is replaced, to report the old size beside the new.
    const std::uint64_t was = level->entities.size();
    level->entities = text;
    mornet::event::stat(TARGET, fmt::format("{}: entity lump rewritten", display_path(level_path)),
                        {Field("entities", entities.size()), Field("models", models), Field("was", was),
                         Field("now", text.size())});
    // With writing off, the checks still run and the changed level is still returned, but the file
    // stays as it is.
    if (options.write) {
        level->encode_lumps();
        const auto out = mornet::bsp::write(*level);
        if (auto w = mornet::files::write_atomically(level_path, out); !w)
            return tl::unexpected(fmt::format("cannot write {}: {}", display_path(level_path), w.error()));
        mornet::event::stat(TARGET, fmt::format("wrote {}", display_path(level_path)));
    }
    // No faces were built and no fill was run, so there are no texinfo flags to gather and no leak
    // to report.
    return Compiled{std::move(*level), TexinfoFlags::object(), std::nullopt};
}

// The GPU the partition runs on and the split planner compiled for it, plus the two forks of
// the hull threads.
struct Planners {
    Planner cached;
    Planner player;
    Planner large;
};

// Opens the shared GPU context and gets the split planner for it. The two failures have separate
// texts, so a missing device can be told from shaders that do not build.
tl::expected<Planner, std::string> gpu_setup() {
    auto context = tandrel::gpu::GpuContext::shared();
    if (!context)
        return tl::unexpected(tandrel::gpu::context::open_failure_text(context.error(), tandrel::gpu::context::partition_hint));
    auto scorer = tandrel::GpuScorer::cached(std::move(*context));
    if (!scorer)
        return tl::unexpected(fmt::format("cannot build the shaders the partition runs on: {}", scorer.error().text()));
    return std::move(*scorer);
}

// The hull name is used only in the error text. The caller holds the fork apart from the planner
// it came from, so both can work at the same time.
tl::expected<Planner, std::string> fork(Planner& cached, const char* hull) {
    auto forked = cached.fork();
    if (!forked)
        return tl::unexpected(fmt::format("cannot reserve GPU memory for the {} hull: {}", hull, forked.error().text()));
    return std::move(*forked);
}

std::string leak_text(const tandrel::Vec3& p) {
    // Coordinates are rounded to whole units: 12.6 -3.2 64 prints as "13 -3 64".
    return fmt::format("{:.0f} {:.0f} {:.0f}", p.x, p.y, p.z);
}

}  // namespace

std::string display_path(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Replaces only the last extension and adds one where there is none: maps/a.map with "bsp" gives
// maps/a.bsp, and so does maps/a. The directory is kept, so outputs land beside the map.
std::filesystem::path output_path(const std::filesystem::path& path, const std::string& extension) {
    std::filesystem::path out = path;
    out.replace_extension(extension);
    return out;
}

// nolog beats logfile, and logfile beats log. A given file name is used as it stands, while log
// alone derives the name from the map.
std::optional<std::filesystem::path> log_path(const Options& options, const std::filesystem::path& map) {
    if (options.nolog) return std::nullopt;
    if (options.logfile) return std::filesystem::path(std::u8string(options.logfile->begin(), options.logfile->end()));
    if (options.log) return output_path(map, "log");
    return std::nullopt;
}

void phase(std::string_view name, PhaseClock& clock) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - clock).count();
    mornet::event::progress(TARGET, fmt::format("  phase {:<18} {:>8.3f}s", name, seconds));
    // Read again instead of reusing now, so that the time spent on reporting is not charged to the
    // next phase.
    clock = std::chrono::steady_clock::now();
}

tl::expected<Compiled, std::string> compile(const std::filesystem::path& map, const Options& options) {
    PhaseClock clock = std::chrono::steady_clock::now();

    // parse
    const std::filesystem::path source = output_path(map, "map");
    // The extension is always set to "map" first, so a path given without one, or ending in .bsp,
    // reads the same source.
    auto text = read_text(source);
    if (!text) return tl::unexpected(fmt::format("cannot read {}: {}", display_path(source), text.error()));
    auto parsed = mornet::map::parse_map(*text);
    if (!parsed) return tl::unexpected(fmt::format("cannot parse {}: {}", display_path(source), parsed.error().text()));
    // Frees the source text, which can be large. The entities are used to the end of the compile,
    // so they must not hold views into it.
    text = std::string();
    // A reference into parsed, which therefore has to live as long as the compile does.
    const std::vector<mornet::map::MapEntity>& entities = parsed->entities;
    phase("parse", clock);

    // entities + brushes
    map_statistics(source, entities);
    const EntityClasses classes = EntityClasses::standard();
    MapBrushes brushes = collect_brushes(entities, classes);
    // Leaves before any face or tree is built, so -onlyents needs no GPU.
    if (options.onlyents) return entities_only(map, entities, brushes, classes, options);
    phase("entities + brushes", clock);

    // csg faces
    auto built_sides = tandrel::geometry::build_brushes(brushes.brushes, 1.0f, 1e-4f);
    if (!built_sides) return tl::unexpected(fmt::format("cannot build faces: {}", built_sides.error().message()));
    const std::vector<tandrel::BrushFace> sides = std::move(*built_sides);
    phase("csg faces", clock);

    // brush lists
    const std::vector<SideClass> side_class_bytes = side_classes(sides, entities, classes);
    // Three views of the same brushes: this list goes to assembly, the next one to the world
    // partition, and the last to both world hulls.
    const std::vector<std::uint32_t> world_brush_list = world_brushes(brushes, entities, classes);
    const std::vector<BrushItem> world_item_list = world_items(brushes, entities, classes);
    const std::vector<BrushItem> hull_item_list = hull_items(brushes);
    mornet::event::emit(Level::Debug, TARGET, "brushes in the collision hulls, liquids excluded",
                        {Field("kind", "stat"), Field("brushes", hull_item_list.size())});
    phase("brush lists", clock);

    // GPU setup
    auto cached = gpu_setup();
    if (!cached) return tl::unexpected(std::move(cached.error()));
    phase("GPU setup", clock);

    // trees
    auto player = fork(*cached, "player");
    if (!player) return tl::unexpected(std::move(player.error()));
    auto large = fork(*cached, "large");
    if (!large) return tl::unexpected(std::move(large.error()));
    auto trees = build_hulls(options, *player, hull_item_list, brushes.points, *large, *cached, world_item_list);
    if (!trees) return tl::unexpected(std::move(trees.error()));
    tandrel::BspTree world = std::move(trees->world);
    HullSlots world_hulls = std::move(trees->hulls);
    phase("trees", clock);

    // portals + fill
    tandrel::portal::build_portals(world);
    // The seeds are the same points that the hull builds and the cluster step use, so all of them
    // start from the same places.
    tandrel::FillResult filled = tandrel::fill::fill(world, brushes.points);
    phase("portals + fill", clock);

    // solid prune
    std::optional<tandrel::Leak> leak = filled.leak;
    // A leak is a warning and the compile goes on, unless leaktest turns it into an error. The
    // leak is kept for the output step and for the result.
    if (leak) {
        mornet::event::emit(Level::Warn, TARGET, "the map leaks", {Field("kind", "stat"), Field("at", leak_text(leak->point))});
        if (options.leaktest) return tl::unexpected(std::string("the map leaks, and -leaktest was given"));
    }
    const tandrel::PruneStats pruned = tandrel::prune::prune_solid(world, filled.keep);
    // The prune has changed the leaf array, so filled.keep no longer matches it. From here on this
    // mask is the one to use.
    const std::vector<std::uint8_t> open = leaf_flags(world);
    mornet::event::emit(Level::Debug, TARGET, "removed with the solid subtrees",
                        {Field("kind", "stat"), Field("nodes", pruned.nodes_removed),
                         Field("leaves", pruned.leaves_removed), Field("portals", pruned.portals_dropped)});
    phase("solid prune", clock);

    // clusters
    ClusterMap clusters = cluster::assign(world, brushes.points);
    phase("clusters", clock);

    // portal file
    mornet::prt::PortalFileData portal_data = portal_file_data(world, open, clusters);
    // Only the portal file needed the clusters, so their memory is given back before the submodels
    // are built.
    clusters = ClusterMap();
    phase("portal file", clock);

    // submodels
    const ModelEntities lists = model_entities(brushes, entities, classes);
    const std::vector<std::uint32_t> side_entity_list = side_entities(sides, brushes);
    // The same condition as in build_hulls, so submodels have clip hulls exactly when the world
    // has them.
    const bool model_hulls = options.hulls && !options.noclip;
    // One set of totals is passed to every submodel and then to the assembly, so the warning at
    // the end covers the whole level.
    assemble::UntexturedTotals untextured;
    std::vector<assemble::SubmodelBuild> models;
    models.reserve(lists.models.size());
    std::uint64_t model_faces = 0;
    for (std::uint32_t entity : lists.models) {
        const ItemList items = model_item_list(brushes, entity);
        // Submodels are built one after another, so they can share the planner that the world
        // build has finished with.
        auto tree = partition(*cached, items.items, tandrel::SplitOptions::world());
        if (!tree) return tl::unexpected(std::move(tree.error()));
        tandrel::portal::build_portals(*tree);
        // Filled without seeds, as are the submodel's hulls below. Unlike the world, the
        // submodel's visible tree is not pruned here.
        tandrel::FillResult model_fill = tandrel::fill::fill(*tree, {});
        std::vector<assemble::FaceFragment> faces = assemble::model_fragments(
            *tree, sides, side_entity_list, entity, side_class_bytes, items.brushes, untextured, &brushes.brushes);
        model_faces += faces.size();
        HullSlots hulls;
        if (model_hulls) {
            auto player_hull = build_hull_tree(*cached, items.items, tandrel::PLAYER_HULL, {});
            if (!player_hull) return tl::unexpected(std::move(player_hull.error()));
            auto large_hull = build_hull_tree(*cached, items.items, tandrel::LARGE_HULL, {});
            if (!large_hull) return tl::unexpected(std::move(large_hull.error()));
            // Set only after both builds succeeded, in the slots run_hull_builds uses for the
            // world.
            hulls[1] = std::move(*player_hull);
            hulls[2] = std::move(*large_hull);
        }
        // Pushed in the order of lists.models. The entity text is written from that same list, so
        // the order of the two must stay equal.
        models.push_back(assemble::SubmodelBuild{std::move(*tree), std::move(model_fill), std::move(faces), std::move(hulls)});
    }
    mornet::event::stat(TARGET, "brush entities compiled",
                        {Field("submodels", lists.models.size()), Field("faces", model_faces)});
    phase("submodels", clock);

    // assemble
    std::string entity_text = mornet::entity::write_entities(entities, lists.models, lists.world_models);
    assemble::AssembleInputs inputs;
    inputs.world = std::move(world);
    // This and the other pointers refer to locals of this function, which have to stay alive until
    // assemble returns. The world, its hulls and the models are moved in and must not be used
    // after this.
    inputs.sides = &sides;
    inputs.open = open;
    inputs.entities = std::move(entity_text);
    inputs.hulls = std::move(world_hulls);
    inputs.models = std::move(models);
    inputs.side_classes = side_class_bytes;
    inputs.world_brushes = world_brush_list;
    inputs.untextured = &untextured;
    inputs.brushes = &brushes.brushes;
    assemble::Assembled assembled = assemble::assemble(std::move(inputs));
    mornet::bsp::Bsp level = std::move(assembled.level);
    const assemble::AssembleStats& stats = assembled.stats;
    phase("assemble", clock);
    // Read only now because the assembly holds a pointer to the same totals and may still add to
    // them.
    if (untextured.count > 0)
        mornet::event::emit(Level::Warn, TARGET, "portals found no brush side to texture",
                            {Field("kind", "stat"), Field("unsourced", untextured.count),
                             Field("area", std::round(untextured.area))});
    mornet::event::stat(TARGET, "compiled",
                        {Field("faces", stats.faces), Field("emitted", stats.emitted), Field("buried", stats.buried),
                         Field("owned", stats.owned), Field("leaves", stats.leaves), Field("nodes", stats.nodes),
                         Field("clipnodes", stats.clipnodes), Field("models", stats.models),
                         Field("stitched", stats.stitched), Field("inserted", stats.inserted),
                         Field("version", level.bsp2 ? "Bsp2" : "Bsp29")});

    // textures
    if (auto t = texture_phase(level, entities, brushes.texture_names.names, map, options); !t)
        return tl::unexpected(std::move(t.error()));
    phase("textures", clock);

    // lumps + texinfo flags
    level.encode_lumps();
    // Gathered after the texture phase and the lump encoding, so the flags describe the level in
    // its final form.
    TexinfoFlags flags = gather_texinfo_flags(entities, level, sides);
    phase("lumps + texinfo flags", clock);

    // With writing off, every phase has still run and can still fail; only the files are left out.
    if (options.write) {
        if (auto w = write_outputs(map, level, flags, leak, portal_data, options); !w)
            return tl::unexpected(std::move(w.error()));
    }
    return Compiled{std::move(level), std::move(flags), leak};
}

// Keeps the level and drops the flags and the leak. A leaking map therefore counts as a success
// here unless leaktest was given.
tl::expected<mornet::bsp::Bsp, std::string> compile_owned(const std::filesystem::path& map, const Options& options) {
    auto compiled = compile(map, options);
    if (!compiled) return tl::unexpected(std::move(compiled.error()));
    return std::move(compiled->level);
}

}  // namespace quarrow::lib
