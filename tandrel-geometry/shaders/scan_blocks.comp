#version 450
#extension GL_GOOGLE_include_directive : require
// First pass of the exclusive prefix sum: the sums within each block of 256 values.
#include "common.glsl"

layout(local_size_x = 256) in;

READS(0, uint, values);
WRITES(1, uint, scanned);
WRITES(2, uint, totals);
READS(3, uint, count);

shared uint partial[256];

void main() {
    uint g = workgroup_index();
    uint lane = gl_LocalInvocationID.x;
    uint at = g * 256u + lane;
    uint n = count[0];
    uint own = at < n ? values[at] : 0u;
    partial[lane] = own;
    barrier();
    for (uint offset = 1u; offset < 256u; offset <<= 1u) {
        uint add = lane >= offset ? partial[lane - offset] : 0u;
        barrier();
        partial[lane] += add;
        barrier();
    }
    if (at < n) scanned[at] = partial[lane] - own;
    // Groups past the values (a dispatch split over rows) write nothing.
    if (lane == 255u && g * 256u < n && g < totals.length()) totals[g] = partial[255];
}
