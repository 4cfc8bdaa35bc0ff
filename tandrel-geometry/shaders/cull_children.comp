#version 450
#extension GL_GOOGLE_include_directive : require
// Whether each item's brush may still touch its child's volume.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, vec4, points);
READS(1, uint, point_starts);
READS(2, vec4, inward);
READS(3, uint, inward_starts);
READS(4, vec4, child_planes);
READS(5, vec4, child_points);
READS(6, uvec2, child_spans);
READS(7, uvec2, children);
READS(8, uint, item_child);
READS(9, uint, item_brush);
READS(10, uint, item_count);
WRITES(11, uint, touches);

void main() {
    uint a = invocation_index();
    if (a >= item_count[0]) return;
    uint c = item_child[a];
    uint b = item_brush[a];
    // The one item of a level without live entries was never written.
    if (c >= children.length() || b + 1u >= point_starts.length() || b + 1u >= inward_starts.length()) {
        touches[a] = 0u;
        return;
    }
    uvec2 range = children[c];
    if (range.y == 0u) { touches[a] = 0u; return; }
    uint p0 = point_starts[b], p1 = point_starts[b + 1u];
    for (uint f = range.x; f < range.x + range.y; ++f) {
        bool outside = true;
        for (uint p = p0; p < p1 && outside; ++p) outside = plane_distance(child_planes[f], points[p].xyz) <= ON_EPSILON;
        if (outside) { touches[a] = 0u; return; }
    }
    for (uint k = inward_starts[b]; k < inward_starts[b + 1u]; ++k) {
        bool outside = true;
        for (uint f = range.x; f < range.x + range.y && outside; ++f) {
            uvec2 s = child_spans[f];
            for (uint p = s.x; p < s.x + s.y && outside; ++p)
                outside = plane_distance(inward[k], child_points[p].xyz) <= ON_EPSILON;
        }
        if (outside) { touches[a] = 0u; return; }
    }
    touches[a] = 1u;
}
