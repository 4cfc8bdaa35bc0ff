/*
 * Builds ray tracing acceleration structures on the GPU. The bottom-level and top-level entry
 * points check their input buffers, turn them into Vulkan geometry plus primitive counts, and hand
 * both to one shared build step. That step asks the driver for sizes, creates storage and scratch
 * memory, records the build between two barriers, submits it and then reads the structure's device
 * address. The address links the two levels: instance records carry a bottom-level address, and a
 * buffer of such records is the input of a top-level build, so bottom levels have to be built
 * first.
 */
#include "gpu-context/acceleration.hpp"

#include <cstring>

#include <fmt/format.h>

#include "gpu-context/context.hpp"
#include "vk_call.hpp"

namespace tandrel::gpu {

AccelerationStructure::~AccelerationStructure() = default;

// Builds read their inputs through raw device addresses, so a null buffer or one whose address is
// 0 is refused here, before any address arithmetic is done on it.
static tl::expected<void, GpuError> needs_address(const Buffer* b, const char* what) {
    if (!b || !b->address())
        return tl::unexpected(GpuError::invalid(what, "needs a buffer with a device address",
                                                {"VUID-vkGetBufferDeviceAddress-bufferDeviceAddress-03324"}));
    return {};
}

tl::expected<AccelerationStructure, GpuError> AccelerationStructure::build_bottom_level(
    const GpuContext& context, std::span<const TriangleGeometry> geometry) {
    if (geometry.empty())
        return tl::unexpected(GpuError::invalid("info.geometries", "is empty"));
    std::vector<vk::AccelerationStructureGeometryKHR> list;
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        const auto& g = geometry[i];
        if (auto r = needs_address(g.vertices, "info.geometries.vertex_data"); !r) return tl::unexpected(r.error());
        if (auto r = needs_address(g.indices, "info.geometries.index_data"); !r) return tl::unexpected(r.error());
        // A triangle takes three 32-bit indices, 12 bytes. With a 120-byte index buffer and an
        // offset of 24, 96 bytes remain: 8 triangles fit, 9 need 108 and are refused. The min()
        // turns an offset past the end into 0 bytes left instead of a wrapped huge number, and the
        // 64-bit product can't overflow.
        if (std::uint64_t(g.triangle_count) * 12 > g.indices->size() - std::min(g.index_offset, g.indices->size()))
            return tl::unexpected(GpuError::invalid(fmt::format("info.geometries[{}].triangle_count", i),
                                                    fmt::format("{} triangles are past the index buffer", g.triangle_count)));
        vk::AccelerationStructureGeometryTrianglesDataKHR t{};
        t.vertexFormat = g.vertex_format;
        // The offsets are folded into the addresses here, which is why the build ranges recorded
        // later leave their own offsets at zero.
        t.vertexData.deviceAddress = g.vertices->address() + g.vertex_offset;
        t.vertexStride = g.vertex_stride;
        t.maxVertex = g.max_vertex;
        t.indexType = vk::IndexType::eUint32;
        t.indexData.deviceAddress = g.indices->address() + g.index_offset;
        vk::AccelerationStructureGeometryKHR geo{};
        geo.geometryType = vk::GeometryTypeKHR::eTriangles;
        geo.geometry.triangles = t;
        // Ray queries commit hits on opaque triangles by themselves; without the flag the shader
        // sees each one as a candidate and has to confirm it.
        if (g.opaque) geo.flags = vk::GeometryFlagBitsKHR::eOpaque;
        list.push_back(geo);
        counts.push_back(g.triangle_count);
    }
    return build(context, vk::AccelerationStructureTypeKHR::eBottomLevel, list, counts);
}

