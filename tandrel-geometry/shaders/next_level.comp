#version 450
#extension GL_GOOGLE_include_directive : require
// The live run of every child slot in the next level's live list.
#include "common.glsl"

layout(local_size_x = 64) in;

#define MAX_SCORE_BRUSHES 128u

READS(0, uvec4, regions);
READS(1, uint, offsets);
READS(2, uint, grand);
READS(3, uint, count);
READS(4, uint, item_count);
WRITES(5, uvec4, next_regions);

void main() {
    uint c = invocation_index();
    if (c >= 2u * count[0]) return;
    uint r = c / 2u, k = c & 1u;
    uint first = regions[r].x, n = regions[r].y;
    uint i0 = 2u * first + k * n;
    uint i1 = i0 + n;
    uint start = i0 < item_count[0] ? offsets[i0] : grand[0];
    uint end = i1 < item_count[0] ? offsets[i1] : grand[0];
    uint live_count = end - start;
    next_regions[c] = uvec4(start, live_count, max(ceil_div(live_count, MAX_SCORE_BRUSHES), 1u), 0u);
}
