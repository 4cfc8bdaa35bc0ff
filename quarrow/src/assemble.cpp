// The assemble phase: face fragments, surfaces, subdivision and stitching, surface tables,
// leaves and nodes, and the lumps of the level.

#include "quarrow/assemble.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include <mornet/event.hpp>
#include <mornet/invariant.hpp>
#include <tandrel-geometry/stitch.hpp>

namespace quarrow::assemble {
namespace {

using mornet::build::FacePolygon;
using tandrel::Vec3;

// Passed to split_polygons for surfaces that are not special; a special surface goes on as one
// piece, whatever its size.
constexpr float subdivide_size = 240.0f;
constexpr float stitch_tolerance = 0.1f;
constexpr std::size_t max_stitched_points = 60;

// Checked narrowing: a value past the 32-bit range is a broken invariant named by `what`. Sums
// such as base plus index must be formed in 64 bits before the call, as the callers here do, or
// they would wrap before the check sees them.
std::uint32_t u32(std::uint64_t v, const char* what) {
    mornet::ensure(v <= std::numeric_limits<std::uint32_t>::max(), what);
    return static_cast<std::uint32_t>(v);
}

// The same for signed fields. Because the result is at most 2147483647, the leaf head form
// `-i32(v) - 1` reaches -2147483648 at the lowest and cannot overflow.
std::int32_t i32(std::uint64_t v, const char* what) {
    mornet::ensure(v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), what);
    return static_cast<std::int32_t>(v);
}

mornet::bsp::Plane plane_record(const tandrel::GeometryPlane& p) {
    return {{p.normal.x, p.normal.y, p.normal.z}, p.dist, plane_type(p.normal)};
}

mornet::build::Vec3 arr(const Vec3& v) { return {v.x, v.y, v.z}; }

// The first node on the plane whose bounds (widened by 0.1) hold the centroid, else the first.
std::uint32_t place_on(const std::vector<std::uint32_t>& nodes, const std::vector<Box>& bounds,
                       const mornet::build::Vec3& c) {
    // The list comes from `nodes_by_plane`, where an entry exists only once a node has been
    // pushed, so it is not empty. A single candidate needs no bounds test.
    if (nodes.size() == 1) return nodes[0];
    // Candidates are in ascending node order, so the lowest index wins when several boxes hold the
    // point. With a maxs of 64 on an axis, a centroid at 64.05 still counts as inside and one at
    // 64.2 does not.
    for (std::uint32_t n : nodes) {
        const Box& b = bounds[n];
        bool inside = true;
        for (int a = 0; a < 3; ++a)
            inside = inside && c[static_cast<std::size_t>(a)] >= b.mins[a] - 0.1f &&
                     c[static_cast<std::size_t>(a)] <= b.maxs[a] + 0.1f;
        if (inside) return n;
    }
    // A piece outside every candidate's box still lands on a node that has its plane.
    return nodes[0];
}

// The mean of the corner points, not the centre of area, so points inserted by stitching pull it
// towards their edge. An empty list gives the origin, since the divisor is at least 1.
mornet::build::Vec3 centroid(const std::vector<mornet::build::Vec3>& points) {
    mornet::build::Vec3 s{0, 0, 0};
    for (const auto& p : points)
        for (std::size_t a = 0; a < 3; ++a) s[a] += p[a];
    const float n = static_cast<float>(std::max<std::size_t>(points.size(), 1));
    return {s[0] / n, s[1] / n, s[2] / n};
}

// Every value that version 29 stores in 16 bits fits there: the layout choice guarantees it,
// so a value that does not is a broken invariant rather than a silent wrap in the file.
void ensure_fits_version29(const mornet::bsp::Bsp& b) {
    // The parameters are 64 bits wide so that an index such as 65536 is compared as it is; a
    // 16-bit parameter would wrap it to 0 and pass.
    auto u16 = [](std::uint64_t v) { return v <= 0xFFFF; };
    auto i16 = [](std::int64_t v) { return v >= -32768 && v <= 32767; };
    bool ok = true;
    for (const auto& f : b.faces) ok = ok && u16(f.plane) && u16(f.side) && u16(f.edge_count) && u16(f.texinfo);
    for (const auto& n : b.nodes)
        ok = ok && i16(n.children[0]) && i16(n.children[1]) && u16(n.first_face) && u16(n.face_count);
    for (const auto& l : b.leafs) ok = ok && u16(l.first_marksurface) && u16(l.marksurface_count);
    for (const auto& c : b.clipnodes) ok = ok && i16(c.children[0]) && i16(c.children[1]);
    for (const auto& e : b.edges) ok = ok && u16(e[0]) && u16(e[1]);
    for (auto m : b.marksurfaces) ok = ok && u16(m);
    mornet::ensure(ok, "a version 29 level was chosen for values that only BSP2 can hold");
}

}  // namespace

