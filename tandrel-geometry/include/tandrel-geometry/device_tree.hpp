#pragma once
// The GPU partition of one item list: level 0 on the host, then one GPU level per submission,
// each level's decisions read back into a split plan that the host tree build follows.

#include <cstdint>
#include <vector>

#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/options.hpp>
#include <tandrel-geometry/plane.hpp>
#include <tandrel-geometry/records.hpp>
#include <tandrel-geometry/score_gpu.hpp>

namespace tandrel {

struct PartitionTimings {
    std::uint64_t levels = 0;   // level lists read back
    double level0 = 0;          // seconds of the host's level-0 build
    double seeding = 0;         // counter reset and the first GPU level
    double reading_back = 0;    // read-backs of all levels
    double rebuilding = 0;      // read-backs turned into level lists
    double gpu = 0;             // the following GPU levels with their counter reads
};

struct SplitPlan {
    std::vector<PlanLevel> levels;
    PartitionTimings timings;
    std::uint32_t unsplit = 0;  // parts the GPU refused to split
    PlaneSet planes;
    std::vector<BrushRecord> brushes;
};

namespace device_tree {

// Plans the partition of `items` on the scorer's device.
Scored<SplitPlan> partition(GpuScorer& scorer, const std::vector<PartitionItem>& items, const SplitOptions& options);

}  // namespace device_tree
}  // namespace tandrel
