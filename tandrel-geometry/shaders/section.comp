#version 450
#extension GL_GOOGLE_include_directive : require
// Chooses each region's split plane: the best-ranked candidate whose section through the
// region is a real polygon carrying a face of one of the region's brushes.
#include "common.glsl"

#if defined(SECTION_ESCALATE) && !defined(SECTION_BURIED)
#error SECTION_ESCALATE needs SECTION_BURIED: it cannot tell a region the build declared a leaf from one a structural plane divided
#endif

layout(local_size_x = 64) in;

#define SECTION_POINTS 48

READS(0, uint, candidates);
READS(1, uint, owner);
READS(2, vec4, facet_planes);
READS(3, uvec4, volumes);
READS(4, vec4, boxes);
READS(5, vec4, bounds);
WRITES(6, vec4, out_points);
UPDATES(7, int, counts);
READS(8, vec4, basis);
READS(9, float, extents);
READS(10, uvec2, ranked);
READS(11, vec4, region_boxes);
UPDATES(12, int, winner);
UPDATES(13, int, more);
#ifdef SECTION_STRAGGLERS
READS(14, uint, stragglers);
#endif
READS(15, vec4, plane_set);
READS(16, uint, live);
READS(17, uvec4, regions);
READS(18, uint, sides);
READS(19, uint, side_starts);
READS(20, vec4, inward);
READS(21, uint, inward_starts);
READS(22, uint, brush_detail);
READS(23, uint, region_phase);
#ifdef SECTION_BURIED
READS(24, uint, buried);
#endif
#ifdef SECTION_ESCALATE
READS(25, uint, escalated);
#endif
UPDATES(26, uint, winner_plane);
#ifdef COUNT_IN_BUFFER
READS(27, uint, level_count);
#endif

layout(push_constant) uniform Push {
    uint jobs;
    uint bound_count;
    uint trace_job;
    uint trace_step;
} pc;

vec3 poly[SECTION_POINTS];
vec3 work[SECTION_POINTS];
float dists[SECTION_POINTS];
uint codes[SECTION_POINTS];
int poly_count;

uint region_total() {
#ifdef COUNT_IN_BUFFER
    return level_count[0];
#else
    return pc.jobs;
#endif
}

float distance_to(vec4 plane, vec3 p) {
    return plane_distance(plane, p);
}

uint side_of(float d) {
    if (d > ON_EPSILON) return SIDE_FRONT;
    if (d < -ON_EPSILON) return SIDE_BACK;
    return SIDE_ON;
}

// a / b with two residual corrections.
float divide(float a, float b) {
    precise float q = a / b;
    q = q + fma(-b, q, a) / b;
    q = q + fma(-b, q, a) / b;
    return q;
}

float sqrt_exact(float x) {
    if (!(x > 0.0)) return sqrt(x);
    precise float y = sqrt(x);
    y = y + divide(fma(-y, y, x), 2.0 * y);
    y = y + divide(fma(-y, y, x), 2.0 * y);
    return y;
}

float length_of(vec3 v) {
    precise float s = (v.x * v.x + v.y * v.y) + v.z * v.z;
    return sqrt_exact(s);
}

vec3 cross_of(vec3 a, vec3 b) {
    precise vec3 c = vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return c;
}

float area_of_work(int n) {
    precise float area = 0.0;
    for (int i = 1; i + 1 < n; ++i) {
        precise vec3 e1 = work[i] - work[0];
        precise vec3 e2 = work[i + 1] - work[0];
        area = area + length_of(cross_of(e1, e2)) * 0.5;
    }
    return area;
}

bool crosses_box(vec4 plane, vec3 low, vec3 high) {
    precise vec3 c = (low + high) * 0.5;
    precise vec3 h = (high - low) * 0.5;
    precise float reach = ((h.x * abs(plane.x) + h.y * abs(plane.y)) + h.z * abs(plane.z)) + ON_EPSILON;
    return abs(distance_to(plane, c)) <= reach;
}