// The clock restarts from the same reading that ended the step, so the time spent emitting this
// line counts towards the next step and the steps add up without gaps.
void progress(std::string_view step, std::chrono::steady_clock::time_point& clock) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - clock).count();
    mornet::event::progress("quarrow", fmt::format("    assemble {:<14} {:>8.3f}s", step, seconds));
    clock = now;
}

// The limits concern the highest number a 16-bit field must hold. 65536 planes still fit, as their
// last index is 65535. 32768 leaves fit as well: a leaf child is stored as minus its index minus
// one, so leaf 32767 becomes -32768. The bound on nodes and clip nodes is one stricter.
// `ensure_fits_version29` checks the actual values afterwards, so the two must be changed
// together.
bool needs_bsp2(const LayoutCounts& c) {
    return c.faces >= 65536 || c.nodes >= 32768 || c.clipnodes >= 32768 || c.planes > 65536 || c.vertices > 65536 ||
           c.texinfo > 65536 || c.leaves > 32768 || c.marksurfaces > 65535 || c.edges > (std::uint64_t(1) << 31);
}

// Turns a fragment into a polygon with a plane number, a winding and the texture axes of its brush
// side. It interns into `planes`, which may grow, so a table copied from that set earlier would
// lack the new plane. Fragments with fewer than three points or a normal that cannot be normalised
// give nothing, and callers must not assume one surface per fragment.
std::optional<Surface> make_surface(const FaceFragment& fragment, const std::vector<tandrel::BrushFace>& sides,
                                    tandrel::PlaneSet& planes) {
    if (fragment.points.size() < 3) return std::nullopt;
    const Vec3 n = fragment.normal;
    const float r = 1.0f / std::sqrt((n.x * n.x + n.y * n.y) + n.z * n.z);
    // One test covers all the bad normals: a zero normal makes r infinite, a NaN makes the
    // comparison false, and a length that overflows to infinity makes r zero.
    if (!(r > 0.0f) || !std::isfinite(r)) return std::nullopt;
    const Vec3 unit{n.x * r, n.y * r, n.z * r};

    // The distance is taken from the first point alone; the other points are taken to lie on the
    // same plane.
    tandrel::GeometryPlane plane{unit, tandrel::dot(fragment.points[0], unit)};
    const auto interned = planes.intern(plane);

    Surface s;
    s.leaf = fragment.leaf;
    FacePolygon& p = s.polygon;
    // The set may answer with a plane stored the other way round; side 1 records that, so the
    // facing is not lost when surfaces share a plane number.
    p.plane = interned.index;
    p.side = interned.flipped ? 1 : 0;
    // Clockwise seen from the side the surface faces.
    const auto& q = fragment.points;
    p.points.reserve(q.size());
    for (const auto& v : q) p.points.push_back(arr(v));
    // A positive product means the corners run counter-clockwise about the normal. For (0,0,0),
    // (1,0,0), (1,1,0) and normal (0,0,1) the cross product is (0,0,1), the dot product is 1, and
    // the order is reversed.
    if (tandrel::dot(tandrel::cross(q[1] - q[0], q[2] - q[0]), fragment.normal) > 0.0f)
        std::reverse(p.points.begin(), p.points.end());

    const tandrel::BrushFace& side = mornet::at(sides, fragment.side, "fragment side out of range");
    p.s_axis = side.s_axis;
    p.t_axis = side.t_axis;
    p.texture = side.texture;
    // Kind 4 is special whatever its `no_draw` says; other sides hand that value on. A nonzero
    // value keeps the surface out of the subdivision.
    p.special = side.kind == 4 ? 1 : side.no_draw;
    return s;
}

