/*
 * Takes map text through parsing, brush collection, tree building and assembly to a level in
 * memory, and can then check that the level's indices stay in range. The world and hull trees are
 * built, given portals, filled and pruned in that order, because pruning takes the keep flags that
 * the fill made. The assemble inputs hold pointers to data owned by compile, which therefore has
 * to live until assemble returns. The result keeps the parsed map and the sides beside the level,
 * since later phases and checks take them together.
 */
#pragma once
// The compile's road from map text to an assembled level, as the driver runs it, for tests.

#include <gtest/gtest.h>

#include <mornet/bsp.hpp>
#include <mornet/entity.hpp>
#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/fill.hpp>
#include <tandrel-geometry/portal.hpp>
#include <tandrel-geometry/prune.hpp>

#include "quarrow/assemble.hpp"
#include "quarrow/brushes.hpp"

namespace assemble_pipeline {

using namespace quarrow;
using mornet::bsp::Bsp;

struct Compiled {
    Bsp level;
    assemble::AssembleStats stats;
    std::vector<tandrel::BrushFace> sides;
    mornet::map::MapFile map;
    // Set from the world's fill alone; the fills of the hull trees do not touch it.
    bool leaked = false;
};

// Grows the items by the hull box and builds one clipping tree from them. Submodels pass no seed
// points and still run through the same steps.
inline assemble::HullTree hull_tree(const std::vector<lib::BrushItem>& items, const tandrel::HullBox& box,
                             const std::vector<tandrel::Vec3>& points) {
    assemble::HullTree h;
    h.tree = tandrel::tree::build(tandrel::geometry::expand_brushes(items, box), tandrel::SplitOptions::hull());
    tandrel::portal::build_portals(h.tree);
    h.fill = tandrel::fill::fill(h.tree, points);
    tandrel::prune::prune_solid(h.tree, h.fill.keep);
    // The flags given to the pruning belong to the tree before it. They are taken anew here so
    // that h.fill.keep matches the leaves of the pruned h.tree.
    h.fill.keep = lib::leaf_flags(h.tree);
    return h;
}

// The compile's road from map text to an assembled level, with the phases the driver will run.
inline Compiled compile(const std::string& text, bool hulls, bool expect_sealed = true) {
    Compiled out;
    auto parsed = mornet::map::parse_map(text);
    EXPECT_TRUE(parsed.has_value());
    out.map = *parsed;
    const auto& entities = out.map.entities;
    const auto classes = lib::EntityClasses::standard();
    auto brushes = lib::collect_brushes(entities, classes);
    out.sides = *tandrel::geometry::build_brushes(brushes.brushes, 1.0f, 1e-4f);

    assemble::AssembleInputs in;
    // The inputs keep this address, so out.sides has to stay in place until assemble returns.
    in.sides = &out.sides;
    in.side_classes = lib::side_classes(out.sides, entities, classes);
    in.world_brushes = lib::world_brushes(brushes, entities, classes);
    const auto world_items = lib::world_items(brushes, entities, classes);
    const auto hull_items = lib::hull_items(brushes);

    in.world = tandrel::tree::build(world_items, tandrel::SplitOptions::world());
    tandrel::portal::build_portals(in.world);
    auto fill = tandrel::fill::fill(in.world, brushes.points);
    // A leak fails the test here only if the caller expects a sealed map; otherwise the caller
    // reads leaked and decides.
    if (expect_sealed) {
        EXPECT_FALSE(fill.leak.has_value());
    }
    out.leaked = fill.leak.has_value();
    tandrel::prune::prune_solid(in.world, fill.keep);
    in.open = lib::leaf_flags(in.world);
    // Slot 0 is not filled here. Without hulls, slots 1 and 2 stay default too and the level gets
    // no clip nodes.
    if (hulls) {
        in.hulls[1] = hull_tree(hull_items, tandrel::PLAYER_HULL, brushes.points);
        in.hulls[2] = hull_tree(hull_items, tandrel::LARGE_HULL, brushes.points);
    }

    const auto models = lib::model_entities(brushes, entities, classes);
    const auto side_entities = lib::side_entities(out.sides, brushes);
    // Gathers over all submodels and is handed on by address, so it has to outlive both the loop
    // and the assemble call.
    assemble::UntexturedTotals totals;
    for (std::uint32_t e : models.models) {
        auto list = lib::model_item_list(brushes, e);
        assemble::SubmodelBuild m;
        m.tree = tandrel::tree::build(list.items, tandrel::SplitOptions::world());
        tandrel::portal::build_portals(m.tree);
        // A submodel's drawing tree is filled without seed points and, unlike the world's, is not
        // pruned here.
        m.fill = tandrel::fill::fill(m.tree, {});
        m.faces = assemble::model_fragments(m.tree, out.sides, side_entities, e, in.side_classes, list.brushes, totals);
        if (hulls) {
            m.hulls[1] = hull_tree(list.items, tandrel::PLAYER_HULL, {});
            m.hulls[2] = hull_tree(list.items, tandrel::LARGE_HULL, {});
        }
        in.models.push_back(std::move(m));
    }
    in.entities = mornet::entity::write_entities(entities, models.models, models.world_models);
    in.untextured = &totals;
    auto assembled = assemble::assemble(std::move(in));
    out.level = std::move(assembled.level);
    out.stats = assembled.stats;
    return out;
}

// Every index of the level lies in range.
inline void expect_indices_in_range(const Bsp& b) {
    const auto planes = b.planes.size(), texinfo = b.texinfo.size(), surfedges = b.surfedges.size();
    const auto edges = b.edges.size(), vertices = b.vertices.size(), faces = b.faces.size();
    const auto nodes = b.nodes.size(), leafs = b.leafs.size(), marks = b.marksurfaces.size();
    const auto clips = b.clipnodes.size();
    for (const auto& f : b.faces) {
        EXPECT_LT(f.plane, planes);
        EXPECT_LT(f.texinfo, texinfo);
        // The sum is made in 64 bits so that it cannot wrap in a narrower type and pass.
        EXPECT_LE(std::uint64_t(f.first_edge) + f.edge_count, surfedges);
        EXPECT_GE(f.edge_count, 3u);
    }
    for (auto s : b.surfedges) {
        // The sign of a surfedge gives the direction of its edge. Zero has no sign, so edge 0
        // cannot be referred to.
        EXPECT_NE(s, 0);
        EXPECT_LT(std::uint64_t(std::abs(s)), edges);
    }
    for (std::size_t i = 1; i < b.edges.size(); ++i) {  // edge 0 is the unused (0, 0)
        EXPECT_LT(b.edges[i][0], vertices);
        EXPECT_LT(b.edges[i][1], vertices);
    }
    for (const auto& n : b.nodes) {
        EXPECT_LT(std::uint64_t(n.plane), planes);
        // A child of 0 or more is a node, a negative one is leaf -(c + 1): -1 is leaf 0 and -2 is
        // leaf 1.
        for (auto c : n.children) {
            if (c >= 0) EXPECT_LT(std::uint64_t(c), nodes);
            else EXPECT_LT(std::uint64_t(-(c + 1)), leafs);
        }
        EXPECT_LE(std::uint64_t(n.first_face) + n.face_count, faces);
    }
    for (const auto& l : b.leafs) EXPECT_LE(std::uint64_t(l.first_marksurface) + l.marksurface_count, marks);
    for (auto m : b.marksurfaces) EXPECT_LT(m, faces);
    for (const auto& c : b.clipnodes) {
        EXPECT_LT(std::uint64_t(c.plane), planes);
        // Here a negative child is a content value, not a leaf number: -1 is empty, -2 is solid.
        for (auto ch : c.children)
            if (ch >= 0) EXPECT_LT(std::uint64_t(ch), clips);
            else EXPECT_TRUE(ch == -1 || ch == -2);
    }
    for (const auto& m : b.models) {
        EXPECT_LE(std::uint64_t(m.first_face) + std::uint64_t(m.face_count), faces);
        EXPECT_LT(m.head_nodes[0], static_cast<std::int32_t>(nodes));
        // The comparison is signed so that -1, a hull without a tree, passes even when there are
        // no clip nodes: -1 < 0.
        for (int h = 1; h < 3; ++h) EXPECT_LT(m.head_nodes[h], static_cast<std::int32_t>(clips));
        EXPECT_EQ(m.head_nodes[3], -1);
    }
}


}  // namespace assemble_pipeline
