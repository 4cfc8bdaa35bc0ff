#version 450
#extension GL_GOOGLE_include_directive : require
// Each child slot's run of facets in the packed tables.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uint, facet_counts);
READS(1, uint, facet_offsets);
READS(2, uint, count);
WRITES(3, uvec2, ranges);

void main() {
    uint c = invocation_index();
    if (c >= count[0]) return;
    ranges[c] = uvec2(facet_offsets[c], facet_counts[c]);
}
