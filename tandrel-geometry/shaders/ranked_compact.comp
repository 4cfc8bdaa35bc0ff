#version 450
#extension GL_GOOGLE_include_directive : require
// Flattens the per-region ranked lists into the level's candidate jobs, best first.
#include "common.glsl"

layout(local_size_x = 64) in;

#define RANKED_STRIDE 96u

READS(0, uint, ranked);
READS(1, uint, ranked_count);
READS(2, uint, offsets);
READS(3, uint, count);
WRITES(4, uint, candidates);
WRITES(5, uint, owner);
WRITES(6, uvec2, runs);

void main() {
    uint region = invocation_index();
    if (region >= count[0]) return;
    uint start = offsets[region];
    uint have = ranked_count[region];
    runs[region] = uvec2(start, have);
    uint room_c = start < candidates.length() ? uint(candidates.length()) - start : 0u;
    uint room_o = start < owner.length() ? uint(owner.length()) - start : 0u;
    uint m = min(min(have, RANKED_STRIDE), min(room_c, room_o));
    for (uint i = 0u; i < m; ++i) {
        candidates[start + i] = ranked[region * RANKED_STRIDE + i];
        owner[start + i] = region;
    }
}