tl::expected<AccelerationStructure, GpuError> AccelerationStructure::build_top_level(const GpuContext& context,
                                                                                    const InstanceGeometry& instances) {
    if (auto r = needs_address(instances.instances, "info.geometries.instances"); !r) return tl::unexpected(r.error());
    // Same check as for triangles, in instance records of 64 bytes: a 256-byte buffer read from
    // offset 64 has room for 3.
    if (std::uint64_t(instances.count) * sizeof(vk::AccelerationStructureInstanceKHR) >
        instances.instances->size() - std::min(instances.offset, instances.instances->size()))
        return tl::unexpected(GpuError::invalid("info.geometries.instances",
                                                fmt::format("{} instances are past the instance buffer", instances.count)));
    vk::AccelerationStructureGeometryInstancesDataKHR data{};
    // The buffer holds the instance records themselves, packed one after another, not a list of
    // addresses pointing to them.
    data.arrayOfPointers = VK_FALSE;
    data.data.deviceAddress = instances.instances->address() + instances.offset;
    vk::AccelerationStructureGeometryKHR geo{};
    geo.geometryType = vk::GeometryTypeKHR::eInstances;
    geo.geometry.instances = data;
    std::uint32_t count = instances.count;
    // A top level has exactly one geometry, so the spans point at the two locals; they stay valid
    // because build() has finished with them when it returns.
    return build(context, vk::AccelerationStructureTypeKHR::eTopLevel, std::span(&geo, 1), std::span(&count, 1));
}

