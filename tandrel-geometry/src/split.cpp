#include <tandrel-geometry/split.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <mornet/numeric.hpp>

namespace tandrel::tree {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Regions with at least this many brushes (the first levels of a large tree) score their
// candidates in parallel.
constexpr std::size_t kParallelScore = 256;
// Candidate and facing lists at least this long are sorted in parallel.
constexpr std::size_t kParallelSort = 2048;

// Per-thread lists of the chooser, cleared at each call and keeping their capacity.
struct Scratch {
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint32_t> facing;
    std::vector<ScoredSplit> scored;
    Winding clip[2];
};
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

template <class T>
void insertion_sort_or_sort(std::vector<T>& v) {
    if (v.size() <= 20) {
        for (std::size_t i = 1; i < v.size(); ++i) {
            T x = v[i];
            std::size_t j = i;
            while (j > 0 && x < v[j - 1]) {
                v[j] = v[j - 1];
                --j;
            }
            v[j] = x;
        }
    } else if (v.size() < kParallelSort) {
        std::sort(v.begin(), v.end());
    } else {
        // Plain values: any correct sort gives the same list.
        tbb::this_task_arena::isolate([&] { tbb::parallel_sort(v.begin(), v.end()); });
    }
}

struct RegionBox {
    Vec3 mins{kInf, kInf, kInf};
    Vec3 maxs{-kInf, -kInf, -kInf};
};
RegionBox region_box(const std::vector<RegionSide>& sides) {
    RegionBox b;
    for (const auto& s : sides) {
        for (const Vec3& p : s.winding) {
            for (int a = 0; a < 3; ++a) {
                b.mins[a] = std::min(b.mins[a], p[a]);
                b.maxs[a] = std::max(b.maxs[a], p[a]);
            }
        }
    }
    return b;
}

bool on_region_surface(const GeometryPlane& plane, const std::vector<RegionSide>& sides) {
    for (const auto& s : sides) {
        if (same_surface(plane, s.plane)) return true;
    }
    return false;
}

bool is_axial(Vec3 n, float limit) { return std::fabs(n.x) > limit || std::fabs(n.y) > limit || std::fabs(n.z) > limit; }

// Clips the plane's square over the world box to the outer box and the region; the result is in
// `s.clip[*which]`.
bool clip_to_region(const GeometryPlane& plane, const BuildContext& ctx, const std::vector<RegionSide>& sides,
                    Scratch& s, int& which) {
    s.clip[0] = winding::for_plane_in_box(plane, ctx.world_mins, ctx.world_maxs);
    which = 0;
    auto clip = [&](const GeometryPlane& by) {
        bool ok = winding::clip_front(s.clip[which].points(), by, s.clip[1 - which]);
        which = 1 - which;
        return ok;
    };
    for (const auto& b : ctx.bounds_planes) {
        if (!clip(b)) return false;
    }
    for (const auto& side : sides) {
        if (!clip(side.plane)) return false;
    }
    return true;
}

std::optional<Winding> finish(Winding& w) {
    Winding out = w;
    winding::clean(out);
    if (out.size() < 3) return std::nullopt;
    return out;
}

}  // namespace

std::int32_t count_score(const BuildContext& ctx, const GeometryPlane& plane, std::uint32_t plane_index,
                         const std::vector<std::uint32_t>& brushes, const std::vector<std::uint32_t>& facing) {
    const Vec3 n = plane.normal;
    const std::size_t m = brushes.size();
    const std::size_t step = std::max<std::size_t>(1, (m + MAX_COUNTED_BRUSHES - 1) / MAX_COUNTED_BRUSHES);
    std::int64_t front = 0, behind = 0;
    std::uint32_t cuts = 0, slivers = 0;
    thread_local std::vector<float> dist;
    for (std::size_t bi = 0; bi < m; bi += step) {
        const BrushRecord& b = ctx.brush(brushes[bi]);
        // Box test.
        Vec3 low{n.x >= 0 ? b.mins.x : b.maxs.x, n.y >= 0 ? b.mins.y : b.maxs.y, n.z >= 0 ? b.mins.z : b.maxs.z};
        Vec3 high{n.x >= 0 ? b.maxs.x : b.mins.x, n.y >= 0 ? b.maxs.y : b.mins.y, n.z >= 0 ? b.maxs.z : b.mins.z};
        if (plane.distance(low) > ON_EPSILON) {
            ++front;
            continue;
        }
        if (plane.distance(high) < -ON_EPSILON) {
            ++behind;
            continue;
        }
        // Corner scan, stopping at the first contradiction.
        bool f = false, k = false;
        for (const Vec3& p : b.points) {
            float d = plane.distance(p);
            if (d > ON_EPSILON) {
                f = true;
                if (k) break;
            } else if (d < -ON_EPSILON) {
                k = true;
                if (f) break;
            }
        }
        if (f && !k) {
            ++front;
            continue;
        }
        if (k && !f) {
            ++behind;
            continue;
        }
        // Straddling: cut faces and slivers, from the corner distances computed once.
        dist.resize(b.points.size());
        for (std::size_t i = 0; i < b.points.size(); ++i) dist[i] = plane.distance(b.points[i]);
        bool any_corner = false;
        float ahead = 0.0f, back = 0.0f;
        for (const auto& face : b.faces) {
            bool above = false, below = false;
            for (auto ci : face) {
                float d = mornet::at(dist, ci, "face corner out of range");
                above |= d > PLANESIDE_EPSILON;
                below |= d < -PLANESIDE_EPSILON;
                ahead = std::max(ahead, d);
                back = std::min(back, d);
                any_corner = true;
            }
            if (above && below) ++cuts;
        }
        if (any_corner && ((ahead > 0.0f && ahead < SLIVER) || (back > -SLIVER && back < 0.0f))) ++slivers;
    }
    auto range = std::equal_range(facing.begin(), facing.end(), plane_index);
    auto facing_count = static_cast<std::uint32_t>(range.second - range.first);
    const SplitOptions& o = ctx.options;
    std::uint32_t balance = static_cast<std::uint32_t>(front > behind ? front - behind : behind - front);
    std::uint32_t plus = facing_count * o.on_plane_bonus + (is_axial(n, 0.9999f) ? o.axial_bonus : 0u);
    std::uint32_t minus = cuts * o.cut_face_cost + slivers * o.sliver_cost + balance;
    return static_cast<std::int32_t>(plus - minus);  // 32-bit two's-complement, as on the GPU
}

