#version 450
#extension GL_GOOGLE_include_directive : require
// Marks the regions that lie wholly inside one solid brush.
#include "common.glsl"

layout(local_size_x = 64) in;

struct Volume {
    uint facet_start;
    uint facet_count;
    uint vertex_start;
    uint vertex_count;
};

READS(0, uvec4, regions);
READS(1, uint, live);
READS(2, uint, count);
READS(3, uint, solid);
READS(4, vec4, inward);
READS(5, uint, inward_starts);
#ifdef BURIED_PACKED
READS(6, uvec4, volumes);
READS(7, uvec2, spans);
READS(8, vec4, points);
#else
READS(6, Volume, volumes);
READS(7, vec4, vertices);
#endif
WRITES(9, uint, buried);

// Whether no region point lies outside the plane by more than ON_EPSILON.
bool holds(vec4 plane, uint region) {
#ifdef BURIED_PACKED
    uvec4 V = volumes[region];
    uint first = min(V.x, uint(spans.length()));
    uint end = min(V.x + V.y, uint(spans.length()));
    for (uint f = first; f < end; ++f) {
        uvec2 s = spans[f];
        uint p0 = min(s.x, uint(points.length()));
        uint p1 = min(s.x + s.y, uint(points.length()));
        for (uint p = p0; p < p1; ++p)
            if (plane_distance(plane, points[p].xyz) < -ON_EPSILON) return false;
    }
#else
    Volume V = volumes[region];
    uint p0 = min(V.vertex_start, uint(vertices.length()));
    uint p1 = min(V.vertex_start + V.vertex_count, uint(vertices.length()));
    for (uint p = p0; p < p1; ++p)
        if (plane_distance(plane, vertices[p].xyz) < -ON_EPSILON) return false;
#endif
    return true;
}

void main() {
    uint region = invocation_index();
    if (region >= count[0]) return;

    uint point_total = 0u;
#ifdef BURIED_PACKED
    uvec4 V = volumes[region];
    uint first = min(V.x, uint(spans.length()));
    uint end = min(V.x + V.y, uint(spans.length()));
    for (uint f = first; f < end; ++f) point_total += spans[f].y;
#else
    point_total = volumes[region].vertex_count;
#endif
    if (point_total == 0u) {
        buried[region] = 0u;
        return;
    }

    uvec4 R = regions[region];
    uint live_first = min(R.x, uint(live.length()));
    uint live_end = min(R.x + R.y, uint(live.length()));
    for (uint i = live_first; i < live_end; ++i) {
        uint b = live[i];
        if (b + 1u >= inward_starts.length() || b >= solid.length() || solid[b] == 0u) continue;
        uint k1 = min(inward_starts[b + 1u], uint(inward.length()));
        bool contains = true;
        for (uint k = inward_starts[b]; k < k1 && contains; ++k) contains = holds(inward[k], region);
        if (contains) {
            buried[region] = 1u;
            return;
        }
    }
    buried[region] = 0u;
}