// Builds the level from the finished trees. Fragments become surfaces, surfaces become cut and
// stitched pieces, pieces become faces, and the faces are then reordered so that each node and
// each model owns one contiguous range. The inputs are taken by value because the world's plane
// set grows and the entities are moved out. The order matters: all surfaces are interned before
// the plane table is copied, and all hulls are appended before that table moves into the level.
Assembled assemble(AssembleInputs in) {
    mornet::ensure(in.sides != nullptr, "assemble without brush sides");
    const auto& sides = *in.sides;
    auto clock = std::chrono::steady_clock::now();
    Assembled out;
    AssembleStats& stats = out.stats;
    // Counts the brush sides that came in; the faces written to the level are counted in
    // `emitted`.
    stats.faces = sides.size();
    tandrel::BspTree& world = in.world;

    // ---- face fragments ----
    const SidesByPlane index = sides_by_plane(sides);
    // These inputs only refer to the index, the sides and the caller's tables, so all of them must
    // outlive the call to `texture_portals`.
    TexturingInputs tin;
    tin.open = in.open;
    tin.rule = ClassRule::World;
    tin.sides = &sides;
    tin.side_classes = in.side_classes;
    tin.item_brushes = in.world_brushes;
    tin.index = &index;
    tin.brushes = in.brushes;
    TexturedPortals textured = texture_portals(world, tin);
    // Added rather than assigned, because `model_fragments` adds to running totals of the same
    // type.
    if (in.untextured) {
        in.untextured->count += textured.unsourced;
        in.untextured->area += textured.unsourced_area;
    }
    progress("face fragments", clock);

    // ---- surfaces: the world's first, then each model's as one range ----
    std::vector<Surface> surfaces;
    for (const auto& f : textured.fragments)
        if (auto s = make_surface(f, sides, world.planes)) surfaces.push_back(std::move(*s));
    // Surfaces up to here belong to the world. The count is taken after the loop because
    // `make_surface` may have dropped fragments.
    const std::size_t world_surfaces = surfaces.size();
    std::vector<std::pair<std::size_t, std::size_t>> model_surfaces;  // first, count
    // Model surfaces are interned into the world's plane set too, not into their own tree's, so
    // every piece's plane number refers to the same table.
    for (const auto& m : in.models) {
        const std::size_t first = surfaces.size();
        for (const auto& f : m.faces)
            if (auto s = make_surface(f, sides, world.planes)) surfaces.push_back(std::move(*s));
        model_surfaces.emplace_back(first, surfaces.size() - first);
    }
    progress("surfaces", clock);

    // ---- subdivide+stitch ----
    std::vector<FacePolygon> pieces;
    // Parallel to `pieces`. For a model's pieces the number refers to a leaf of the model's tree,
    // and the loops below read it for world pieces only.
    std::vector<std::uint32_t> piece_leaf;
    // Entry i is the first piece of surface i. Surfaces cut into 1, 3 and 2 pieces give 0, 1, 4,
    // 6; a model holding the last two surfaces then starts at piece 1 and has 6 - 1 = 5 pieces.
    std::vector<std::size_t> offsets;
    offsets.reserve(surfaces.size() + 1);
    for (const auto& s : surfaces) {
        offsets.push_back(pieces.size());
        std::vector<FacePolygon> cut;
        if (s.polygon.special) cut.push_back(s.polygon);
        else cut = mornet::build::split_polygons({s.polygon}, subdivide_size);
        for (auto& c : cut) {
            pieces.push_back(std::move(c));
            piece_leaf.push_back(s.leaf);
        }
    }
    // The closing entry lets a range that ends at the last surface be looked up like the others,
    // and gives `world_pieces` when there are no models.
    offsets.push_back(pieces.size());
    const std::size_t world_pieces = offsets[world_surfaces];
    std::vector<std::pair<std::size_t, std::size_t>> model_pieces;  // start, length
    for (const auto& [first, count] : model_surfaces)
        model_pieces.emplace_back(offsets[first], offsets[first + count] - offsets[first]);
    {
        // World and model pieces are stitched together in one call, and list i must stay piece i,
        // because the results are written back by position.
        std::vector<std::vector<tandrel::stitch::Point>> lists(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            lists[i].reserve(pieces[i].points.size());
            for (const auto& p : pieces[i].points) lists[i].push_back({p[0], p[1], p[2]});
        }
        auto stitched = tandrel::stitch::stitch_faces(lists, stitch_tolerance);
        stats.stitched = stitched.stitched;
        stats.inserted = stitched.inserted;
        for (std::size_t i = 0; i < pieces.size() && i < stitched.entries.size(); ++i) {
            // No entry means that the piece keeps its points.
            if (!stitched.entries[i]) continue;
            const auto& entry = *stitched.entries[i];
            auto& pts = pieces[i].points;
            // Engines copy a sky or liquid face's corners into a fixed buffer of 60 before
            // warping it: a stitch that would grow a piece past that keeps the piece as it was.
            if (entry.size() > max_stitched_points && entry.size() > pts.size()) {
                // The totals already include this piece, so its share is taken back: 58 points
                // with an entry of 63 stay 58, and `inserted` drops by 5. A piece that was already
                // over the limit and does not grow is not caught by the test.
                stats.stitched -= 1;
                stats.inserted -= entry.size() - pts.size();
                continue;
            }
            pts.clear();
            for (const auto& p : entry) pts.push_back(arr(p));
        }
    }
    progress("subdivide+stitch", clock);

    // ---- surface tables ----
    mornet::build::FaceTables tables = mornet::build::faces(pieces);
    progress("surface tables", clock);

    // ---- leaves+nodes ----
    std::vector<mornet::bsp::Plane> planes;
    // Copied in order and only after the last surface was interned, so a plane number in a piece
    // or a world node is also its position in this table. Later planes are appended, which leaves
    // these positions valid.
    planes.reserve(world.planes.size());
    for (const auto& p : world.planes.planes) planes.push_back(plane_record(p));

    const std::vector<std::uint32_t> numbers = number_leaves(world, in.open);
    // At least one list, for number 0, and one for each leaf number up to the highest: numbers 0,
    // 1, 2, 0 give three lists.
    std::uint32_t lists_count = 1;
    for (std::uint32_t n : numbers) lists_count = std::max(lists_count, n + 1);
    std::vector<std::vector<std::uint32_t>> leaf_faces(lists_count);
    for (std::size_t i = 0; i < world_pieces; ++i) {
        if (!tables.face_of[i]) continue;
        const std::uint32_t leaf = piece_leaf[i];
        const std::uint32_t number = leaf < numbers.size() ? numbers[leaf] : 0;
        leaf_faces[number].push_back(*tables.face_of[i]);
    }
    // List 0 gathered the faces of leaves without a number. Record 0 is the solid leaf they share,
    // and it marks no faces.
    leaf_faces[0].clear();

    std::vector<Box> bounds = all_node_bounds(world);
    // Several nodes can lie on one plane, so a plane number leads to a list, in ascending node
    // order.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> nodes_by_plane;
    for (std::size_t n = 0; n < world.nodes.size(); ++n) nodes_by_plane[world.nodes[n].plane].push_back(u32(n, "nodes"));

    std::vector<std::vector<std::uint32_t>> node_pieces(world.nodes.size());
    for (std::size_t i = 0; i < world_pieces; ++i) {
        auto it = nodes_by_plane.find(pieces[i].plane);
        // No node splits on this plane, so the piece belongs to no node; its face is placed after
        // the nodes' faces.
        if (it == nodes_by_plane.end()) continue;
        node_pieces[place_on(it->second, bounds, centroid(pieces[i].points))].push_back(u32(i, "pieces"));
    }

    // Faces lump order: node by node, then unplaced world faces, then the models' faces.
    const std::size_t face_total = tables.faces.size();
    std::vector<std::uint32_t> lump_order;
    lump_order.reserve(face_total);
    // Maps a face's old index to its place in the lump; the maximum value means not placed yet.
    std::vector<std::uint32_t> new_index(face_total, std::numeric_limits<std::uint32_t>::max());
    // The first placement wins and later calls do nothing. This is what lets the second world loop
    // run over all world pieces and append just the leftovers.
    auto place_face = [&](std::uint32_t old) {
        if (new_index[old] != std::numeric_limits<std::uint32_t>::max()) return;
        new_index[old] = u32(lump_order.size(), "faces");
        lump_order.push_back(old);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> node_faces(world.nodes.size());
    // Placing only appends, so whatever was added during one turn is that node's contiguous range.
    // A node without faces gets a count of 0.
    for (std::size_t n = 0; n < world.nodes.size(); ++n) {
        const std::uint32_t first = u32(lump_order.size(), "faces");
        for (std::uint32_t piece : node_pieces[n])
            if (tables.face_of[piece]) place_face(*tables.face_of[piece]);
        node_faces[n] = {first, u32(lump_order.size() - first, "faces")};
    }
    for (std::size_t i = 0; i < world_pieces; ++i)
        if (tables.face_of[i]) place_face(*tables.face_of[i]);
    // Taken before the models' faces are placed: the world model's range is 0 up to this count,
    // including the faces that no node owns.
    const std::uint32_t world_face_count = u32(lump_order.size(), "faces");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> model_faces;
    for (const auto& [start, length] : model_pieces) {
        const std::uint32_t first = u32(lump_order.size(), "faces");
        for (std::size_t i = start; i < start + length; ++i)
            if (tables.face_of[i]) place_face(*tables.face_of[i]);
        model_faces.emplace_back(first, u32(lump_order.size() - first, "faces"));
    }
    // Leaf lists still hold the old indices. They can be translated only now, when every world
    // face has its place.
    for (auto& list : leaf_faces)
        for (auto& f : list) f = new_index[f];
    stats.owned = lump_order.size() - world_face_count;

    // World leaf records: the shared solid leaf, then every numbered leaf in number order.
    std::vector<mornet::build::LeafRecord> leaf_records;
    leaf_records.push_back({{}, {0, 0, 0}, {0, 0, 0}, mornet::build::code::solid});
    // Numbers rise from 1 in leaf order, so pushing in that order puts the leaf numbered k at
    // record k, which the node children rely on. Numbers 1, 0, 2 give the solid record, then leaf
    // 0, then leaf 2.
    for (std::size_t i = 0; i < world.leaves.size(); ++i) {
        if (numbers[i] == 0) continue;
        const auto& leaf = world.leaves[i];
        leaf_records.push_back({std::move(leaf_faces[numbers[i]]), arr(leaf.mins), arr(leaf.maxs),
                                world_leaf_code(leaf.kind, in.open, i)});
    }
    // Leaves out the shared solid leaf, and must be taken before the brush models append their own
    // leaves.
    const std::uint64_t visleafs = leaf_records.size() - 1;

    // World node records.
    std::vector<mornet::build::NodeRecord> node_records;
    // The first value of a child reference is 1 for a leaf and 0 for a node. A leaf without a
    // number leads to record 0. Node indices need no shift, since the world's nodes come first.
    auto world_child = [&](const tandrel::NodeRef& r) {
        if (r.is_leaf()) return mornet::build::ChildRef{1, r.index < numbers.size() ? numbers[r.index] : 0u};
        mornet::ensure(r.index < world.nodes.size(), "world node child out of range");
        return mornet::build::ChildRef{0, r.index};
    };
    for (std::size_t n = 0; n < world.nodes.size(); ++n) {
        const auto& node = world.nodes[n];
        mornet::build::NodeRecord rec;
        rec.children = {world_child(node.front), world_child(node.back)};
        rec.plane = node.plane;
        rec.mins = arr(bounds[n].mins);
        rec.maxs = arr(bounds[n].maxs);
        rec.first_face = node_faces[n].first;
        rec.face_count = node_faces[n].second;
        node_records.push_back(rec);
    }
    // The world model's head is fixed at node 0 further down, so that record has to exist.
    if (node_records.empty()) {
        // A world without a split still needs a head node: both sides lead to the root leaf.
        if (planes.empty()) planes.push_back({{1, 0, 0}, 0, 0});
        mornet::build::NodeRecord rec;
        const auto root = world_child(world.root);
        rec.children = {root, root};
        const Box b = tree_box(world);
        rec.mins = arr(b.mins);
        rec.maxs = arr(b.maxs);
        node_records.push_back(rec);
    }

    // Brush models: planes, nodes and every leaf appended after the world's.
    std::vector<std::int32_t> model_heads;
    for (const auto& m : in.models) {
        // The bases must be read before this model appends anything. With 100 planes already in
        // the table, plane 3 of the model's tree becomes 103.
        const std::uint32_t plane_base = u32(planes.size(), "planes");
        const std::uint32_t node_base = u32(node_records.size(), "nodes");
        const std::uint32_t leaf_base = u32(leaf_records.size(), "leaves");
        for (const auto& p : m.tree.planes.planes) planes.push_back(plane_record(p));
        const std::vector<Box> mb = all_node_bounds(m.tree);
        // Unlike the world, a model gets a record for each of its leaves, the solid ones included,
        // so a leaf child is simply the base plus its index.
        auto child = [&](const tandrel::NodeRef& r) {
            if (r.is_leaf()) {
                mornet::ensure(r.index < m.tree.leaves.size(), "model leaf child out of range");
                return mornet::build::ChildRef{1, u32(std::uint64_t(leaf_base) + r.index, "leaves")};
            }
            mornet::ensure(r.index < m.tree.nodes.size(), "model node child out of range");
            return mornet::build::ChildRef{0, u32(std::uint64_t(node_base) + r.index, "nodes")};
        };
        for (std::size_t n = 0; n < m.tree.nodes.size(); ++n) {
            const auto& node = m.tree.nodes[n];
            mornet::build::NodeRecord rec;
            rec.children = {child(node.front), child(node.back)};
            rec.plane = u32(std::uint64_t(plane_base) + node.plane, "planes");
            rec.mins = arr(mb[n].mins);
            rec.maxs = arr(mb[n].maxs);
            node_records.push_back(rec);
        }
        for (std::size_t l = 0; l < m.tree.leaves.size(); ++l) {
            const auto& leaf = m.tree.leaves[l];
            // The list of marked faces stays empty; a model's faces are recorded through the range
            // in its model record.
            leaf_records.push_back({{}, arr(leaf.mins), arr(leaf.maxs), model_leaf_code(leaf.kind, m.fill.keep, l)});
        }
        if (m.tree.root.is_leaf()) {
            mornet::ensure(m.tree.root.index < m.tree.leaves.size(), "model root out of range");
            // A tree that is a single leaf has a negative head: leaf base 50 and root 2 give -53.
            // Heads of zero or more are node numbers.
            model_heads.push_back(-i32(std::uint64_t(leaf_base) + m.tree.root.index, "leaves") - 1);
        } else {
            model_heads.push_back(i32(std::uint64_t(node_base) + m.tree.root.index, "nodes"));
        }
    }
    progress("leaves+nodes", clock);

    // ---- lumps ----
    mornet::build::TreeLumps tree_lumps = mornet::build::tree_lumps(node_records, leaf_records);
    // One list shared by the world's hulls and the models'.
    std::vector<mornet::build::ClipRecord> clips;
    // Slot 1 fills the first head and slot 2 the second; a missing hull stays -1. Each call
    // appends to `planes` and `clips`, so all of them must come before those tables go into the
    // level.
    auto hull_heads = [&](const HullSlots& slots) {
        mornet::ensure(!slots[0].has_value(), "slot 0 of a hull triple must be empty");
        std::array<std::int32_t, 2> heads{-1, -1};
        for (std::size_t s = 1; s < 3; ++s)
            if (slots[s]) heads[s - 1] = clip_hull(*slots[s], planes, clips);
        return heads;
    };
    const auto world_hulls = hull_heads(in.hulls);
    std::vector<std::array<std::int32_t, 2>> model_hulls;
    for (const auto& m : in.models) model_hulls.push_back(hull_heads(m.hulls));

    mornet::bsp::Bsp& level = out.level;
    level = mornet::bsp::Bsp::create(false);
    level.clipnodes = mornet::build::clipnodes(clips);
    level.entities = std::move(in.entities);
    level.planes = std::move(planes);
    level.vertices = std::move(tables.vertices);
    level.edges = std::move(tables.edges);
    level.surfedges = std::move(tables.surfedges);
    level.texinfo = std::move(tables.texinfo);
    level.faces.reserve(lump_order.size());
    // Written in placement order, the order that the node ranges, model ranges and leaf lists
    // already refer to.
    for (std::uint32_t old : lump_order) level.faces.push_back(tables.faces[old]);
    stats.leaves = tree_lumps.leafs.size();
    stats.nodes = tree_lumps.nodes.size();
    tree_lumps.install(level);

    // Models: the world first, then each brush model.
    {
        mornet::bsp::BspModel w;
        Box b = tree_box(world);
        // The vertices are those of all pieces, so this box covers the brush models' faces as
        // well. Without vertices the world tree's box stands in.
        if (!level.vertices.empty()) {
            b = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
            for (const auto& v : level.vertices)
                for (int a = 0; a < 3; ++a) {
                    b.mins[a] = std::min(b.mins[a], v[static_cast<std::size_t>(a)]);
                    b.maxs[a] = std::max(b.maxs[a], v[static_cast<std::size_t>(a)]);
                }
            b = finish_bounds(b);
        }
        w.mins = arr(b.mins);
        w.maxs = arr(b.maxs);
        // Relies on the root of a split world tree being node 0, the first record.
        w.head_nodes = {0, world_hulls[0], world_hulls[1], -1};
        w.visleafs = i32(visleafs, "leaves");
        w.first_face = 0;
        w.face_count = i32(world_face_count, "faces");
        level.models.push_back(w);
    }
    for (std::size_t i = 0; i < in.models.size(); ++i) {
        const auto& tree = in.models[i].tree;
        Box b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
        // Only leaves of kind 1, 2 or 6 widen the box. If a model has none, the infinite starting
        // values must not reach the level, and the tree's own box is used.
        bool any = false;
        for (const auto& leaf : tree.leaves)
            if (leaf.kind == 1 || leaf.kind == 2 || leaf.kind == 6) {
                any = true;
                for (int a = 0; a < 3; ++a) {
                    b.mins[a] = std::min(b.mins[a], leaf.mins[a]);
                    b.maxs[a] = std::max(b.maxs[a], leaf.maxs[a]);
                }
            }
        b = any ? finish_bounds(b) : tree_box(tree);
        mornet::bsp::BspModel m;
        m.mins = arr(b.mins);
        m.maxs = arr(b.maxs);
        m.head_nodes = {model_heads[i], model_hulls[i][0], model_hulls[i][1], -1};
        m.visleafs = 0;
        m.first_face = i32(model_faces[i].first, "faces");
        m.face_count = i32(model_faces[i].second, "faces");
        level.models.push_back(m);
    }

    // Runs before the counts are taken, so the layout is chosen from the plane table that will be
    // written.
    level.compact_planes();
    LayoutCounts counts;
    counts.faces = level.faces.size();
    counts.nodes = level.nodes.size();
    counts.clipnodes = level.clipnodes.size();
    counts.planes = level.planes.size();
    counts.vertices = level.vertices.size();
    counts.texinfo = level.texinfo.size();
    counts.leaves = level.leafs.size();
    counts.marksurfaces = level.marksurfaces.size();
    counts.edges = level.edges.size();
    // The layout must be settled before the lumps are encoded. The check after it compares the
    // stored values themselves, which catches a field that the counts did not foresee.
    level.bsp2 = needs_bsp2(counts);
    if (!level.bsp2) ensure_fits_version29(level);
    level.encode_lumps();

    stats.emitted = level.faces.size();
    stats.clipnodes = level.clipnodes.size();
    stats.models = level.models.size();
    progress("lumps", clock);
    return out;
}

}  // namespace quarrow::assemble