std::int32_t volume_score(const GeometryPlane& plane, Vec3 mins, Vec3 maxs) {
    const Vec3 n = plane.normal;
    Vec3 ext = maxs - mins;
    double volume = std::max(1.0, double(std::max(ext.x, 0.0f)) * double(std::max(ext.y, 0.0f)) *
                                      double(std::max(ext.z, 0.0f)));
    double f_lo[3], f_hi[3], b_lo[3], b_hi[3];
    for (int a = 0; a < 3; ++a) {
        f_lo[a] = b_lo[a] = mins[a];
        f_hi[a] = b_hi[a] = maxs[a];
        if (!(std::fabs(n[a]) >= 1e-6f)) continue;
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        double lo = kInf, hi = -kInf;
        bool usable = false;
        for (int corner = 0; corner < 4; ++corner) {
            Vec3 p0 = mins, p1 = mins;
            p0[u] = p1[u] = (corner & 1) ? maxs[u] : mins[u];
            p0[v] = p1[v] = (corner & 2) ? maxs[v] : mins[v];
            p0[a] = mins[a];
            p1[a] = maxs[a];
            double d0 = plane.distance(p0), d1 = plane.distance(p1);
            if (!(std::fabs(d0 - d1) >= 1e-9)) continue;
            double x = double(mins[a]) + (d0 / (d0 - d1)) * double(ext[a]);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
            usable = true;
        }
        if (usable) {
            lo = std::min(std::max(lo, double(mins[a])), double(maxs[a]));
            hi = std::min(std::max(hi, double(mins[a])), double(maxs[a]));
        } else {
            lo = maxs[a];
            hi = mins[a];
        }
        if (n[a] > 0) {
            f_lo[a] = lo;
            b_hi[a] = hi;
        } else {
            f_hi[a] = hi;
            b_lo[a] = lo;
        }
    }
    double vf = 1.0, vb = 1.0;
    for (int a = 0; a < 3; ++a) {
        vf *= std::max(0.0, f_hi[a] - f_lo[a]);
        vb *= std::max(0.0, b_hi[a] - b_lo[a]);
    }
    double score = -1000000.0 * std::fabs(vf - vb) / volume;
    if (is_axial(n, 0.999f)) score += 2000000.0;
    return mornet::saturating_cast<std::int32_t>(score);
}

std::optional<Winding> split_section(const GeometryPlane& plane, const BuildContext& ctx,
                                     const std::vector<RegionSide>& sides) {
    Scratch& s = scratch();
    int which = 0;
    if (!clip_to_region(plane, ctx, sides, s, which)) return std::nullopt;
    return finish(s.clip[which]);
}

std::optional<Winding> face_fragment(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                                     const BrushRecord& brush, std::uint32_t plane) {
    Scratch& s = scratch();
    int which = 0;
    if (!clip_to_region(ctx.plane(plane), ctx, sides, s, which)) return std::nullopt;
    for (const BrushSide& side : brush.sides) {
        if (side.plane == plane) continue;
        if (!winding::clip_front(s.clip[which].points(), inward_plane(*ctx.planes, side), s.clip[1 - which])) {
            return std::nullopt;
        }
        which = 1 - which;
    }
    return finish(s.clip[which]);
}

