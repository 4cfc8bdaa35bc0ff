#version 450
#extension GL_GOOGLE_include_directive : require
// Separating-plane test between a brush and a region volume, one item (brush, region) each.
#include "common.glsl"

layout(local_size_x = 64) in;

struct Volume {
    uint facet_start;
    uint facet_count;
    uint vertex_start;
    uint vertex_count;
};

READS(0, vec4, points);
READS(1, uint, point_starts);
READS(2, vec4, inward);
READS(3, uint, inward_starts);
READS(4, vec4, facet_planes);
READS(5, vec4, vertices);
READS(6, Volume, volumes);
READS(7, uint, live);
READS(8, uint, owner);
WRITES(9, uint, touches);

layout(push_constant) uniform Push {
    uint items;
} pc;

void main() {
    uint a = invocation_index();
    if (a >= pc.items || a >= touches.length()) return;
    Volume V = volumes[owner[a]];
    uint b = live[a];
    uint p0 = point_starts[b], p1 = min(point_starts[b + 1u], uint(points.length()));
    uint f1 = min(V.facet_start + V.facet_count, uint(facet_planes.length()));
    for (uint f = V.facet_start; f < f1; ++f) {
        bool outside = true;
        for (uint p = p0; p < p1 && outside; ++p) outside = plane_distance(facet_planes[f], points[p].xyz) <= ON_EPSILON;
        if (outside) { touches[a] = 0u; return; }
    }
    uint k1 = min(inward_starts[b + 1u], uint(inward.length()));
    uint v1 = min(V.vertex_start + V.vertex_count, uint(vertices.length()));
    for (uint k = inward_starts[b]; k < k1; ++k) {
        bool outside = true;
        for (uint v = V.vertex_start; v < v1 && outside; ++v) outside = plane_distance(inward[k], vertices[v].xyz) <= ON_EPSILON;
        if (outside) { touches[a] = 0u; return; }
    }
    touches[a] = 1u;
}
