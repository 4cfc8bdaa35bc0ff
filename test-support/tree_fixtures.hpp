#pragma once
// Generated brush sets for the geometry tests and benchmarks.

#include <cstdint>
#include <random>
#include <vector>

#include <tandrel-geometry/expand.hpp>

namespace tandrel::fixtures {

// An axis-aligned box brush, planes facing in: x low, x high, y low, y high, z low, z high.
inline PartitionItem box(Vec3 lo, Vec3 hi, std::uint8_t kind = 1, std::uint8_t detail = 0) {
    PartitionItem item;
    item.kind = kind;
    item.detail = detail;
    item.planes = {
        {{1, 0, 0}, lo.x}, {{-1, 0, 0}, -hi.x}, {{0, 1, 0}, lo.y},
        {{0, -1, 0}, -hi.y}, {{0, 0, 1}, lo.z}, {{0, 0, -1}, -hi.z},
    };
    return item;
}

// Six wall brushes of thickness `t` enclosing the box lo..hi, with an optional hole in the +x wall.
inline std::vector<PartitionItem> room(Vec3 lo, Vec3 hi, float t = 16, bool hole = false) {
    std::vector<PartitionItem> items;
    items.push_back(box({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, lo.z}));  // floor
    items.push_back(box({lo.x - t, lo.y - t, hi.z}, {hi.x + t, hi.y + t, hi.z + t}));  // ceiling
    items.push_back(box({lo.x - t, lo.y - t, lo.z}, {lo.x, hi.y + t, hi.z}));          // -x wall
    if (hole) {
        float my = (lo.y + hi.y) * 0.5f;
        items.push_back(box({hi.x, lo.y - t, lo.z}, {hi.x + t, my - 16, hi.z}));
        items.push_back(box({hi.x, my + 16, lo.z}, {hi.x + t, hi.y + t, hi.z}));
    } else {
        items.push_back(box({hi.x, lo.y - t, lo.z}, {hi.x + t, hi.y + t, hi.z}));
    }
    items.push_back(box({lo.x, lo.y - t, lo.z}, {hi.x, lo.y, hi.z}));  // -y wall
    items.push_back(box({lo.x, hi.y, lo.z}, {hi.x, hi.y + t, hi.z}));  // +y wall
    return items;
}

// A grid of rooms with pillars, detail boxes, water and a sloped wedge per room; deterministic.
inline std::vector<PartitionItem> rooms_with_pillars(int nx, int ny, std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 7);
    std::vector<PartitionItem> items;
    const float size = 512;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            Vec3 lo{i * (size + 32), j * (size + 32), 0};
            Vec3 hi{lo.x + size, lo.y + size, 256};
            auto walls = room(lo, hi, 16, (i + j) % 2 == 0);
            items.insert(items.end(), walls.begin(), walls.end());
            for (int p = 0; p < 4; ++p) {
                float px = lo.x + 64 + 96 * p + 8 * pick(rng), py = lo.y + 64 + 24 * pick(rng);
                items.push_back(box({px, py, 0}, {px + 32, py + 32, 192 + 8.0f * pick(rng)}));
            }
            float dx = lo.x + 300 + 4 * pick(rng), dy = lo.y + 300;
            items.push_back(box({dx, dy, 0}, {dx + 40, dy + 24, 48}, 1, 1));          // detail crate
            items.push_back(box({dx - 80, dy + 80, 0}, {dx + 40, dy + 140, 24}, 3));  // water pool
            // A wedge: a ramp rising along +x.
            PartitionItem wedge = box({lo.x + 40, lo.y + 400, 0}, {lo.x + 200, lo.y + 480, 64});
            float inv = 1.0f / std::sqrt(64.0f * 64.0f + 160.0f * 160.0f);
            Vec3 n{64 * inv, 0, -160 * inv};  // facing into the ramp (below its slope)
            wedge.planes[5] = {n, n.x * (lo.x + 40) + n.z * 0.0f};
            items.push_back(wedge);
        }
    }
    return items;
}

}  // namespace tandrel::fixtures
