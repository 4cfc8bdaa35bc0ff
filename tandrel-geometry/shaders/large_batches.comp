#version 450
#extension GL_GOOGLE_include_directive : require
// The group counts of the large scoring batches: batch b rescores refused-list entries
// b * SLOTS_PER_BATCH onwards.
#include "common.glsl"

layout(local_size_x = 64) in;

#ifndef FIRST_SLOT
#define FIRST_SLOT 10
#endif
#ifndef SLOTS_PER_BATCH
#define SLOTS_PER_BATCH 1024
#endif
#ifndef BATCHES
#define BATCHES 64
#endif

READS(0, uint, refused);
WRITES(1, uint, args);
// Refused regions past the last batch are never rescored: counted here, so the plan is refused.
UPDATES(2, uint, unscored);

void main() {
    uint b = invocation_index();
    if (b >= uint(BATCHES)) return;
    uint total = refused[0];
    uint covered = uint(BATCHES) * uint(SLOTS_PER_BATCH);
    if (b == 0u && total > covered) atomicAdd(unscored[0], total - covered);
    uint from = b * uint(SLOTS_PER_BATCH);
    uint groups = from >= total ? 0u : min(total - from, uint(SLOTS_PER_BATCH));
    uint at = (uint(FIRST_SLOT) + b) * 3u;
    if (at + 2u >= args.length()) return;
    args[at] = groups;
    args[at + 1u] = 1u;
    args[at + 2u] = 1u;
}
