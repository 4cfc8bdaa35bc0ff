/*
 * Turns a BSP tree into line-based text: planes, nodes, leaves and portals, each under a heading
 * with its count, then the root, the tallies, the bounds and the brush items. Everything is
 * appended to one string, and floats go through the put overloads, which all end in the same
 * bit-pattern printer.
 */
#include <tandrel-geometry/tree.hpp>

#include <bit>

#include <fmt/format.h>

namespace tandrel::tree {

namespace {

// Prints the bits, not a decimal: 1.0f becomes 3f800000, and 0.0f and -0.0f stay distinct.
void put(std::string& out, float v) { fmt::format_to(std::back_inserter(out), " {:08x}", std::bit_cast<std::uint32_t>(v)); }
void put(std::string& out, Vec3 v) {
    put(out, v.x);
    put(out, v.y);
    put(out, v.z);
}
void put(std::string& out, const Winding& w) {
    fmt::format_to(std::back_inserter(out), " [{}]", w.size());
    for (const Vec3& p : w) put(out, p);
}

}  // namespace

std::string dump(const BspTree& t) {
    std::string out;
    // The format string is parsed at run time here, so placeholders and arguments must be kept in
    // step by hand.
    auto line = [&](fmt::string_view f, auto&&... args) { fmt::vformat_to(std::back_inserter(out), f, fmt::make_format_args(args...)); };
    line("planes {}\n", t.planes.size());
    for (const auto& p : t.planes.planes) {
        put(out, p.normal);
        put(out, p.dist);
        out += '\n';
    }
    line("nodes {}\n", t.nodes.size());
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const auto& n = t.nodes[i];
        line("n{} f{}:{} b{}:{} p{} d{}", i, n.front.tag, n.front.index, n.back.tag, n.back.index, n.plane, n.detail);
        // There may be fewer windings than nodes; a node without one ends after its detail value.
        if (i < t.node_windings.size()) put(out, t.node_windings[i]);
        out += '\n';
    }
    line("leaves {}\n", t.leaves.size());
    for (std::size_t i = 0; i < t.leaves.size(); ++i) {
        const auto& l = t.leaves[i];
        line("l{} k{} o{} g{}", i, l.kind, l.outside, l.vis_group);
        put(out, l.centre);
        put(out, l.mins);
        put(out, l.maxs);
        // The b and p marks are written even for empty lists, which keeps the two index runs
        // apart.
        out += " b";
        for (auto b : l.brushes) line(" {}", b);
        out += " p";
        for (auto p : l.portals) line(" {}", p);
        out += '\n';
    }
    line("portals {}\n", t.portals.size());
    for (std::size_t i = 0; i < t.portals.size(); ++i) {
        const auto& p = t.portals[i];
        line("q{} {} {} p{}", i, p.leaves[0], p.leaves[1], p.plane);
        put(out, p.winding);
        out += '\n';
    }
    // These are the stored tallies, not a recount; the headings above use the container sizes.
    line("root {}:{} counts {} {} {} {} {} {} {} {} {} {} {}\n", t.root.tag, t.root.index, t.node_count, t.leaf_count,
         t.solid_leaves, t.depth_capped, t.vis_groups, t.dropped_items, t.unsplit_leaves, t.unsplit_sides, t.unscored,
         t.solid, t.depth);
    for (float b : t.bounds) put(out, b);
    out += " items";
    for (auto i : t.brush_items) line(" {}", i);
    out += '\n';
    return out;
}

}  // namespace tandrel::tree