bool split_carries_face(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                        const std::vector<std::uint32_t>& brushes, std::uint32_t plane, bool detail_pass) {
    for (auto bi : brushes) {
        const BrushRecord& b = ctx.brush(bi);
        if (!detail_pass && b.detail == 1) continue;
        for (std::size_t k = 0; k < b.sides.size(); ++k) {
            if (b.sides[k].plane != plane || !b.side_visible(k)) continue;
            if (face_fragment(ctx, sides, b, plane)) return true;
            break;
        }
    }
    return false;
}

std::optional<ChosenSplit> choose_split(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                                        const std::vector<std::uint32_t>& brushes, bool detail_pass) {
    Scratch& s = scratch();
    s.candidates.clear();
    s.facing.clear();
    s.scored.clear();

    // Candidates: the planes of the admitted brushes' sides; facing: their visible sides.
    for (auto bi : brushes) {
        const BrushRecord& b = ctx.brush(bi);
        if (!detail_pass && b.detail == 1) continue;
        for (std::size_t k = 0; k < b.sides.size(); ++k) {
            s.candidates.push_back(b.sides[k].plane);
            if (b.side_visible(k)) s.facing.push_back(b.sides[k].plane);
        }
    }
    insertion_sort_or_sort(s.facing);
    insertion_sort_or_sort(s.candidates);
    s.candidates.erase(std::unique(s.candidates.begin(), s.candidates.end()), s.candidates.end());

    RegionBox box = region_box(sides);
    Vec3 ext = box.maxs - box.mins;
    float largest = std::max(ext.x, std::max(ext.y, ext.z));

    // Score a sample of at most 96 candidates.
    const std::size_t n = s.candidates.size();
    const std::size_t step = std::max<std::size_t>(1, (n + MAX_SCORED_CANDIDATES - 1) / MAX_SCORED_CANDIDATES);
    auto score_of = [&](std::uint32_t index) -> std::optional<std::int32_t> {
        const GeometryPlane& plane = ctx.plane(index);
        if (on_region_surface(plane, sides)) return std::nullopt;
        return largest <= ctx.options.volume_split_extent ? count_score(ctx, plane, index, brushes, s.facing)
                                                          : volume_score(plane, box.mins, box.maxs);
    };
    if (brushes.size() < kParallelScore) {
        for (std::size_t ci = 0; ci < n; ci += step) {
            if (auto score = score_of(s.candidates[ci])) s.scored.push_back({*score, s.candidates[ci]});
        }
    } else {
        // The same sample scored in parallel, then listed in sample order. The waiting thread
        // takes no unrelated work meanwhile, so this region's split is not held up.
        std::vector<std::optional<std::int32_t>> scores((n + step - 1) / step);
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t(0), scores.size(), [&](std::size_t k) { scores[k] = score_of(s.candidates[k * step]); });
        });
        for (std::size_t k = 0; k < scores.size(); ++k) {
            if (scores[k]) s.scored.push_back({*scores[k], s.candidates[k * step]});
        }
    }
    // Rank: best score first, ties to the lower plane index.
    std::sort(s.scored.begin(), s.scored.end(), [](const ScoredSplit& a, const ScoredSplit& b) {
        return a.score != b.score ? a.score > b.score : a.plane < b.plane;
    });

    // Accept the first candidate that crosses the box, has a section and carries a visible face.
    Vec3 c = (box.mins + box.maxs) * 0.5f;
    Vec3 h = ext * 0.5f;
    for (const ScoredSplit& cand : s.scored) {
        const GeometryPlane& plane = ctx.plane(cand.plane);
        const Vec3 pn = plane.normal;
        float lhs = std::fabs(dot(pn, c) - plane.dist);
        float rhs = std::fabs(pn.x) * h.x + std::fabs(pn.y) * h.y + std::fabs(pn.z) * h.z + ON_EPSILON;
        if (!(lhs <= rhs)) continue;
        auto section = split_section(plane, ctx, sides);
        if (!section) continue;
        if (!split_carries_face(ctx, sides, brushes, cand.plane, detail_pass)) continue;
        return ChosenSplit{cand.plane, std::move(*section)};
    }
    return std::nullopt;
}

std::vector<ScoredSplit> ranked_splits(const BuildContext& ctx, const std::vector<RegionSide>& sides,
                                       const std::vector<std::uint32_t>& brushes, bool detail_pass) {
    (void)choose_split(ctx, sides, brushes, detail_pass);
    std::vector<ScoredSplit> ranked = scratch().scored;
    std::vector<ScoredSplit> out;
    for (const ScoredSplit& cand : ranked) {
        if (on_region_surface(ctx.plane(cand.plane), sides)) continue;
        if (!split_carries_face(ctx, sides, brushes, cand.plane, detail_pass)) continue;
        out.push_back(cand);
    }
    return out;
}

}  // namespace tandrel::tree
