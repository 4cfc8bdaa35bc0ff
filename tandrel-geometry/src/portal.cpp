/*
 * Finds the openings between BSP leaves. Each node's winding is pushed down both of its subtrees,
 * descend and descend_through calling each other and cutting the polygon at every node met, until
 * a leaf lies on each side. build_portals runs this per node in parallel, joins the results in
 * node order and then enters the portal numbers in the leaves' lists. Numbers and lists do not
 * depend on thread scheduling.
 */
#include "tandrel-geometry/portal.hpp"

#include <mornet/invariant.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

namespace tandrel::portal {
namespace {

// Edges (the closing edge included) longer than MIN_EDGE.
std::size_t long_edges(const Winding& w) {
    // The modulo pairs the last point with the first; an empty winding gives 0.
    std::size_t count = 0;
    const std::size_t n = w.size();
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 e = w[(i + 1) % n] - w[i];
        if (std::sqrt(dot(e, e)) > MIN_EDGE) ++count;
    }
    return count;
}

void check_ref(const BspTree& tree, NodeRef ref) {
    if (ref.is_leaf()) {
        if (ref.index >= tree.leaves.size()) mornet::ensure_failed_index(ref.index, tree.leaves.size(), "portal leaf index out of range");
    } else if (ref.is_node()) {
        if (ref.index >= tree.nodes.size()) mornet::ensure_failed_index(ref.index, tree.nodes.size(), "portal node index out of range");
    } else {
        throw mornet::InvariantError(fmt::format("child reference with tag {}", ref.tag));
    }
}

}  // namespace

// Works down the first side until it is a leaf, then the second. The order of first and second is
// kept throughout, so leaves[0] of a portal lies on the first side.
void descend(const BspTree& tree, const Winding& polygon, std::uint32_t plane, NodeRef first, NodeRef second,
             std::vector<Portal>& out) {
    check_ref(tree, first);
    check_ref(tree, second);
    if (first.is_node()) {
        descend_through(tree, polygon, plane, first, second, true, out);
        return;
    }
    if (second.is_node()) {
        descend_through(tree, polygon, plane, second, first, false, out);
        return;
    }
    // Both sides reached leaves: what is left is their portal, unless it is a sliver.
    Winding w = polygon;
    winding::clean(w);
    if (w.size() < 3) return;
    // Written as a negated >= so that a NaN area is rejected too; the width test below does the
    // same.
    if (!(winding::area(w) >= MIN_AREA)) return;
    if (long_edges(w) < 3) return;
    if (!(winding::min_width(w) >= MIN_WIDTH)) return;
    out.push_back(Portal{std::move(w), {first.index, second.index}, plane});
}

// Splits by the node's plane and sends each piece into the child on its side, while other stays
// unchanged.
void descend_through(const BspTree& tree, const Winding& polygon, std::uint32_t plane, NodeRef node, NodeRef other,
                     bool node_first, std::vector<Portal>& out) {
    const TreeNode& n = tree.node(node.index);
    SplitPieces pieces = winding::split(polygon, tree.planes.at(n.plane));
    auto go_on = [&](const std::optional<Winding>& piece, NodeRef child) {
        // Pieces with fewer than three long edges are dropped early, which spares the walk below
        // them.
        if (!piece || long_edges(*piece) < 3) return;
        // Puts the child back in the place its parent held, so the two sides are not swapped.
        if (node_first) {
            descend(tree, *piece, plane, child, other, out);
        } else {
            descend(tree, *piece, plane, other, child, out);
        }
    };
    go_on(pieces.front, n.front);
    go_on(pieces.back, n.back);
}

std::vector<Portal> node_portals(const BspTree& tree, std::uint32_t node) {
    std::vector<Portal> out;
    const TreeNode& n = tree.node(node);
    const Winding& section = mornet::at(tree.node_windings, node, "node section index out of range");
    // Fewer than three points span no area, so such a node yields no portals.
    if (section.size() <= 2) return out;
    descend(tree, section, n.plane, n.front, n.back, out);
    return out;
}

