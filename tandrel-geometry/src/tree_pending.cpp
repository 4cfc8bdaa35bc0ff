// Entry points whose modules are still being written.
#include <tandrel-geometry/expand.hpp>
#include <tandrel-geometry/records.hpp>
#include <tandrel-geometry/split.hpp>
#include <tandrel-geometry/tree.hpp>

namespace tandrel {
namespace {
// Throws with the given name in the message, for example "offset_planes is not built yet". The
// noreturn mark tells the compiler that control never comes back, so the value-returning functions
// below need no return statement.
[[noreturn]] void pending(const char* what) { throw mornet::InvariantError(std::string(what) + " is not built yet"); }
}  // namespace
namespace geometry {
std::vector<GeometryPlane> offset_planes(const std::vector<GeometryPlane>&, const HullBox&) { pending("offset_planes"); }
PartitionItem expand_brush(const PartitionItem&, const HullBox&) { pending("expand_brush"); }
std::vector<PartitionItem> expand_brushes(const std::vector<PartitionItem>&, const HullBox&) { pending("expand_brushes"); }
}  // namespace geometry
namespace tree {
BspTree build(const std::vector<PartitionItem>&, const SplitOptions&) { pending("tree::build"); }
// Failure arrives as an exception, not as a PlanRefusal inside the expected result, so a caller
// that tests only the result won't see it.
tl::expected<BspTree, PlanRefusal> build_planned(const std::vector<PartitionItem>&, const SplitOptions&,
                                                 const std::vector<PlanLevel>&, std::uint32_t, PlaneSet,
                                                 std::vector<BrushRecord>) {
    pending("tree::build_planned");
}
// Throws before touching the plane set, which comes in by mutable reference, so the caller's set
// is left as it was.
std::vector<BrushRecord> prepare_brushes(const std::vector<PartitionItem>&, PlaneSet&, bool) { pending("prepare_brushes"); }
std::vector<RegionSide> outer_box(const std::vector<BrushRecord>&) { pending("outer_box"); }
// The call throws rather than returning an empty optional.
std::optional<ChosenSplit> choose_split(const BuildContext&, const std::vector<RegionSide>&,
                                        const std::vector<std::uint32_t>&, bool) { pending("choose_split"); }
std::vector<ScoredSplit> ranked_splits(const BuildContext&, const std::vector<RegionSide>&,
                                       const std::vector<std::uint32_t>&, bool) { pending("ranked_splits"); }
// Neither true nor false comes back; control leaves by the exception.
bool region_in_solid(const BuildContext&, const std::vector<RegionSide>&, const std::vector<std::uint32_t>&) {
    pending("region_in_solid");
}
SplitDecision decide_split(const BuildContext&, const std::vector<RegionSide>&, const std::vector<std::uint32_t>&,
                           std::uint32_t, bool) { pending("decide_split"); }
// The tree is unchanged afterwards, since the throw comes before any write to it.
void number_vis_groups(BspTree&) { pending("number_vis_groups"); }
std::string dump(const BspTree&) { pending("dump"); }
}  // namespace tree
}  // namespace tandrel
