// Declarations shared by every split-planner kernel: buffer declaration helpers, the shared
// tolerances, the linear workgroup index and the exact plane distance.
#ifndef PLANNER_COMMON_GLSL
#define PLANNER_COMMON_GLSL

#ifndef MAX_CLIP_POINTS
#define MAX_CLIP_POINTS 16
#endif

// std430 storage buffers of set 0, one flat array each.
#define READS(b, T, name) layout(std430, set = 0, binding = b) readonly buffer Binding##b { T name[]; }
#define WRITES(b, T, name) layout(std430, set = 0, binding = b) writeonly buffer Binding##b { T name[]; }
#define UPDATES(b, T, name) layout(std430, set = 0, binding = b) buffer Binding##b { T name[]; }
#define SHARES(b, T, name) layout(std430, set = 0, binding = b) coherent buffer Binding##b { T name[]; }

const float ON_EPSILON = 1.0e-3;
const float PLANESIDE_EPSILON = 0.1;
const float SLIVER = 1.0;
const float AREA_EPSILON = 1.0e-3;
const float WELD_SQUARED = (ON_EPSILON * 0.1) * (ON_EPSILON * 0.1);
const float COLLINEAR_EPSILON = 1.0e-4;
const float PARALLEL_EPSILON = 1.19209290e-7;
const float ALIGNED = 1.0 - 1.0e-4;
const uint SIDE_FRONT = 0u;
const uint SIDE_BACK = 1u;
const uint SIDE_ON = 2u;
const uint NO_PLANE = 0xFFFFFFFFu;
// Dispatches wider than this many groups go on in y; every kernel linearises its id.
const uint GROUPS_PER_ROW = 65535u;

uint workgroup_index() {
    return gl_WorkGroupID.x + gl_WorkGroupID.y * gl_NumWorkGroups.x;
}

// A macro: gl_WorkGroupSize is only known after the source's local-size declaration.
#define invocation_index() (workgroup_index() * gl_WorkGroupSize.x + gl_LocalInvocationID.x)

// dot(normal, p) - w, summed x, y, then z, without contraction.
float plane_distance(vec4 plane, vec3 p) {
    precise float xy = plane.x * p.x + plane.y * p.y;
    precise float d = (xy + plane.z * p.z) - plane.w;
    return d;
}

// Whether two planes lie on one surface, in either orientation.
bool same_surface(vec4 a, vec4 b) {
    precise float d = (a.x * b.x + a.y * b.y) + a.z * b.z;
    if (d > ALIGNED) return abs(a.w - b.w) < ON_EPSILON;
    if (d < -ALIGNED) return abs(a.w + b.w) < ON_EPSILON;
    return false;
}

// The (x, y) group counts of a dispatch of `groups` workgroups: x at most GROUPS_PER_ROW.
uvec3 split_groups(uint groups) {
    if (groups <= GROUPS_PER_ROW) return uvec3(groups, 1u, 1u);
    return uvec3(GROUPS_PER_ROW, (groups + GROUPS_PER_ROW - 1u) / GROUPS_PER_ROW, 1u);
}

uint ceil_div(uint a, uint b) {
    return a == 0u ? 0u : (a - 1u) / b + 1u;
}

#endif
