#pragma once
// Acceleration structures for ray queries (devices opened with `ray_query`), with their
// buffers and device addresses.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <tl/expected.hpp>

#include "gpu-context/error.hpp"
#include "gpu-context/memory.hpp"

namespace tandrel::gpu {

class GpuContext;

// Triangles from a vertex buffer (three f32 per vertex unless `vertex_format` says otherwise)
// and a u32 index buffer; both buffers need eShaderDeviceAddress and
// eAccelerationStructureBuildInputReadOnlyKHR usage.
struct TriangleGeometry {
    const Buffer* vertices = nullptr;
    std::uint64_t vertex_offset = 0;
    std::uint32_t vertex_stride = 12;
    std::uint32_t max_vertex = 0;  // highest vertex index used
    vk::Format vertex_format = vk::Format::eR32G32B32Sfloat;
    const Buffer* indices = nullptr;
    std::uint64_t index_offset = 0;
    std::uint32_t triangle_count = 0;
    bool opaque = true;
};

// `count` records of vk::AccelerationStructureInstanceKHR (64 bytes each) at `offset`.
struct InstanceGeometry {
    const Buffer* instances = nullptr;
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
};

class AccelerationStructure {
public:
    AccelerationStructure() = default;
    AccelerationStructure(AccelerationStructure&&) noexcept = default;
    AccelerationStructure& operator=(AccelerationStructure&&) noexcept = default;
    ~AccelerationStructure();

    explicit operator bool() const { return handle_ != nullptr; }
    vk::AccelerationStructureKHR handle() const { return handle_ ? **handle_ : vk::AccelerationStructureKHR{}; }
    vk::AccelerationStructureTypeKHR type() const { return type_; }
    vk::DeviceAddress address() const { return address_; }
    const Buffer& buffer() const { return buffer_; }

    // Builds on the context's queue and waits. Refused on a device without ray query, with no
    // geometry, and with geometry buffers lacking device addresses.
    static tl::expected<AccelerationStructure, GpuError> build_bottom_level(const GpuContext& context,
                                                                           std::span<const TriangleGeometry> geometry);
    static tl::expected<AccelerationStructure, GpuError> build_top_level(const GpuContext& context,
                                                                        const InstanceGeometry& instances);

private:
    static tl::expected<AccelerationStructure, GpuError> build(const GpuContext& context,
                                                              vk::AccelerationStructureTypeKHR type,
                                                              std::span<const vk::AccelerationStructureGeometryKHR> geometry,
                                                              std::span<const std::uint32_t> primitive_counts);
    Buffer buffer_;
    std::unique_ptr<vk::raii::AccelerationStructureKHR> handle_;
    vk::AccelerationStructureTypeKHR type_ = vk::AccelerationStructureTypeKHR::eBottomLevel;
    vk::DeviceAddress address_ = 0;
};

// One instance record: a row-major 3x4 transform, the custom index, the mask and the
// bottom-level structure's address; triangle facing culling off.
vk::AccelerationStructureInstanceKHR instance_record(const AccelerationStructure& bottom,
                                                     const std::array<float, 12>& transform,
                                                     std::uint32_t custom_index = 0, std::uint8_t mask = 0xff);

}  // namespace tandrel::gpu
