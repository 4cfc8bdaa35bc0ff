#version 450
#extension GL_GOOGLE_include_directive : require
// Compacts the kept children into the next level's regions, in slot order.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uint, keep);
READS(1, uint, offsets);
READS(2, uvec4, slot_regions);
READS(3, uint, count);
WRITES(4, uvec4, regions);
WRITES(5, uint, source);
READS(6, uvec2, slot_ranges);
READS(7, vec4, slot_boxes);
WRITES(8, uvec4, ranges);
WRITES(9, vec4, boxes);
READS(10, uint, region_phase);
WRITES(11, uint, out_phase);

void main() {
    uint c = invocation_index();
    if (c >= count[0] || keep[c] == 0u) return;
    uint t = offsets[c];
    regions[t] = slot_regions[c];
    source[t] = c;
    ranges[t] = uvec4(slot_ranges[c], 0u, 0u);
    boxes[2u * t] = slot_boxes[2u * c];
    boxes[2u * t + 1u] = slot_boxes[2u * c + 1u];
    out_phase[t] = region_phase[c / 2u];
}
