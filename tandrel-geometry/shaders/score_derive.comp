#version 450
#extension GL_GOOGLE_include_directive : require
// Scores the candidate split planes of one region per workgroup and ranks them: the distinct
// planes of the region's brush sides, each counted against the (sampled) live brushes.
#include "common.glsl"

layout(local_size_x = 64) in;

#define MAX_GATHERED 32
#define RANKED_STRIDE 96
#ifndef LARGE_GATHER
#define LARGE_GATHER 32768
#endif

READS(0, vec4, bounds);
READS(1, vec4, planes);
READS(2, uint, live);
READS(3, uint, sides);
READS(4, uint, side_starts);
READS(5, uvec4, regions);
WRITES(6, ivec2, best);
WRITES(7, uint, ranked);
WRITES(8, uint, ranked_count);
READS(9, vec4, facet_planes);
READS(10, uvec4, facets);
WRITES(11, int, ranked_scores);
READS(12, vec4, brush_points);
READS(13, uint, brush_point_starts);
#ifdef DERIVE_LARGE
SHARES(14, uint, scratch);
SHARES(15, int, facing);
READS(16, uint, refused);
SHARES(17, int, scored);
READS(18, uint, refused_count);
SHARES(19, uint, bitmap);
UPDATES(26, uint, gather_refused);
#endif
READS(20, uint, side_points);
READS(21, uint, side_point_starts);
READS(22, uint, brush_detail);
READS(23, uint, region_phase);
#ifdef DERIVE_ESCALATED
READS(24, uint, escalated);
#endif
#ifdef COUNT_IN_BUFFER
READS(25, uint, level_count);
#endif

layout(push_constant) uniform Push {
    uint region_count;
    int split_penalty;
    int axial_bonus;
    uint max_candidates;
    int facing_bonus;
    int sliver_penalty;
    uint slot_base;
} pc;

shared uint g_plane[RANKED_STRIDE];
shared int g_facing[RANKED_STRIDE];
shared int g_score[RANKED_STRIDE];
shared bool g_dropped[RANKED_STRIDE];
shared uint g_count;
shared bool g_overflow;
shared uint g_bits[64];

#ifdef DERIVE_LARGE
#define CAND_PLANE(i) scratch[bay_base + (i)]
#define CAND_FACING(i) facing[bay_base + (i)]
#define CAND_SCORE(i) scored[bay_base + (i)]
#else
#define CAND_PLANE(i) g_plane[i]
#define CAND_FACING(i) g_facing[i]
#define CAND_SCORE(i) g_score[i]
#endif

#define SYNC() memoryBarrierShared(); memoryBarrierBuffer(); barrier()

uint region_total() {
#ifdef COUNT_IN_BUFFER
    return level_count[0];
#else
    return pc.region_count;
#endif
}

bool has_csr(uint b) {
    return b + 1u < side_starts.length() && b + 1u < brush_point_starts.length();
}

// Brush counting of one candidate over the sampled live brushes.
int score_plane(vec4 P, int facing_count, uint live_start, uint live_count, uint step) {
    int front = 0, back = 0, split = 0, slivers = 0;
    bool faces = side_point_starts.length() > 1u;
    for (uint i = 0u; i < live_count; i += step) {
        uint b = live[live_start + i];
        vec3 lo = bounds[2u * b].xyz;
        vec3 hi = bounds[2u * b + 1u].xyz;
        vec3 low = vec3(P.x >= 0.0 ? lo.x : hi.x, P.y >= 0.0 ? lo.y : hi.y, P.z >= 0.0 ? lo.z : hi.z);
        vec3 high = vec3(P.x >= 0.0 ? hi.x : lo.x, P.y >= 0.0 ? hi.y : lo.y, P.z >= 0.0 ? hi.z : lo.z);
        if (plane_distance(P, low) > ON_EPSILON) { front += 1; continue; }
        if (plane_distance(P, high) < -ON_EPSILON) { back += 1; continue; }
        bool f = false, k = false;
        if (b + 1u < brush_point_starts.length()) {
            uint q1 = min(brush_point_starts[b + 1u], uint(brush_points.length()));
            for (uint q = brush_point_starts[b]; q < q1; ++q) {
                float d = plane_distance(P, brush_points[q].xyz);
                if (d > ON_EPSILON) f = true;
                else if (d < -ON_EPSILON) k = true;
                if (f && k) break;
            }
        }
        if (f && !k) { front += 1; continue; }
        if (k && !f) { back += 1; continue; }
        // Straddling: cut faces and a sliver.
        if (!faces || !has_csr(b)) { split += 1; continue; }
        float ahead = 0.0, behind = 0.0;
        uint corner0 = brush_point_starts[b];
        for (uint s = side_starts[b]; s < side_starts[b + 1u]; ++s) {
            if (s + 1u >= side_point_starts.length()) break;
            bool above = false, below = false;
            for (uint q = side_point_starts[s]; q < side_point_starts[s + 1u]; ++q) {
                float d = plane_distance(P, brush_points[corner0 + side_points[q]].xyz);
                above = above || d > PLANESIDE_EPSILON;
                below = below || d < -PLANESIDE_EPSILON;
                ahead = max(ahead, d);
                behind = min(behind, d);
            }
            if (above && below) split += 1;
        }
        if ((ahead > 0.0 && ahead < SLIVER) || (behind > -SLIVER && behind < 0.0)) slivers += 1;
    }
    bool axial = abs(P.x) > ALIGNED || abs(P.y) > ALIGNED || abs(P.z) > ALIGNED;
    return -abs(front - back) - split * pc.split_penalty - slivers * pc.sliver_penalty
        + facing_count * pc.facing_bonus + (axial ? pc.axial_bonus : 0);
}

