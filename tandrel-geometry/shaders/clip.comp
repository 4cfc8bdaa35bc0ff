#version 450
#extension GL_GOOGLE_include_directive : require
// Cuts every facet polygon of a region's volume by the region's plane into a front and a back
// piece. Plain: per-job point starts and planes; CLIP_RESIDENT: packed spans and the region's
// winning plane.
#include "common.glsl"

layout(local_size_x = 64) in;

READS(0, vec4, points);
#ifdef CLIP_RESIDENT
READS(1, uvec2, spans);
READS(2, vec4, plane_set);
READS(5, uint, owner);
READS(6, uint, winner_plane);
#else
READS(1, uint, starts);
READS(2, vec4, planes);
#endif
WRITES(3, vec4, out_points);
WRITES(4, ivec2, counts);
#ifdef COUNT_IN_BUFFER
READS(7, uint, level_count);
#endif

// Jobs run in batches when their pieces would not fit one buffer: job `base + i` writes its
// pieces at slot i, and `span` (0: no bound) limits the batch.
layout(push_constant) uniform Push {
    uint jobs;
    uint base;
    uint span;
} pc;

vec4 src[MAX_CLIP_POINTS];
vec3 piece[2][MAX_CLIP_POINTS];
int piece_count[2];
float dists[MAX_CLIP_POINTS];
uint codes[MAX_CLIP_POINTS];

uint job_total() {
#ifdef COUNT_IN_BUFFER
    return level_count[0];
#else
    return pc.jobs;
#endif
}

float divide(float a, float b) {
    precise float q = a / b;
    q = q + fma(-b, q, a) / b;
    q = q + fma(-b, q, a) / b;
    return q;
}

vec3 cross_of(vec3 a, vec3 b) {
    precise vec3 c = vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return c;
}

float length_of(vec3 v) {
    precise float s = (v.x * v.x + v.y * v.y) + v.z * v.z;
    return sqrt(s);
}

float squared(vec3 v) {
    precise float s = (v.x * v.x + v.y * v.y) + v.z * v.z;
    return s;
}

float area_of(int k, int n) {
    precise float area = 0.0;
    for (int i = 1; i + 1 < n; ++i) {
        precise vec3 e1 = piece[k][i] - piece[k][0];
        precise vec3 e2 = piece[k][i + 1] - piece[k][0];
        area = area + length_of(cross_of(e1, e2)) * 0.5;
    }
    return area;
}

// Weld and collinear removal of piece k; fewer than 3 points empties it.
void simplify(int k) {
    int n = piece_count[k];
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (kept > 0 && squared(piece[k][i] - piece[k][kept - 1]) < WELD_SQUARED) continue;
        piece[k][kept++] = piece[k][i];
    }
    while (kept > 1 && squared(piece[k][0] - piece[k][kept - 1]) < WELD_SQUARED) kept -= 1;
    int i = 0;
    while (kept > 3 && i < kept) {
        vec3 prev = piece[k][(i + kept - 1) % kept];
        vec3 next = piece[k][(i + 1) % kept];
        precise vec3 e1 = piece[k][i] - prev;
        precise vec3 e2 = next - piece[k][i];
        if (length_of(cross_of(e1, e2)) < COLLINEAR_EPSILON) {
            for (int m = i; m + 1 < kept; ++m) piece[k][m] = piece[k][m + 1];
            kept -= 1;
        } else {
            i += 1;
        }
    }
    piece_count[k] = kept < 3 ? 0 : kept;
}

void main() {
    uint slot = invocation_index();
    if (pc.span != 0u && slot >= pc.span) return;
    uint j = pc.base + slot;
    if (j < pc.base || j >= job_total() || j >= counts.length()) return;

    uint first, n;
    vec4 plane;
#ifdef CLIP_RESIDENT
    first = spans[j].x;
    n = spans[j].y;
    uint c = winner_plane[owner[j]];
    if (c == NO_PLANE) {
        counts[j] = ivec2(0, 0);
        return;
    }
    plane = plane_set[c];
#else
    first = starts[j];
    n = starts[j + 1u] - first;
    plane = planes[j];
#endif
    if (n > uint(MAX_CLIP_POINTS)) {
        counts[j] = ivec2(-1, -1);
        return;
    }

    bool any_front = false, any_back = false;
    for (uint i = 0u; i < n; ++i) {
        src[i] = points[first + i];
        dists[i] = plane_distance(plane, src[i].xyz);
        codes[i] = dists[i] > ON_EPSILON ? SIDE_FRONT : (dists[i] < -ON_EPSILON ? SIDE_BACK : SIDE_ON);
        any_front = any_front || codes[i] == SIDE_FRONT;
        any_back = any_back || codes[i] == SIDE_BACK;
    }
    uint front_base = slot * 2u * uint(MAX_CLIP_POINTS);
    uint back_base = front_base + uint(MAX_CLIP_POINTS);

    // Not cut: the polygon goes whole to its side (to both when it lies on the plane).
    if (!(any_front && any_back)) {
        int fc = any_back ? 0 : int(n);
        int bc = any_front ? 0 : int(n);
        for (uint i = 0u; i < n; ++i) {
            if (fc > 0) out_points[front_base + i] = src[i];
            if (bc > 0) out_points[back_base + i] = src[i];
        }
        counts[j] = ivec2(fc, bc);
        return;
    }

    piece_count[0] = 0;
    piece_count[1] = 0;
    for (uint i = 0u; i < n; ++i) {
        uint nx = (i + 1u) % n;
        vec3 p = src[i].xyz;
        if (codes[i] == SIDE_ON) {
            if (piece_count[0] >= MAX_CLIP_POINTS || piece_count[1] >= MAX_CLIP_POINTS) {
                counts[j] = ivec2(-1, -1);
                return;
            }
            piece[0][piece_count[0]++] = p;
            piece[1][piece_count[1]++] = p;
            continue;
        }
        int k = codes[i] == SIDE_FRONT ? 0 : 1;
        if (piece_count[k] >= MAX_CLIP_POINTS) {
            counts[j] = ivec2(-1, -1);
            return;
        }
        piece[k][piece_count[k]++] = p;
        if (codes[nx] == SIDE_ON || codes[nx] == codes[i]) continue;
        float a = dists[i], b = dists[nx];
        precise float gap = a - b;
        if (abs(gap) < PARALLEL_EPSILON) continue;
        float t = clamp(divide(a, gap), 0.0, 1.0);
        if (piece_count[0] >= MAX_CLIP_POINTS || piece_count[1] >= MAX_CLIP_POINTS) {
            counts[j] = ivec2(-1, -1);
            return;
        }
        precise vec3 crossing = p + (src[nx].xyz - p) * t;
        piece[0][piece_count[0]++] = crossing;
        piece[1][piece_count[1]++] = crossing;
    }
    for (int k = 0; k < 2; ++k) {
        if (piece_count[k] > 0 && !(area_of(k, piece_count[k]) > AREA_EPSILON)) piece_count[k] = 0;
        if (piece_count[k] > 0) simplify(k);
    }
    for (int i = 0; i < piece_count[0]; ++i) out_points[front_base + uint(i)] = vec4(piece[0][i], 0.0);
    for (int i = 0; i < piece_count[1]; ++i) out_points[back_base + uint(i)] = vec4(piece[1][i], 0.0);
    counts[j] = ivec2(piece_count[0], piece_count[1]);
}
