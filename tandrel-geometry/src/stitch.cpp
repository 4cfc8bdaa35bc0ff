#include "tandrel-geometry/stitch.hpp"

#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace tandrel::stitch {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr float COARSE_EDGE_RECIPROCAL = 1.0f / 64.0f;

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Exact coordinates as bit patterns, with -0 folded onto +0.
struct CornerKey {
    std::uint32_t x, y, z;
    bool operator==(const CornerKey&) const = default;
};
struct CornerKeyHash {
    std::size_t operator()(const CornerKey& k) const {
        std::uint64_t a = (static_cast<std::uint64_t>(k.x) << 32) | k.y;
        return static_cast<std::size_t>(mix(mix(a) ^ k.z));
    }
};

CornerKey corner_key(const Point& p) {
    auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v); };
    return {bits(p[0]), bits(p[1]), bits(p[2])};
}

struct Cell {
    std::int32_t x, y, z;
    bool operator==(const Cell&) const = default;
    auto operator<=>(const Cell&) const = default;
};
struct CellHash {
    std::size_t operator()(const Cell& c) const {
        std::uint64_t a = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32) |
                          static_cast<std::uint32_t>(c.y);
        return static_cast<std::size_t>(mix(mix(a) ^ static_cast<std::uint32_t>(c.z)));
    }
};

std::int32_t cell_coordinate(float scaled) {
    return mornet::saturating_cast<std::int32_t>(std::floor(scaled));
}
Cell fine_cell(const Point& p, float edge) {
    return {cell_coordinate(p[0] / edge), cell_coordinate(p[1] / edge), cell_coordinate(p[2] / edge)};
}
Cell coarse_cell(const Point& p) {
    return {cell_coordinate(p[0] * COARSE_EDGE_RECIPROCAL),
            cell_coordinate(p[1] * COARSE_EDGE_RECIPROCAL),
            cell_coordinate(p[2] * COARSE_EDGE_RECIPROCAL)};
}
std::int32_t wrap_add(std::int32_t v, int delta) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(delta));
}

float length_squared(float x, float y, float z) { return (x * x + y * y) + z * z; }

// An open-addressing hash map with linear probing, for the per-call tables: inserts and
// look-ups only, never iterated.
template <class Key, class Value, class Hash>
class FlatMap {
public:
    // The value stored under `key`, inserted as `fresh` when absent; second is true on insert.
    std::pair<Value*, bool> try_emplace(const Key& key, const Value& fresh) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        std::size_t i = slot_of(key);
        while (slots_[i].used) {
            if (slots_[i].key == key) return {&slots_[i].value, false};
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{key, fresh, true};
        ++count_;
        return {&slots_[i].value, true};
    }
    const Value* find(const Key& key) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = slot_of(key); slots_[i].used; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
        }
        return nullptr;
    }
    void reserve(std::size_t n) {
        while (n * 2 > slots_.size()) grow();
    }

private:
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };
    std::size_t slot_of(const Key& key) const { return Hash{}(key) & mask_; }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (const Slot& s : old) {
            if (s.used) try_emplace(s.key, s.value);
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// The representatives of each fine cell in the order they were added, as a linked list
// through one shared `next` table.
struct FineGrid {
    struct Ends {
        std::uint32_t head = NONE, tail = NONE;
    };
    FlatMap<Cell, Ends, CellHash> cells;
    std::vector<std::uint32_t> next;

    void add(const Cell& cell, std::uint32_t rep) {
        if (next.size() <= rep) next.resize(static_cast<std::size_t>(rep) + 1, NONE);
        auto [ends, fresh] = cells.try_emplace(cell, Ends{rep, rep});
        if (!fresh) {
            mornet::at(next, ends->tail) = rep;
            ends->tail = rep;
        }
    }
    template <class F>
    void each(const Cell& cell, F&& f) const {
        const Ends* ends = cells.find(cell);
        if (!ends) return;
        for (std::uint32_t r = ends->head; r != NONE; r = mornet::at(next, r)) {
            if (!f(r)) return;
        }
    }
};

// The representatives grouped by coarse cell: each cell's run of `order` holds its
// representatives in index order.
struct CoarseGrid {
    struct Run {
        std::uint32_t start = 0, count = 0;
    };
    FlatMap<Cell, Run, CellHash> cells;
    std::vector<std::uint32_t> order;
    std::vector<Cell> cell_of;  // per representative

    explicit CoarseGrid(const std::vector<Point>& reps) {
        cell_of.reserve(reps.size());
        for (const Point& p : reps) cell_of.push_back(coarse_cell(p));
        order.resize(reps.size());
        for (std::size_t r = 0; r < reps.size(); ++r) order[r] = static_cast<std::uint32_t>(r);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return cell_of[a] < cell_of[b]; });
        cells.reserve(reps.size());
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i;
            while (j < order.size() && cell_of[order[j]] == cell_of[order[i]]) ++j;
            cells.try_emplace(cell_of[order[i]], Run{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)});
            i = j;
        }
    }
    std::span<const std::uint32_t> in(const Cell& cell) const {
        const Run* run = cells.find(cell);
        if (!run) return {};
        return std::span<const std::uint32_t>(order).subspan(run->start, run->count);
    }
};