tl::expected<AccelerationStructure, GpuError> AccelerationStructure::build(
    const GpuContext& context, vk::AccelerationStructureTypeKHR type,
    std::span<const vk::AccelerationStructureGeometryKHR> geometry, std::span<const std::uint32_t> primitive_counts) {
    const auto& device = context.device;
    // Comes before the first acceleration structure call, since those entry points belong to an
    // extension that is only usable when the device was opened with it.
    if (!device->ray_query())
        return tl::unexpected(GpuError::invalid("acceleration_structure", "needs a device opened with ray query",
                                                {"VUID-vkCreateAccelerationStructureKHR-accelerationStructure-03611"}));
    vk::AccelerationStructureBuildGeometryInfoKHR build{};
    build.type = type;
    // Favours trace speed over build time. Updates are not allowed by these flags, so changed
    // geometry needs a new build.
    build.flags = vk::BuildAccelerationStructureFlagBitsKHR::ePreferFastTrace;
    build.mode = vk::BuildAccelerationStructureModeKHR::eBuild;
    build.geometryCount = static_cast<std::uint32_t>(geometry.size());
    build.pGeometries = geometry.data();
    // The same counts size the structure here and fill the build ranges below; a range with more
    // primitives than were sized for would overrun the storage.
    std::vector<std::uint32_t> counts(primitive_counts.begin(), primitive_counts.end());
    auto sizes = device->vk().getAccelerationStructureBuildSizesKHR(vk::AccelerationStructureBuildTypeKHR::eDevice,
                                                                     build, counts);

    AccelerationStructure out;
    out.type_ = type;
    // The storage is never smaller than 256 bytes, even if the driver reports less, while the
    // structure itself is created with the reported size.
    auto storage = Buffer::create(context.memory_allocator, std::max<std::uint64_t>(sizes.accelerationStructureSize, 256),
                                  MemoryUse::DeviceOnly, "acceleration structure",
                                  vk::BufferUsageFlagBits::eAccelerationStructureStorageKHR |
                                      vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (!storage) return tl::unexpected(storage.error());
    out.buffer_ = std::move(*storage);

    vk::AccelerationStructureCreateInfoKHR create{};
    create.buffer = out.buffer_.handle();
    create.size = sizes.accelerationStructureSize;
    create.type = type;
    auto handle = vk_call([&] { return vk::raii::AccelerationStructureKHR(device->vk(), create); });
    if (!handle) return tl::unexpected(GpuError::vulkan(handle.error()));
    out.handle_ = std::make_unique<vk::raii::AccelerationStructureKHR>(std::move(*handle));

    // Scratch, aligned as the device asks.
    std::uint64_t align = device->info().min_acceleration_structure_scratch_offset_alignment.value_or(1);
    align = std::max<std::uint64_t>(align, 1);
    // The extra `align` bytes pay for moving the start up to an aligned address, which skips at
    // most align - 1 bytes.
    auto scratch = Buffer::create(context.memory_allocator, std::max<std::uint64_t>(sizes.buildScratchSize, 4) + align,
                                  MemoryUse::DeviceOnly, "acceleration structure scratch",
                                  vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (!scratch) return tl::unexpected(scratch.error());
    build.dstAccelerationStructure = out.handle();
    // Rounds up to the next multiple of `align`: address 1000 with alignment 256 gives 1255 / 256
    // = 4, so 1024. An address already aligned stays as it is.
    build.scratchData.deviceAddress = (scratch->address() + align - 1) / align * align;

    std::vector<vk::AccelerationStructureBuildRangeInfoKHR> ranges;
    for (auto c : counts) {
        vk::AccelerationStructureBuildRangeInfoKHR r{};
        r.primitiveCount = c;
        ranges.push_back(r);
    }
    auto commands = context.command_buffer();
    if (!commands) return tl::unexpected(commands.error());
    // Inputs written by the host or by earlier transfers and shaders are visible to the build.
    commands->memory_barrier(vk::PipelineStageFlagBits::eHost | vk::PipelineStageFlagBits::eTransfer |
                                 vk::PipelineStageFlagBits::eComputeShader,
                             vk::AccessFlagBits::eHostWrite | vk::AccessFlagBits::eTransferWrite |
                                 vk::AccessFlagBits::eShaderWrite,
                             vk::PipelineStageFlagBits::eAccelerationStructureBuildKHR,
                             vk::AccessFlagBits::eAccelerationStructureReadKHR | vk::AccessFlagBits::eShaderRead);
    // Vulkan takes one range pointer per build info, each leading to an array with one range per
    // geometry. There is a single build info, so one pointer to the whole list is enough.
    const vk::AccelerationStructureBuildRangeInfoKHR* range_ptr = ranges.data();
    commands->raw().buildAccelerationStructuresKHR(build, range_ptr);
    // The result is visible to later builds and to shaders.
    commands->memory_barrier(vk::PipelineStageFlagBits::eAccelerationStructureBuildKHR,
                             vk::AccessFlagBits::eAccelerationStructureWriteKHR,
                             vk::PipelineStageFlagBits::eAccelerationStructureBuildKHR |
                                 vk::PipelineStageFlagBits::eComputeShader,
                             vk::AccessFlagBits::eAccelerationStructureReadKHR);
    // The scratch buffer is a local and is freed on return, so the GPU must be done with it by
    // then. Submitting without waiting would need scratch to be kept alive elsewhere.
    if (auto r = context.queue->submit_and_wait(*commands); !r) return tl::unexpected(r.error());

    vk::AccelerationStructureDeviceAddressInfoKHR address{};
    address.accelerationStructure = out.handle();
    out.address_ = device->vk().getAccelerationStructureAddressKHR(address);
    return out;
}

// The record holds only the address of `bottom` and does not keep it alive; the caller must keep
// it for as long as a top level built from the record is in use.
vk::AccelerationStructureInstanceKHR instance_record(const AccelerationStructure& bottom,
                                                     const std::array<float, 12>& transform,
                                                     std::uint32_t custom_index, std::uint8_t mask) {
    vk::AccelerationStructureInstanceKHR r{};
    // The transform is three rows of four, row by row, with the translation in the last column:
    // transform[7] lands in matrix[1][3], the y translation.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r.transform.matrix[row][col] = transform[row * 4 + col];
    // The field is 24 bits wide, so higher bits are dropped: 0x1000005 becomes 5.
    r.instanceCustomIndex = custom_index & 0xffffff;
    // A ray tests the instance only if this mask and the ray's own mask share a bit, so a mask of
    // 0 hides it from all rays.
    r.mask = mask;
    r.instanceShaderBindingTableRecordOffset = 0;
    // Triangles are hit from both sides, even by rays that ask for facing culling.
    r.flags = static_cast<VkGeometryInstanceFlagsKHR>(vk::GeometryInstanceFlagBitsKHR::eTriangleFacingCullDisable);
    r.accelerationStructureReference = bottom.address();
    return r;
}

}  // namespace tandrel::gpu
