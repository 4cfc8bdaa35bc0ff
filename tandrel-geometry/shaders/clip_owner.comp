#version 450
#extension GL_GOOGLE_include_directive : require
// Every clip job (a facet of a region's volume) learns its region.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uvec4, volumes);
READS(1, uint, count);
WRITES(2, uint, owner);

void main() {
    uint region = invocation_index();
    if (region >= count[0]) return;
    uvec4 V = volumes[region];
    uint first = min(V.x, uint(owner.length()));
    uint end = min(V.x + V.y, uint(owner.length()));
    for (uint job = first; job < end; ++job) owner[job] = region;
}
