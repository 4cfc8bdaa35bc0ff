#version 450
#extension GL_GOOGLE_include_directive : require
// Third pass of the exclusive prefix sum: each block's offset added to its values.
#include "common.glsl"

layout(local_size_x = 256) in;

UPDATES(0, uint, scanned);
READS(1, uint, offsets);
READS(2, uint, count);

void main() {
    uint at = invocation_index();
    if (at >= count[0]) return;
    scanned[at] += offsets[at / 256u];
}
