#pragma once
// Device memory: a sub-allocator that chooses a memory type by required, preferred and avoided
// properties (falling back to an avoided type when nothing else fits: lavapipe has one type),
// and buffers bound to its allocations.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "gpu-context/device.hpp"
#include "gpu-context/error.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

struct MemoryProperties {
    vk::MemoryPropertyFlags required;
    vk::MemoryPropertyFlags preferred;
    vk::MemoryPropertyFlags avoided;
};

// The usual choices.
enum class MemoryUse {
    DeviceOnly,  // GPU-only data: prefer device-local, avoid host-visible
    Upload,      // written by the host, read by the GPU: host-visible, prefer coherent, avoid cached
    Readback,    // written by the GPU, read by the host: host-visible, prefer cached
    Shared,      // host-visible memory that the GPU reads and writes often: prefer device-local
};
MemoryProperties memory_properties(MemoryUse use);

// The memory type to use among `types` for a resource whose requirements allow `type_bits`:
// every required flag present; then the fewest avoided flags; then the most preferred flags;
// then the lowest index. nullopt when no allowed type has the required flags.
std::optional<std::uint32_t> choose_memory_type(std::span<const vk::MemoryType> types, std::uint32_t type_bits,
                                                const MemoryProperties& properties);

struct MemoryRequest {
    vk::MemoryRequirements requirements;
    MemoryProperties properties;
    // What the memory is for, named in errors ("planner scratch").
    std::string what;
};

class MemoryAllocator;
struct MemoryBlock;

// A piece of a memory block; returned to its block when dropped.
class Allocation {
public:
    Allocation() = default;
    Allocation(Allocation&&) noexcept;
    Allocation& operator=(Allocation&&) noexcept;
    ~Allocation();

    explicit operator bool() const { return block_ != nullptr; }
    vk::DeviceMemory memory() const;
    std::uint64_t offset() const { return offset_; }
    std::uint64_t size() const { return size_; }
    std::uint32_t type_index() const;
    vk::MemoryPropertyFlags properties() const;
    bool host_visible() const;
    bool host_coherent() const;
    // The mapped bytes of this allocation (empty unless host-visible).
    std::span<std::byte> mapped() const;
    // Makes device writes visible to the host (no-op on coherent memory). Whole allocation
    // when `size` is VK_WHOLE_SIZE; ranges are widened to the non-coherent atom size.
    tl::expected<void, GpuError> invalidate(std::uint64_t offset = 0, std::uint64_t size = VK_WHOLE_SIZE) const;
    // Makes host writes visible to the device (no-op on coherent memory).
    tl::expected<void, GpuError> flush(std::uint64_t offset = 0, std::uint64_t size = VK_WHOLE_SIZE) const;

private:
    friend class MemoryAllocator;
    std::shared_ptr<MemoryBlock> block_;
    std::uint64_t offset_ = 0;
    std::uint64_t size_ = 0;
};

struct MemoryStats {
    std::size_t blocks = 0;          // device memory objects held
    std::uint64_t reserved = 0;      // bytes of device memory held
    std::uint64_t in_use = 0;        // bytes handed out
};

// The standard device-memory allocator: blocks of `block_size` bytes per memory type (smaller
// when the device's maximum allocation is), each sub-allocated first-fit with merging; requests
// larger than half a block get a memory object of their own. Thread-safe (one lock).
class MemoryAllocator {
public:
    static constexpr std::uint64_t default_block_size = 64ull << 20;
    explicit MemoryAllocator(std::shared_ptr<Device> device, std::uint64_t block_size = default_block_size);
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    const std::shared_ptr<Device>& device() const { return device_; }
    // Refuses (as validation errors) a zero size, a size past the device's maximum allocation
    // size or past the chosen type's heap, and requirements no memory type satisfies.
    tl::expected<Allocation, GpuError> allocate(const MemoryRequest& request);
    MemoryStats stats() const;

private:
    std::shared_ptr<Device> device_;
    std::uint64_t block_size_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<MemoryBlock>> blocks_;
};

struct BufferRequest {
    std::uint64_t size = 0;
    vk::BufferUsageFlags usage;
    MemoryProperties memory = memory_properties(MemoryUse::DeviceOnly);
    std::string what;
};

// A buffer with its own allocation. Movable, not copyable.
class Buffer {
public:
    // Refuses a zero size, a size past the device's maximum allocation, and
    // eShaderDeviceAddress usage on a device without buffer device addresses.
    static tl::expected<Buffer, GpuError> create(const std::shared_ptr<MemoryAllocator>& allocator,
                                                 const BufferRequest& request);
    // Shorthand: a buffer for `use` with storage, transfer-source and transfer-destination usage
    // plus `extra_usage`.
    static tl::expected<Buffer, GpuError> create(const std::shared_ptr<MemoryAllocator>& allocator,
                                                 std::uint64_t size, MemoryUse use, std::string what,
                                                 vk::BufferUsageFlags extra_usage = {});
    Buffer() = default;
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;
    ~Buffer();

    explicit operator bool() const { return buffer_ != nullptr; }
    vk::Buffer handle() const { return buffer_ ? **buffer_ : vk::Buffer{}; }
    std::uint64_t size() const { return size_; }
    vk::BufferUsageFlags usage() const { return usage_; }
    const Allocation& allocation() const { return allocation_; }
    bool host_visible() const { return allocation_.host_visible(); }
    std::span<std::byte> mapped() const { return allocation_.mapped().first(allocation_ ? size_ : 0); }
    const std::string& what() const { return what_; }
    // The buffer's device address (needs eShaderDeviceAddress usage).
    vk::DeviceAddress address() const { return address_; }

    // Host writes and reads of host-visible buffers, checked against the size; `read`
    // invalidates the range first, `write` flushes it afterwards.
    tl::expected<void, GpuError> write(std::uint64_t offset, std::span<const std::byte> bytes) const;
    tl::expected<void, GpuError> read(std::uint64_t offset, std::span<std::byte> bytes) const;
    template <class T>
    tl::expected<void, GpuError> write_items(std::uint64_t offset, std::span<const T> items) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return write(offset, std::as_bytes(items));
    }
    template <class T>
    tl::expected<std::vector<T>, GpuError> read_items(std::uint64_t offset, std::size_t count) const {
        static_assert(std::is_trivially_copyable_v<T>);
        std::vector<T> out(count);
        auto r = read(offset, std::as_writable_bytes(std::span<T>(out)));
        if (!r) return tl::unexpected(r.error());
        return out;
    }

private:
    std::shared_ptr<Device> device_;  // outlives the buffer and its memory
    Allocation allocation_;
    std::unique_ptr<vk::raii::Buffer> buffer_;  // destroyed before its memory goes back
    std::uint64_t size_ = 0;
    vk::BufferUsageFlags usage_;
    vk::DeviceAddress address_ = 0;
    std::string what_;
};

}  // namespace tandrel::gpu
