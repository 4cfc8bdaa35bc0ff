#version 450
#extension GL_GOOGLE_include_directive : require
// One item per (child, live brush of its parent): front child's items, then the back child's.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uvec4, regions);
READS(1, uint, live);
READS(2, uint, count);
WRITES(3, uint, item_child);
WRITES(4, uint, item_brush);

void main() {
    uint r = invocation_index();
    if (r >= count[0]) return;
    uint first = regions[r].x, n = regions[r].y;
    for (uint k = 0u; k < 2u; ++k)
        for (uint j = 0u; j < n; ++j) {
            uint item = 2u * first + k * n + j;
            if (item >= item_child.length()) return;
            item_child[item] = 2u * r + k;
            item_brush[item] = live[first + j];
        }
}
