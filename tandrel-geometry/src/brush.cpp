#include <tandrel-geometry/brush.hpp>

#include <mornet/invariant.hpp>

namespace tandrel {

std::string ScaleError::message() const { return "scale must be finite and greater than zero, got " + scale; }

std::uint32_t TextureNames::intern(std::string_view name) {
    std::string key(name);
    if (auto it = index.find(key); it != index.end()) return it->second;
    auto fresh = static_cast<std::uint32_t>(names.size());
    names.push_back(key);
    index.emplace(std::move(key), fresh);
    return fresh;
}

namespace geometry {

tl::expected<std::vector<BrushFace>, ScaleError> build_brushes(const std::vector<SourceBrush>&, float, float) {
    throw mornet::InvariantError("build_brushes is not built yet");
}

std::vector<std::vector<Vec3>> brush_polygons(const std::vector<PointNormal>&) {
    throw mornet::InvariantError("brush_polygons is not built yet");
}

}  // namespace geometry
}  // namespace tandrel
