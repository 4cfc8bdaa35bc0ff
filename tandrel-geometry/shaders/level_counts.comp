#version 450
#extension GL_GOOGLE_include_directive : require
// Opens a level: its counters and the indirect dispatch arguments, from the previous level's
// totals. Group counts past 65535 go on in y.
#include "common.glsl"

layout(local_size_x = 1) in;

READS(0, uint, keep_grand);
READS(1, uint, touch_grand);
READS(2, uint, facet_grand);
WRITES(3, uint, region_count);
WRITES(4, uint, child_count);
WRITES(5, uint, item_count);
WRITES(6, uint, clip_count);
WRITES(7, uint, args);
UPDATES(8, uint, depth);

layout(push_constant) uniform Push {
    uint large_slots;
} pc;

void write_groups(uint slot, uint groups) {
    uvec3 g = split_groups(groups);
    args[3u * slot] = g.x;
    args[3u * slot + 1u] = g.y;
    args[3u * slot + 2u] = g.z;
}

void main() {
    if (invocation_index() != 0u) return;
    uint regions = keep_grand[0];
    uint children = 2u * regions;
    uint items = max(2u * touch_grand[0], 1u);
    uint clips = facet_grand[0];
    depth[0] += 1u;
    region_count[0] = regions;
    child_count[0] = children;
    item_count[0] = items;
    clip_count[0] = clips;
    write_groups(0u, ceil_div(regions, 64u));
    write_groups(1u, regions);
    write_groups(2u, ceil_div(regions, 256u));
    write_groups(3u, ceil_div(children, 64u));
    write_groups(4u, ceil_div(children, 256u));
    write_groups(5u, ceil_div(items, 64u));
    write_groups(6u, ceil_div(items, 256u));
    write_groups(7u, ceil_div(clips, 64u));
    write_groups(8u, min(pc.large_slots, regions));
}
