#version 450
#extension GL_GOOGLE_include_directive : require
// The next level's live list: every touching item's brush at its scanned position.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uint, touches);
READS(1, uint, offsets);
READS(2, uint, item_brush);
READS(3, uint, item_count);
WRITES(4, uint, next_live);

void main() {
    uint a = invocation_index();
    if (a >= item_count[0] || touches[a] == 0u) return;
    uint at = offsets[a];
    if (at < next_live.length()) next_live[at] = item_brush[a];
}
