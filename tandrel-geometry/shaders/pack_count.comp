#version 450
#extension GL_GOOGLE_include_directive : require
// Per child, the facets and points it will own; a region whose clip overflowed is refused.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uvec4, volumes);
READS(1, ivec2, clip_counts);
READS(2, int, face_counts);
WRITES(3, uint, facet_counts);
WRITES(4, uint, point_counts);
WRITES(5, uint, refused);
UPDATES(6, uint, refused_total);
#ifdef COUNT_IN_BUFFER
READS(7, uint, level_count);
#endif

layout(push_constant) uniform Push {
    uint regions;
} pc;

void main() {
    uint r = invocation_index();
#ifdef COUNT_IN_BUFFER
    uint total = level_count[0];
#else
    uint total = pc.regions;
#endif
    if (r >= total) return;
    uvec4 V = volumes[r];
    uint end = min(V.x + V.y, uint(clip_counts.length()));
    uint facets[2] = uint[2](0u, 0u);
    uint points[2] = uint[2](0u, 0u);
    for (uint job = V.x; job < end; ++job) {
        ivec2 c = clip_counts[job];
        if (c.x < 0 || c.y < 0) {
            refused[r] = 1u;
            atomicAdd(refused_total[0], 1u);
            facet_counts[2u * r] = 0u;
            facet_counts[2u * r + 1u] = 0u;
            point_counts[2u * r] = 0u;
            point_counts[2u * r + 1u] = 0u;
            return;
        }
        if (c.x > 0) { facets[0] += 1u; points[0] += uint(c.x); }
        if (c.y > 0) { facets[1] += 1u; points[1] += uint(c.y); }
    }
    refused[r] = 0u;
    int face = face_counts[r];
    if (face > 0) {
        facets[0] += 1u; points[0] += uint(face);
        facets[1] += 1u; points[1] += uint(face);
    }
    facet_counts[2u * r] = facets[0];
    facet_counts[2u * r + 1u] = facets[1];
    point_counts[2u * r] = points[0];
    point_counts[2u * r + 1u] = points[1];
}
