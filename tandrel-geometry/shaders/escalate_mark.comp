#version 450
#extension GL_GOOGLE_include_directive : require
// Regions that found no structural plane (or are buried) and hold a detail brush enter their
// detail phase; the ones not buried are rescored at once.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, uvec4, regions);
READS(1, uint, live);
READS(2, uint, count);
READS(3, uint, brush_detail);
READS(4, int, winner);
READS(5, int, counts);
READS(6, uint, buried);
UPDATES(7, uint, region_phase);
WRITES(8, uint, escalated);

void main() {
    uint region = invocation_index();
    if (region >= count[0]) return;
    escalated[region] = 0u;
    if (region_phase[region] != 0u) return;
    bool is_buried = buried[region] != 0u;
    if (!is_buried && (winner[region] >= 0 || counts[region] < 0)) return;
    uvec4 R = regions[region];
    uint first = min(R.x, uint(live.length()));
    uint end = min(R.x + R.y, uint(live.length()));
    bool has_detail = false;
    for (uint i = first; i < end && !has_detail; ++i) {
        uint b = live[i];
        has_detail = b < brush_detail.length() && brush_detail[b] != 0u;
    }
    if (!has_detail) return;
    region_phase[region] = 1u;
    escalated[region] = is_buried ? 0u : 1u;
}