void main() {
    uint lane = gl_LocalInvocationID.x;
    uint wg = workgroup_index();

    // The region of this workgroup.
#ifdef DERIVE_LARGE
    uint slot = wg + pc.slot_base;
    if (slot >= refused_count[0] || slot >= refused.length()) return;
    uint region = refused[slot];
    uint bay = wg;
    uint bay_base = bay * RANKED_STRIDE;
    if (bay_base + RANKED_STRIDE > scratch.length() || bay_base + RANKED_STRIDE > facing.length()
        || bay_base + RANKED_STRIDE > scored.length()) return;
#else
    uint region = wg;
    if (region >= region_total()) return;
#endif
    if (region >= regions.length()) return;
#ifdef DERIVE_ESCALATED
    if (escalated[region] == 0u) return;
#endif

    bool detail = region_phase[region] != 0u;
    uvec4 R = regions[region];
    uint live_start = min(R.x, uint(live.length()));
    uint live_count = min(R.y, uint(live.length()) - live_start);
    uint step = max(R.z, 1u);

    // Gather the distinct planes of the participating brushes' sides.
#ifdef DERIVE_LARGE
    uint words = (uint(planes.length()) + 31u) / 32u;
    uint bits_base = bay * words;
    bool bits_fit = bits_base + words <= bitmap.length();
    if (bits_fit)
        for (uint w = lane; w < words; w += 64u) bitmap[bits_base + w] = 0u;
    SYNC();
    if (bits_fit) {
        for (uint i = lane; i < live_count; i += 64u) {
            uint b = live[live_start + i];
            if ((!detail && brush_detail[b] != 0u) || b + 1u >= side_starts.length()) continue;
            for (uint s = side_starts[b]; s < side_starts[b + 1u]; ++s) {
                uint p = sides[s];
                if (p / 32u < words) atomicOr(bitmap[bits_base + p / 32u], 1u << (p % 32u));
            }
        }
    }
    SYNC();
    uint own = 0u;
    if (bits_fit)
        for (uint w = lane; w < words; w += 64u) own += uint(bitCount(bitmap[bits_base + w]));
    g_bits[lane] = own;
    SYNC();
    if (lane == 0u) {
        uint distinct = 0u;
        for (uint l = 0u; l < 64u; ++l) distinct += g_bits[l];
        uint stride = max(ceil_div(distinct, max(pc.max_candidates, 1u)), 1u);
        uint rank = 0u, kept = 0u;
        for (uint w = 0u; w < words && bits_fit; ++w) {
            uint word = bitmap[bits_base + w];
            while (word != 0u) {
                int bit = findLSB(word);
                word &= word - 1u;
                if (rank % stride == 0u && kept < RANKED_STRIDE) {
                    CAND_PLANE(kept) = w * 32u + uint(bit);
                    CAND_FACING(kept) = 0;
                    kept += 1u;
                }
                rank += 1u;
            }
        }
        g_count = kept;
        g_overflow = false;
    }
    SYNC();
    uint gathered = g_count;
    for (uint i = lane; i < live_count; i += 64u) {
        uint b = live[live_start + i];
        if ((!detail && brush_detail[b] != 0u) || b + 1u >= side_starts.length()) continue;
        for (uint s = side_starts[b]; s < side_starts[b + 1u]; ++s) {
            uint p = sides[s];
            uint lo = 0u, hi = gathered;
            while (lo < hi) {
                uint mid = (lo + hi) / 2u;
                if (CAND_PLANE(mid) < p) lo = mid + 1u; else hi = mid;
            }
            if (lo < gathered && CAND_PLANE(lo) == p) atomicAdd(CAND_FACING(lo), 1);
        }
    }
    SYNC();
#else
    if (lane == 0u) {
        uint n = 0u;
        bool overflow = false;
        for (uint i = 0u; i < live_count && !overflow; ++i) {
            uint b = live[live_start + i];
            if ((!detail && brush_detail[b] != 0u) || b + 1u >= side_starts.length()) continue;
            for (uint s = side_starts[b]; s < side_starts[b + 1u]; ++s) {
                uint p = sides[s];
                uint pos = 0u;
                while (pos < n && g_plane[pos] < p) pos += 1u;
                if (pos < n && g_plane[pos] == p) { g_facing[pos] += 1; continue; }
                if (n == MAX_GATHERED) { overflow = true; break; }
                for (uint k = n; k > pos; --k) { g_plane[k] = g_plane[k - 1u]; g_facing[k] = g_facing[k - 1u]; }
                g_plane[pos] = p;
                g_facing[pos] = 1;
                n += 1u;
            }
        }
        g_count = n;
        g_overflow = overflow;
    }
    SYNC();
    if (g_overflow) {
        // Refused: the large path rescores it.
        if (lane == 0u) {
            best[region] = ivec2(0, -2);
            ranked_count[region] = 0u;
        }
        return;
    }
#endif

    // Thin to at most max_candidates planes.
    if (lane == 0u) {
        uint count = g_count;
        uint stride = max(ceil_div(count, max(pc.max_candidates, 1u)), 1u);
        uint kept = 0u;
        for (uint i = 0u; i < count; i += stride) {
            CAND_PLANE(kept) = CAND_PLANE(i);
            CAND_FACING(kept) = CAND_FACING(i);
            kept += 1u;
        }
        g_count = min(kept, uint(RANKED_STRIDE));
    }
    SYNC();
    uint n = g_count;

    // Score the candidates in parallel.
    uvec4 F = facets[region];
    uint facet_first = min(F.x, uint(facet_planes.length()));
    uint facet_end = min(F.x + F.y, uint(facet_planes.length()));
    for (uint c = lane; c < n; c += 64u) {
        uint p = CAND_PLANE(c);
        vec4 P = planes[p];
        bool dropped = false;
        for (uint f = facet_first; f < facet_end && !dropped; ++f) dropped = same_surface(P, facet_planes[f]);
        g_dropped[c] = dropped;
        CAND_SCORE(c) = dropped ? 0 : score_plane(P, CAND_FACING(c), live_start, live_count, step);
    }
    SYNC();

    // Rank: best score first, ties to the lower plane index.
    if (lane == 0u) {
        uint kept = 0u;
        int best_score = -2147483647 - 1;
        uint best_plane = NO_PLANE;
        for (uint c = 0u; c < n; ++c) {
            if (g_dropped[c]) continue;
            uint p = CAND_PLANE(c);
            int s = CAND_SCORE(c);
            CAND_PLANE(kept) = p;
            CAND_SCORE(kept) = s;
            kept += 1u;
            if (s > best_score || (s == best_score && p < best_plane)) { best_score = s; best_plane = p; }
        }
        for (uint i = 1u; i < kept; ++i) {
            uint p = CAND_PLANE(i);
            int s = CAND_SCORE(i);
            uint j = i;
            while (j > 0u && (CAND_SCORE(j - 1u) < s || (CAND_SCORE(j - 1u) == s && CAND_PLANE(j - 1u) > p))) {
                CAND_PLANE(j) = CAND_PLANE(j - 1u);
                CAND_SCORE(j) = CAND_SCORE(j - 1u);
                j -= 1u;
            }
            CAND_PLANE(j) = p;
            CAND_SCORE(j) = s;
        }
        uint base = region * RANKED_STRIDE;
        uint written = 0u;
        for (uint i = 0u; i < kept; ++i) {
            if (base + i >= ranked.length() || base + i >= ranked_scores.length()) break;
            ranked[base + i] = CAND_PLANE(i);
            ranked_scores[base + i] = CAND_SCORE(i);
            written += 1u;
        }
        ranked_count[region] = written;
        best[region] = ivec2(best_score, int(best_plane));
#ifdef DERIVE_LARGE
        if (gathered > RANKED_STRIDE) atomicAdd(gather_refused[0], 1u);
#endif
    }
}