// Keeps the part of the polygon in front of q: 1 kept, 0 nothing left, -1 too many points.
int clip_front(vec4 q) {
    int n = poly_count;
    bool any_front = false, any_back = false;
    for (int i = 0; i < n; ++i) {
        dists[i] = distance_to(q, poly[i]);
        codes[i] = side_of(dists[i]);
        any_front = any_front || codes[i] == SIDE_FRONT;
        any_back = any_back || codes[i] == SIDE_BACK;
    }
    if (!any_back) return n < 3 ? 0 : 1;
    if (!any_front) return 0;
    int m = 0;
    for (int i = 0; i < n; ++i) {
        int j = (i + 1) % n;
        if (codes[i] == SIDE_FRONT || codes[i] == SIDE_ON) {
            if (m >= SECTION_POINTS) return -1;
            work[m++] = poly[i];
        }
        if (codes[i] == SIDE_ON) continue;
        if (codes[j] == SIDE_ON || codes[j] == codes[i]) continue;
        float a = dists[i], b = dists[j];
        precise float gap = a - b;
        if (abs(gap) < PARALLEL_EPSILON) continue;
        float t = clamp(divide(a, gap), 0.0, 1.0);
        if (m >= SECTION_POINTS) return -1;
        precise vec3 crossing = poly[i] + (poly[j] - poly[i]) * t;
        work[m++] = crossing;
    }
    if (m < 3 || !(area_of_work(m) > AREA_EPSILON)) return 0;
    for (int i = 0; i < m; ++i) poly[i] = work[i];
    poly_count = m;
    return 1;
}

float squared(vec3 v) {
    precise float s = (v.x * v.x + v.y * v.y) + v.z * v.z;
    return s;
}

// The section polygon of one candidate job, clipped by the world bounds, the region's facets
// and, for the face test, one brush's inward planes. Returns its point count, 0 for none and
// -1 for an overflow.
int section_job(uint job, uint base, int extra_brush, bool store) {
    uint p = candidates[job];
    vec4 P = plane_set[p];
    uvec4 V = volumes[owner[job]];
    vec3 low = boxes[0].xyz, high = boxes[1].xyz;
    vec3 right = basis[2u * p].xyz, up = basis[2u * p + 1u].xyz;
    float e = extents[0];

    // Starting square around the world box centre.
    precise vec3 c = (low + high) * 0.5;
    precise vec3 origin = c - P.xyz * distance_to(P, c);
    precise vec3 re = right * e;
    precise vec3 ue = up * e;
    poly[0] = (origin - re) - ue;
    poly[1] = (origin - re) + ue;
    poly[2] = (origin + re) + ue;
    poly[3] = (origin + re) - ue;
    poly_count = 4;

    uint bound_end = min(pc.bound_count, uint(bounds.length()));
    for (uint i = 0u; i < bound_end; ++i) {
        int r = clip_front(bounds[i]);
        if (r <= 0) return r;
    }
    uint facet_first = min(V.x, uint(facet_planes.length()));
    uint facet_end = min(V.x + V.y, uint(facet_planes.length()));
    for (uint f = facet_first; f < facet_end; ++f) {
        int r = clip_front(facet_planes[f]);
        if (r <= 0) return r;
    }
    if (extra_brush >= 0) {
        uint b = uint(extra_brush);
        if (b + 1u < inward_starts.length()) {
            uint end = min(inward_starts[b + 1u], uint(inward.length()));
            for (uint k = inward_starts[b]; k < end; ++k) {
                vec4 q = inward[k];
                if (same_surface(q, P)) continue;
                int r = clip_front(q);
                if (r <= 0) return r;
            }
        }
    }

    // Weld near-duplicate points.
    int n = poly_count;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (kept > 0 && squared(poly[i] - work[kept - 1]) < WELD_SQUARED) continue;
        work[kept++] = poly[i];
    }
    while (kept > 1 && squared(work[0] - work[kept - 1]) < WELD_SQUARED) kept -= 1;

    // Drop nearly collinear points, never below three.
    int i = 0;
    while (kept > 3 && i < kept) {
        vec3 prev = work[(i + kept - 1) % kept];
        vec3 next = work[(i + 1) % kept];
        precise vec3 e1 = work[i] - prev;
        precise vec3 e2 = next - work[i];
        if (length_of(cross_of(e1, e2)) < COLLINEAR_EPSILON) {
            for (int k = i; k + 1 < kept; ++k) work[k] = work[k + 1];
            kept -= 1;
        } else {
            i += 1;
        }
    }

    if (store) {
        if (kept > MAX_CLIP_POINTS) return -1;
        for (int k = 0; k < kept; ++k)
            if (base + uint(k) < out_points.length()) out_points[base + uint(k)] = vec4(work[k], 0.0);
    }
    return kept < 3 ? 0 : kept;
}

