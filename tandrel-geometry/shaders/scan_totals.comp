#version 450
#extension GL_GOOGLE_include_directive : require
// Second pass of the exclusive prefix sum: the block sums become block offsets.
#include "common.glsl"

layout(local_size_x = 1) in;

UPDATES(0, uint, totals);
WRITES(1, uint, grand);
READS(2, uint, count);

layout(push_constant) uniform Push {
    uint local_size;
} pc;

void main() {
    if (invocation_index() != 0u) return;
    uint block = max(pc.local_size, 1u);
    uint blocks = min(ceil_div(count[0], block), uint(totals.length()));
    uint run = 0u;
    for (uint b = 0u; b < blocks; ++b) {
        uint t = totals[b];
        totals[b] = run;
        run += t;
    }
    grand[0] = run;
}
