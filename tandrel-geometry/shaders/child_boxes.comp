#version 450
#extension GL_GOOGLE_include_directive : require
// The box of every child slot's facet points.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, vec4, child_points);
READS(1, uvec2, child_spans);
READS(2, uvec2, children);
READS(3, uint, count);
WRITES(4, vec4, boxes);

void main() {
    uint c = invocation_index();
    if (c >= count[0]) return;
    vec3 low = vec3(1.0 / 0.0), high = vec3(-1.0 / 0.0);
    uvec2 range = children[c];
    uint f1 = min(range.x + range.y, uint(child_spans.length()));
    for (uint f = min(range.x, f1); f < f1; ++f) {
        uvec2 s = child_spans[f];
        uint p1 = min(s.x + s.y, uint(child_points.length()));
        for (uint p = min(s.x, p1); p < p1; ++p) {
            low = min(low, child_points[p].xyz);
            high = max(high, child_points[p].xyz);
        }
    }
    boxes[2u * c] = vec4(low, 0.0);
    boxes[2u * c + 1u] = vec4(high, 0.0);
}
