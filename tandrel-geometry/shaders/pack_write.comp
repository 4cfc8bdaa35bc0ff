#version 450
#extension GL_GOOGLE_include_directive : require
// Copies every child's facets (planes, point spans, points) into the packed next-level tables.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uvec4, volumes);
READS(1, ivec2, clip_counts);
READS(2, vec4, clip_points);
READS(3, vec4, parent_planes);
#ifdef PACK_RESIDENT
READS(4, vec4, plane_set);
READS(13, uint, winner_plane);
#else
READS(4, vec4, cuts);
#endif
READS(5, int, face_counts);
READS(6, vec4, face_points);
READS(7, uint, facet_offsets);
READS(8, uint, point_offsets);
WRITES(9, vec4, out_planes);
WRITES(10, vec4, out_points);
WRITES(11, uvec2, out_spans);
READS(12, uint, refused);
#ifdef COUNT_IN_BUFFER
READS(14, uint, level_count);
#endif

// The clip pieces of jobs [base, end) are at hand (end 0: every job from base on), job j's at
// slot j - base. A child copies those, starting past the facets its earlier jobs gave, and adds
// the section face in the batch that holds its last job.
layout(push_constant) uniform Push {
    uint children;
    uint base;
    uint end;
} pc;

void main() {
    uint c = invocation_index();
#ifdef COUNT_IN_BUFFER
    uint total = level_count[0];
#else
    uint total = pc.children;
#endif
    if (c >= total) return;
    uint r = c / 2u;
    bool front = (c & 1u) == 0u;
    if (refused[r] != 0u) return;
    uint facet = facet_offsets[c];
    uint point = point_offsets[c];
    uvec4 V = volumes[r];
    uint end = min(V.x + V.y, uint(clip_counts.length()));
    uint lo = pc.base;
    uint hi = pc.end == 0u ? 0xFFFFFFFFu : pc.end;
    bool last = (end > lo || lo == 0u) && end <= hi;
    uint first = max(V.x, lo);
    uint stop = min(end, hi);
    if (!last && first >= stop) return;
    for (uint job = V.x; job < min(first, end); ++job) {
        int have = front ? clip_counts[job].x : clip_counts[job].y;
        if (have <= 0) continue;
        point += uint(have);
        facet += 1u;
    }
    for (uint job = first; job < stop; ++job) {
        int have = front ? clip_counts[job].x : clip_counts[job].y;
        if (have <= 0) continue;
        uint from = (job - lo) * 2u * uint(MAX_CLIP_POINTS) + (front ? 0u : uint(MAX_CLIP_POINTS));
        out_planes[facet] = parent_planes[job];
        out_spans[facet] = uvec2(point, uint(have));
        for (int i = 0; i < have; ++i) out_points[point + uint(i)] = clip_points[from + uint(i)];
        point += uint(have);
        facet += 1u;
    }
    if (!last) return;
    int face = face_counts[r];
    if (face <= 0) return;
    vec4 cut;
#ifdef PACK_RESIDENT
    uint w = winner_plane[r];
    if (w == NO_PLANE) return;
    cut = plane_set[w];
#else
    cut = cuts[r];
#endif
    out_planes[facet] = front ? cut : -cut;
    out_spans[facet] = uvec2(point, uint(face));
    for (int i = 0; i < face; ++i) out_points[point + uint(i)] = face_points[r * uint(MAX_CLIP_POINTS) + uint(i)];
}