PortalTotals build_portals(BspTree& tree) {
    // One job per node; the tree is only read here.
    const std::size_t node_count = tree.nodes.size();
    std::vector<std::vector<Portal>> per_node(node_count);
    const BspTree& shared = tree;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, node_count), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            per_node[i] = node_portals(shared, static_cast<std::uint32_t>(i));
        }
    });

    // Join in node order; a portal's number is its place in the joined list. Each node's list
    // starts at the running total of the lists before it, so the moves can run in parallel.
    std::vector<std::size_t> starts(node_count + 1, 0);
    // Lists of 2, 0 and 3 portals give starts 0, 2, 2, 5; the last entry is the total.
    for (std::size_t i = 0; i < node_count; ++i) starts[i + 1] = starts[i] + per_node[i].size();
    const std::size_t total = starts[node_count];
    mornet::ensure(total < 0xFFFFFFFFull, "more than 2^32 portals");
    std::vector<Portal> portals(total);
    std::vector<double> areas(total);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, node_count), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            for (std::size_t k = 0; k < per_node[i].size(); ++k) {
                // The area has to be taken before the next line moves the winding away.
                areas[starts[i] + k] = static_cast<double>(winding::area(per_node[i][k].winding));
                portals[starts[i] + k] = std::move(per_node[i][k]);
            }
            // Swapping with an empty vector releases the memory at once, which clear() would not.
            std::vector<Portal>().swap(per_node[i]);
        }
    });

    // Each leaf's new entries are its portals in ascending number. They are counted, placed and
    // sorted per leaf in parallel, which gives the same lists as appending in portal order.
    const std::size_t leaf_count = tree.leaves.size();
    std::vector<std::atomic<std::uint32_t>> counts(leaf_count);
    std::vector<std::size_t> kept(leaf_count);
    // Indices are checked here because the parallel loops below use them unchecked.
    for (const Portal& p : portals) {
        for (std::uint32_t leaf : p.leaves) {
            if (leaf >= leaf_count) mornet::ensure_failed_index(leaf, leaf_count, "portal leaf index out of range");
        }
    }
    tbb::parallel_for(std::size_t(0), total, [&](std::size_t i) {
        counts[portals[i].leaves[0]].fetch_add(1, std::memory_order_relaxed);
        counts[portals[i].leaves[1]].fetch_add(1, std::memory_order_relaxed);
    });
    // Grows each list once to its final length, so the fill loop can write without reallocating.
    // kept marks where the new entries begin, and the counter goes back to zero to serve as a
    // write cursor.
    tbb::parallel_for(std::size_t(0), leaf_count, [&](std::size_t l) {
        auto& list = tree.leaves[l].portals;
        kept[l] = list.size();
        list.resize(kept[l] + counts[l].load(std::memory_order_relaxed));
        counts[l].store(0, std::memory_order_relaxed);
    });
    tbb::parallel_for(std::size_t(0), total, [&](std::size_t i) {
        for (std::uint32_t leaf : portals[i].leaves) {
            // fetch_add gives each writer its own slot; relaxed order is enough because the slots
            // are read only after the loop has joined.
            const std::uint32_t slot = counts[leaf].fetch_add(1, std::memory_order_relaxed);
            tree.leaves[leaf].portals[kept[leaf] + slot] = static_cast<std::uint32_t>(i);
        }
    });
    tbb::parallel_for(std::size_t(0), leaf_count, [&](std::size_t l) {
        auto& list = tree.leaves[l].portals;
        // Slots were taken in arrival order, so sorting the new part restores ascending numbers.
        std::sort(list.begin() + static_cast<std::ptrdiff_t>(kept[l]), list.end());
    });

    PortalTotals totals;
    totals.count = portals.size();
    for (double a : areas) totals.area += a;  // summed in portal order, whatever the thread count
    tree.portals = std::move(portals);
    return totals;
}

}  // namespace tandrel::portal