struct Accepted {
    float g;
    std::uint32_t rep;
};

// Cells of one axis in [lo, hi], never wrapping.
std::uint64_t axis_cells(std::int32_t lo, std::int32_t hi) {
    if (hi < lo) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
}

}  // namespace

StitchResult stitch(std::span<const std::span<const Point>> faces, float tolerance) {
    StitchResult result;
    const float t = tolerance;
    result.entries.reserve(faces.size());

    // Nothing to weld against, or no usable tolerance: every face keeps a copy of itself.
    if (faces.empty() || !std::isfinite(t) || !(t > 0.0f)) {
        for (auto face : faces) result.entries.emplace_back(std::vector<Point>(face.begin(), face.end()));
        return result;
    }

    // Distinct corners in order of first appearance.
    FlatMap<CornerKey, std::uint32_t, CornerKeyHash> corner_index;
    std::vector<Point> corners;
    for (auto face : faces) {
        for (const Point& p : face) {
            auto [index, fresh] = corner_index.try_emplace(corner_key(p), static_cast<std::uint32_t>(corners.size()));
            if (fresh) corners.push_back(p);
        }
    }

    // Weld each corner onto the first representative within t in the 27 fine cells around it.
    std::vector<Point> reps;
    std::vector<std::uint32_t> weld(corners.size(), NONE);
    FineGrid fine;
    fine.cells.reserve(corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point& c = corners[i];
        const Cell home = fine_cell(c, t);
        std::uint32_t found = NONE;
        for (int dz = -1; dz <= 1 && found == NONE; ++dz) {
            for (int dy = -1; dy <= 1 && found == NONE; ++dy) {
                for (int dx = -1; dx <= 1 && found == NONE; ++dx) {
                    Cell probe{wrap_add(home.x, dx), wrap_add(home.y, dy), wrap_add(home.z, dz)};
                    fine.each(probe, [&](std::uint32_t r) {
                        const Point& p = reps[r];
                        float d = std::sqrt(length_squared(p[0] - c[0], p[1] - c[1], p[2] - c[2]));
                        if (d <= t) {
                            found = r;
                            return false;
                        }
                        return true;
                    });
                }
            }
        }
        if (found != NONE) {
            weld[i] = found;
            ++result.welded;
        } else {
            auto r = static_cast<std::uint32_t>(reps.size());
            reps.push_back(c);
            weld[i] = r;
            fine.add(home, r);
        }
    }

    // Coarse grid of the representatives for the edge search.
    const CoarseGrid coarse(reps);
    const std::vector<Cell>& rep_cells = coarse.cell_of;

    std::vector<Point> points;
    std::vector<std::uint32_t> candidates;
    std::vector<Accepted> accepted;
    const float t2 = t * t;
    for (auto face : faces) {
        // Welded positions, without consecutive repeats or a closing copy of the first point.
        points.clear();
        for (const Point& p : face) {
            const std::uint32_t* index = corner_index.find(corner_key(p));
            mornet::ensure(index != nullptr, "no entry found for key");
            const Point& w = reps[mornet::at(weld, *index)];
            if (points.empty() || points.back() != w) points.push_back(w);
        }
        while (points.size() > 1 && points.front() == points.back()) points.pop_back();
        if (points.size() < 3) {
            result.entries.emplace_back(std::nullopt);
            ++result.degenerate;
            continue;
        }

        std::vector<Point> out;
        out.reserve(points.size());
        std::uint64_t inserted_here = 0;
        const std::size_t n = points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point& s = points[i];
            const Point& e = points[(i + 1) % n];
            out.push_back(s);
            const float d[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
            const float l2 = length_squared(d[0], d[1], d[2]);
            if (t2 >= l2) continue;

            // Candidates from the coarse cells that the edge's box, grown by t, covers. Where
            // those cells outnumber the representatives, scanning the representatives with the
            // same cell filter is cheaper and gives the same candidates in the same order.
            Point lo_p, hi_p;
            for (int a = 0; a < 3; ++a) {
                lo_p[a] = std::min(s[a], e[a]) - t;
                hi_p[a] = std::max(s[a], e[a]) + t;
            }
            const Cell lo = coarse_cell(lo_p), hi = coarse_cell(hi_p);
            const std::uint64_t cells = mornet::saturating_mul(
                mornet::saturating_mul(axis_cells(lo.x, hi.x), axis_cells(lo.y, hi.y)), axis_cells(lo.z, hi.z));
            candidates.clear();
            if (cells <= reps.size()) {
                for (std::int64_t cx = lo.x; cx <= hi.x; ++cx) {
                    for (std::int64_t cy = lo.y; cy <= hi.y; ++cy) {
                        for (std::int64_t cz = lo.z; cz <= hi.z; ++cz) {
                            Cell c{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy),
                                   static_cast<std::int32_t>(cz)};
                            auto run = coarse.in(c);
                            candidates.insert(candidates.end(), run.begin(), run.end());
                        }
                    }
                }
            } else {
                for (std::size_t r = 0; r < reps.size(); ++r) {
                    const Cell& c = rep_cells[r];
                    if (c.x >= lo.x && c.x <= hi.x && c.y >= lo.y && c.y <= hi.y && c.z >= lo.z && c.z <= hi.z) {
                        candidates.push_back(static_cast<std::uint32_t>(r));
                    }
                }
                // Cell order (x outermost), then the order the cell's list holds them in.
                std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return rep_cells[a] < rep_cells[b];
                });
            }

            // Accept the representatives that lie on the edge, away from both ends.
            accepted.clear();
            const float l = std::sqrt(l2);
            const float margin = t / l;
            for (std::uint32_t r : candidates) {
                const Point& p = reps[r];
                const float g = (((p[0] - s[0]) * d[0] + (p[1] - s[1]) * d[1]) + (p[2] - s[2]) * d[2]) / l2;
                if (!(margin < g && g < 1.0f - margin)) continue;
                const float ox = p[0] - (s[0] + g * d[0]);
                const float oy = p[1] - (s[1] + g * d[1]);
                const float oz = p[2] - (s[2] + g * d[2]);
                if (std::sqrt(length_squared(ox, oy, oz)) <= t) accepted.push_back({g, r});
            }
            std::stable_sort(accepted.begin(), accepted.end(),
                             [](const Accepted& a, const Accepted& b) { return mornet::TotalLess{}(a.g, b.g); });
            for (const Accepted& a : accepted) out.push_back(reps[a.rep]);
            inserted_here += accepted.size();
        }

        result.inserted += inserted_here;
        if (inserted_here > 0) ++result.stitched;
        result.largest = std::max<std::uint64_t>(result.largest, out.size());
        result.entries.emplace_back(std::move(out));
    }
    return result;
}

StitchResult stitch_faces(const std::vector<std::vector<Point>>& faces, float tolerance) {
    std::vector<std::span<const Point>> views;
    views.reserve(faces.size());
    for (const auto& f : faces) views.emplace_back(f);
    return stitch(views, tolerance);
}

}  // namespace tandrel::stitch
