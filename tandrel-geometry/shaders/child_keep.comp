#version 450
#extension GL_GOOGLE_include_directive : require
// Which children go on as regions of the next level.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uint, facet_counts);
READS(1, uint, buried);
READS(2, uint, count);
WRITES(3, uint, keep);
READS(4, int, winner);
READS(5, uint, depth);

layout(push_constant) uniform Push {
    uint max_depth;
} pc;

void main() {
    uint c = invocation_index();
    if (c >= count[0]) return;
    if (depth[0] >= pc.max_depth) { keep[c] = 0u; return; }
    uint r = c / 2u;
    bool split = buried[r] == 0u && winner[r] >= 0;
    keep[c] = split && facet_counts[c] > 0u ? 1u : 0u;
}