// The candidate already bounds the region.
bool bounds_region(uint job, uint region) {
    vec4 P = plane_set[candidates[job]];
    uvec4 V = volumes[region];
    uint first = min(V.x, uint(facet_planes.length()));
    uint end = min(V.x + V.y, uint(facet_planes.length()));
    for (uint f = first; f < end; ++f)
        if (same_surface(P, facet_planes[f])) return true;
    return false;
}

#ifdef SECTION_FACE_TEST
// Some live brush with a side on the candidate has a face on it inside the region.
bool face_in_region(uint job, uint region, bool detail_phase) {
    uint p = candidates[job];
    uvec4 R = regions[region];
    uint first = min(R.x, uint(live.length()));
    uint end = min(R.x + R.y, uint(live.length()));
    for (uint i = first; i < end; ++i) {
        uint b = live[i];
        if (!detail_phase && brush_detail[b] != 0u) continue;
        if (b + 1u >= side_starts.length()) continue;
        bool on_plane = false;
        uint side_end = min(side_starts[b + 1u], uint(sides.length()));
        for (uint s = side_starts[b]; s < side_end && !on_plane; ++s) on_plane = sides[s] == p;
        if (!on_plane) continue;
        if (section_job(job, 0u, int(b), false) != 0) return true;
    }
    return false;
}
#endif

// Searches the region's candidates from `from`: 1 winner, -1 overflow, 2 stopped at an empty
// section (first try only), 0 the list ended.
int search(uint region, uint from, bool detail_phase, bool first_try) {
    uvec2 run = ranked[region];
    uint base = region * uint(MAX_CLIP_POINTS);
    vec3 low = region_boxes[2u * region].xyz;
    vec3 high = region_boxes[2u * region + 1u].xyz;
    for (uint i = from; i < run.y; ++i) {
        uint job = run.x + i;
        if (job >= candidates.length() || job >= owner.length()) break;
        uint p = candidates[job];
        vec4 P = plane_set[p];
        if (!crosses_box(P, low, high) || bounds_region(job, region)) continue;
        int s = section_job(job, base, -1, true);
        if (s == 0) {
            if (first_try) {
                more[region] = int(i + 1u);
                return 2;
            }
            continue;
        }
#ifdef SECTION_FACE_TEST
        if (s > 0 && !face_in_region(job, region, detail_phase)) continue;
#endif
        if (s > 0) {
            winner[region] = int(job);
            winner_plane[region] = p;
            counts[region] = s;
            return 1;
        }
        counts[region] = -1;
        return -1;
    }
    return 0;
}

void main() {
    uint region = invocation_index();
    if (region >= region_total()) return;
    if (region >= ranked.length()) return;
    bool detail_phase = region_phase[region] != 0u;
#if defined(SECTION_ESCALATE)
    if (escalated[region] == 0u) return;
    more[region] = -1;
    if (search(region, 0u, true, false) == 0) {
        winner[region] = -1;
        counts[region] = 0;
        winner_plane[region] = NO_PLANE;
    }
#elif defined(SECTION_REST_ALL)
    if (more[region] < 0) return;
#ifdef SECTION_BURIED
    if (buried[region] != 0u) return;
#endif
    if (search(region, uint(more[region]), detail_phase, false) == 0) {
        winner[region] = -1;
        counts[region] = 0;
        winner_plane[region] = NO_PLANE;
    }
#else
    winner[region] = -1;
    counts[region] = 0;
    winner_plane[region] = NO_PLANE;
    more[region] = -1;
#ifdef SECTION_BURIED
    if (buried[region] != 0u) return;
#endif
    search(region, 0u, detail_phase, true);
#endif
}
