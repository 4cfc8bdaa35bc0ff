#version 450
#extension GL_GOOGLE_include_directive : require
// Regions whose candidate gather overflowed: plain, their flags; REFUSED_SCATTER, their list in
// region order from the flags' exclusive prefix sums.
#include "common.glsl"

layout(local_size_x = 64) in;

#ifdef REFUSED_SCATTER
READS(1, uint, count);
READS(2, uint, flags);
READS(3, uint, offsets);
WRITES(4, uint, list);
UPDATES(5, uint, overflow);
#else
READS(0, ivec2, best);
READS(1, uint, count);
WRITES(2, uint, flags);
#endif

void main() {
    uint region = invocation_index();
    if (region >= count[0]) return;
#ifdef REFUSED_SCATTER
    if (flags[region] == 0u) return;
    uint at = offsets[region];
    if (at >= list.length()) {
        atomicAdd(overflow[0], 1u);
        return;
    }
    list[at] = region;
#else
    flags[region] = best[region].y == -2 ? 1u : 0u;
#endif
}
