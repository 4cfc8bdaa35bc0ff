/*
 * Places buffers in device memory by carving ranges out of larger blocks. A buffer request is
 * checked, the Vulkan buffer is created, and its requirements go to the allocator, which picks a
 * memory type and takes a range from a shared or dedicated block. The resulting Allocation shares
 * ownership of the block and returns its range when destroyed. Host-visible blocks stay mapped for
 * life, so reads and writes are plain copies with an invalidate before or a flush after. The
 * allocator's mutex is taken before a block's, never the other way round.
 */
#include "gpu-context/memory.hpp"

#include <bit>
#include <map>

#include <fmt/format.h>

#include "vk_call.hpp"

namespace tandrel::gpu {

using MP = vk::MemoryPropertyFlagBits;

// The three values are what a type must have, should have and should rather not have. DeviceOnly
// requires nothing, so it also works where all memory is host-visible; Readback prefers cached
// memory because host reads from uncached memory are slow.
MemoryProperties memory_properties(MemoryUse use) {
    switch (use) {
        case MemoryUse::DeviceOnly: return {{}, MP::eDeviceLocal, MP::eHostVisible};
        case MemoryUse::Upload: return {MP::eHostVisible, MP::eHostCoherent, MP::eHostCached};
        case MemoryUse::Readback: return {MP::eHostVisible, MP::eHostCached, {}};
        case MemoryUse::Shared: return {MP::eHostVisible, MP::eDeviceLocal, {}};
    }
    return {};
}

static int bit_count(vk::MemoryPropertyFlags f) {
    return std::popcount(static_cast<VkMemoryPropertyFlags>(f));
}

// Filters by type_bits and the required flags, then ranks: fewer avoided flags win, and preferred
// flags just break ties. For Upload, a type that is only host-visible (avoided 0, preferred 0)
// beats one that is also coherent and cached (1, 1). Equal scores keep the lower index; no match
// gives nullopt.
std::optional<std::uint32_t> choose_memory_type(std::span<const vk::MemoryType> types, std::uint32_t type_bits,
                                                const MemoryProperties& properties) {
    std::optional<std::uint32_t> best;
    int best_avoided = 0, best_preferred = 0;
    // type_bits has 32 bits, and shifting 1u by 32 or more is undefined.
    for (std::uint32_t i = 0; i < types.size() && i < 32; ++i) {
        if (!(type_bits & (1u << i))) continue;
        auto flags = types[i].propertyFlags;
        if ((flags & properties.required) != properties.required) continue;
        int avoided = bit_count(flags & properties.avoided);
        int preferred = bit_count(flags & properties.preferred);
        if (!best || avoided < best_avoided || (avoided == best_avoided && preferred > best_preferred)) {
            best = i;
            best_avoided = avoided;
            best_preferred = preferred;
        }
    }
    return best;
}

// One device memory object, sub-allocated first-fit (or held whole by one dedicated allocation).
struct MemoryBlock {
    // Declared before memory, so the device outlives it: members are destroyed in reverse order.
    std::shared_ptr<Device> device;
    vk::raii::DeviceMemory memory;
    std::uint64_t size;
    std::uint32_t type_index;
    vk::MemoryPropertyFlags properties;
    std::byte* mapped = nullptr;
    bool dedicated = false;
    // Guards free and in_use.
    std::mutex mutex;
    std::map<std::uint64_t, std::uint64_t> free;  // offset -> size, merged
    std::uint64_t in_use = 0;

    MemoryBlock(std::shared_ptr<Device> d, vk::raii::DeviceMemory m, std::uint64_t s, std::uint32_t t,
                vk::MemoryPropertyFlags p)
        : device(std::move(d)), memory(std::move(m)), size(s), type_index(t), properties(p) {
        free.emplace(0, size);
    }

    // First fit by offset; alignment must not be zero. With 90 bytes free at 10, a request for 32
    // aligned to 16 starts at 16 and leaves 6 bytes free at 10 and 52 at 48. The padding stays
    // free and is not counted in in_use. nullopt means that no range is large enough.
    std::optional<std::uint64_t> take(std::uint64_t want, std::uint64_t alignment) {
        std::lock_guard lock(mutex);
        for (auto it = free.begin(); it != free.end(); ++it) {
            std::uint64_t start = (it->first + alignment - 1) / alignment * alignment;
            std::uint64_t end = it->first + it->second;
            if (start + want > end) continue;
            std::uint64_t old_start = it->first;
            free.erase(it);
            if (start > old_start) free.emplace(old_start, start - old_start);
            if (start + want < end) free.emplace(start + want, end - start - want);
            in_use += want;
            return start;
        }
        return std::nullopt;
    }

    // offset and length must be those of an earlier take. With 16 bytes free at 0 and at 48,
    // returning 32 at 16 first absorbs the range at 48, making 48 bytes at 16, and then joins the
    // one at 0 into 64 bytes. Without merging, large requests would fail among small neighbouring
    // pieces.
    void give_back(std::uint64_t offset, std::uint64_t length) {
        std::lock_guard lock(mutex);
        in_use -= length;
        auto [it, inserted] = free.emplace(offset, length);
        ensure(inserted, "memory returned twice");
        // merge with the following and the preceding free range
        auto next = std::next(it);
        if (next != free.end() && it->first + it->second == next->first) {
            it->second += next->second;
            free.erase(next);
        }
        if (it != free.begin()) {
            auto prev = std::prev(it);
            if (prev->first + prev->second == it->first) {
                prev->second += it->second;
                free.erase(it);
            }
        }
    }
};

// Moving empties the source's block_, so its destructor returns nothing and the range goes back
// once.
Allocation::Allocation(Allocation&& o) noexcept
    : block_(std::move(o.block_)), offset_(std::exchange(o.offset_, 0)), size_(std::exchange(o.size_, 0)) {}
Allocation& Allocation::operator=(Allocation&& o) noexcept {
    if (this != &o) {
        if (block_) block_->give_back(offset_, size_);
        block_ = std::move(o.block_);
        offset_ = std::exchange(o.offset_, 0);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}
// A dedicated block has no other owner, so its memory is freed here; a shared block stays with the
// allocator for reuse while that lives.
Allocation::~Allocation() {
    if (block_) block_->give_back(offset_, size_);
}

vk::DeviceMemory Allocation::memory() const { return block_ ? *block_->memory : vk::DeviceMemory{}; }
std::uint32_t Allocation::type_index() const { return block_ ? block_->type_index : 0; }
vk::MemoryPropertyFlags Allocation::properties() const { return block_ ? block_->properties : vk::MemoryPropertyFlags{}; }
bool Allocation::host_visible() const { return static_cast<bool>(properties() & MP::eHostVisible); }
bool Allocation::host_coherent() const { return static_cast<bool>(properties() & MP::eHostCoherent); }
// Covers this allocation's slice of the block, which can be longer than requested after rounding
// to atoms; empty for memory that is not mapped.
std::span<std::byte> Allocation::mapped() const {
    if (!block_ || !block_->mapped) return {};
    return {block_->mapped + offset_, static_cast<std::size_t>(size_)};
}

// The block range covering [offset, offset + size) of the allocation, widened to whole atoms.
static vk::MappedMemoryRange atom_range(const MemoryBlock& block, std::uint64_t base, std::uint64_t alloc_size,
                                        std::uint64_t offset, std::uint64_t size) {
    // Vulkan wants the range's offset, and its size unless it runs to the end of the memory, in
    // multiples of the atom. For base 256, length 256, offset 10, size 100 and atom 64, 266 goes
    // down to 256 and 366 up to 384, a range of 128 bytes.
    std::uint64_t atom = block.device->info().non_coherent_atom_size;
    std::uint64_t start = base + std::min(offset, alloc_size);
    std::uint64_t end = size == VK_WHOLE_SIZE ? base + alloc_size : base + std::min(alloc_size, offset + size);
    start = start / atom * atom;
    end = (end + atom - 1) / atom * atom;
    vk::MappedMemoryRange range{};
    range.memory = *block.memory;
    range.offset = start;
    // A block's end need not fall on an atom boundary, so rounding up could point past it;
    // VK_WHOLE_SIZE says "to the end" instead.
    range.size = end >= block.size ? VK_WHOLE_SIZE : end - start;
    return range;
}

// Makes device writes visible to host reads, so it goes before the copy. Coherent memory needs no
// call, and an empty allocation or memory the host cannot see has nothing to do; these cases
// succeed.
tl::expected<void, GpuError> Allocation::invalidate(std::uint64_t offset, std::uint64_t size) const {
    if (!block_ || !host_visible() || host_coherent()) return {};
    auto range = atom_range(*block_, offset_, size_, offset, size);
    VkMappedMemoryRange raw = range;
    VkResult r = block_->device->vk().getDispatcher()->vkInvalidateMappedMemoryRanges(block_->device->handle(), 1, &raw);
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    return {};
}

// The counterpart for host writes, to be called after the copy.
tl::expected<void, GpuError> Allocation::flush(std::uint64_t offset, std::uint64_t size) const {
    if (!block_ || !host_visible() || host_coherent()) return {};
    auto range = atom_range(*block_, offset_, size_, offset, size);
    VkMappedMemoryRange raw = range;
    VkResult r = block_->device->vk().getDispatcher()->vkFlushMappedMemoryRanges(block_->device->handle(), 1, &raw);
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    return {};
}

MemoryAllocator::MemoryAllocator(std::shared_ptr<Device> device, std::uint64_t block_size)
    : device_(std::move(device)), block_size_(block_size) {}
MemoryAllocator::~MemoryAllocator() = default;

static tl::expected<std::shared_ptr<MemoryBlock>, GpuError> new_block(const std::shared_ptr<Device>& device,
                                                                      std::uint64_t size, std::uint32_t type) {
    vk::MemoryAllocateInfo info{};
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    vk::MemoryAllocateFlagsInfo flags{};
    // Set on every block when the device has the feature, since a shared block may later hold a
    // buffer whose address is taken, and the flag cannot be added afterwards.
    if (device->buffer_device_address()) {
        flags.flags = vk::MemoryAllocateFlagBits::eDeviceAddress;
        info.pNext = &flags;
    }
    auto memory = vk_call([&] { return vk::raii::DeviceMemory(device->vk(), info); });
    if (!memory) return tl::unexpected(GpuError::vulkan(memory.error()));
    auto props = device->info().memory_types.at(type).propertyFlags;
    auto block = std::make_shared<MemoryBlock>(device, std::move(*memory), size, type, props);
    if (props & MP::eHostVisible) {
        void* p = nullptr;
        // A memory object can be mapped just once at a time, so the whole block is mapped here and
        // its allocations share that mapping. On failure the block's destruction frees the memory.
        VkResult r = device->vk().getDispatcher()->vkMapMemory(device->handle(), *block->memory, 0, VK_WHOLE_SIZE, 0, &p);
        if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
        block->mapped = static_cast<std::byte*>(p);
    }
    return block;
}

tl::expected<Allocation, GpuError> MemoryAllocator::allocate(const MemoryRequest& request) {
    const auto& info = device_->info();
    const auto& req = request.requirements;
    const std::string what = request.what.empty() ? std::string("info") : request.what;
    if (req.size == 0)
        return tl::unexpected(GpuError::invalid(what + ".allocation_size", "is zero",
                                                {"VUID-VkMemoryAllocateInfo-allocationSize-07899"}));
    if (info.max_memory_allocation_size && req.size > *info.max_memory_allocation_size)
        return tl::unexpected(GpuError::invalid(
            what + ".allocation_size",
            fmt::format("is {} bytes, more than the device's max_memory_allocation_size ({} bytes)", req.size,
                        *info.max_memory_allocation_size)));
    auto type = choose_memory_type(info.memory_types, req.memoryTypeBits, request.properties);
    if (!type)
        return tl::unexpected(GpuError::invalid(
            what + ".memory_type_bits",
            fmt::format("no allowed memory type (bits {:#x}) has the required properties {}", req.memoryTypeBits,
                        vk::to_string(request.properties.required))));
    std::uint32_t heap = info.memory_types[*type].heapIndex;
    if (heap < info.heaps.size() && req.size > info.heaps[heap].size)
        return tl::unexpected(GpuError::invalid(
            what + ".allocation_size",
            fmt::format("is {} bytes, more than memory heap {} holds ({} bytes)", req.size, heap, info.heaps[heap].size),
            {"VUID-vkAllocateMemory-pAllocateInfo-01713"}));

    auto props = info.memory_types[*type].propertyFlags;
    std::uint64_t alignment = std::max<std::uint64_t>(1, req.alignment);
    std::uint64_t size = req.size;
    if ((props & MP::eHostVisible) && !(props & MP::eHostCoherent)) {
        // Whole atoms, so invalidating one allocation never touches a neighbour's bytes.
        std::uint64_t atom = info.non_coherent_atom_size;
        alignment = std::max(alignment, atom);
        size = (size + atom - 1) / atom * atom;
    }
    // A block larger than the device's limit or its heap could not be allocated.
    std::uint64_t block_size = block_size_;
    if (info.max_memory_allocation_size) block_size = std::min(block_size, *info.max_memory_allocation_size);
    if (heap < info.heaps.size()) block_size = std::min(block_size, info.heaps[heap].size);

    Allocation out;
    // Large requests get a block of their own, as they could waste much of a shared one. With 64
    // MiB blocks, 40 MiB goes here and 32 MiB does not. What remains below is at most half a block
    // and so fits an empty one, as the last ensure expects.
    if (size > block_size / 2) {
        auto block = new_block(device_, size, *type);
        if (!block) return tl::unexpected(block.error());
        (*block)->dedicated = true;
        // Alignment 1 is enough, because the empty block hands out offset 0.
        auto offset = (*block)->take(size, 1);
        ensure(offset.has_value(), "a dedicated block cannot hold its allocation");
        out.block_ = std::move(*block);
        out.offset_ = *offset;
        out.size_ = size;
        return out;
    }
    // Held while a new block is created as well, so two threads that find no room do not each add
    // one.
    std::lock_guard lock(mutex_);
    for (const auto& block : blocks_) {
        if (block->type_index != *type) continue;
        if (auto offset = block->take(size, alignment)) {
            out.block_ = block;
            out.offset_ = *offset;
            out.size_ = size;
            return out;
        }
    }
    auto block = new_block(device_, block_size, *type);
    if (!block) return tl::unexpected(block.error());
    blocks_.push_back(*block);
    auto offset = (*block)->take(size, alignment);
    ensure(offset.has_value(), "a new block cannot hold its allocation");
    out.block_ = std::move(*block);
    out.offset_ = *offset;
    out.size_ = size;
    return out;
}

// Counts shared blocks only, as dedicated ones are not in blocks_. One 64 MiB block with 3 MiB
// taken gives blocks 1, reserved 64 MiB and in_use 3 MiB.
MemoryStats MemoryAllocator::stats() const {
    std::lock_guard lock(mutex_);
    MemoryStats s;
    for (const auto& b : blocks_) {
        std::lock_guard block_lock(b->mutex);
        s.blocks++;
        s.reserved += b->size;
        s.in_use += b->in_use;
    }
    return s;
}

// --- buffers

Buffer::~Buffer() = default;

// The steps depend on each other: requirements come from the created buffer, memory from the
// requirements, and the address from the bound buffer. A failure returns early and the locals
// release what was made so far.
tl::expected<Buffer, GpuError> Buffer::create(const std::shared_ptr<MemoryAllocator>& allocator,
                                              const BufferRequest& request) {
    const auto& device = allocator->device();
    const auto& info = device->info();
    const std::string what = request.what.empty() ? std::string("info") : request.what;
    if (request.size == 0)
        return tl::unexpected(GpuError::invalid(what + ".size", "is zero", {"VUID-VkBufferCreateInfo-size-00912"}));
    if (info.max_memory_allocation_size && request.size > *info.max_memory_allocation_size)
        return tl::unexpected(GpuError::invalid(
            what + ".size",
            fmt::format("is {} bytes, more than the device's max_memory_allocation_size ({} bytes)", request.size,
                        *info.max_memory_allocation_size)));
    bool wants_address = static_cast<bool>(request.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (wants_address && !device->buffer_device_address())
        return tl::unexpected(GpuError::invalid(what + ".usage",
                                                "asks for a device address on a device without buffer device addresses",
                                                {"VUID-VkBufferCreateInfo-usage-parameter"}));
    bool as_usage = static_cast<bool>(request.usage & (vk::BufferUsageFlagBits::eAccelerationStructureStorageKHR |
                                                       vk::BufferUsageFlagBits::eAccelerationStructureBuildInputReadOnlyKHR));
    if (as_usage && !device->ray_query())
        return tl::unexpected(GpuError::invalid(what + ".usage",
                                                "asks for acceleration-structure use on a device without ray query",
                                                {"VUID-VkBufferCreateInfo-usage-parameter"}));

    vk::BufferCreateInfo create{};
    create.size = request.size;
    create.usage = request.usage;
    create.sharingMode = vk::SharingMode::eExclusive;
    auto buffer = vk_call([&] { return vk::raii::Buffer(device->vk(), create); });
    if (!buffer) return tl::unexpected(GpuError::vulkan(buffer.error()));

    MemoryRequest mem;
    mem.requirements = buffer->getMemoryRequirements();
    mem.properties = request.memory;
    mem.what = what;
    auto allocation = allocator->allocate(mem);
    if (!allocation) return tl::unexpected(allocation.error());
    auto bound = gpu_call([&] { buffer->bindMemory(allocation->memory(), allocation->offset()); });
    if (!bound) return tl::unexpected(bound.error());

    Buffer out;
    out.device_ = device;
    out.buffer_ = std::make_unique<vk::raii::Buffer>(std::move(*buffer));
    out.allocation_ = std::move(*allocation);
    out.size_ = request.size;
    out.usage_ = request.usage;
    out.what_ = what;
    if (wants_address) {
        vk::BufferDeviceAddressInfo a{};
        a.buffer = **out.buffer_;
        // Vulkan gives an address only for a buffer with memory bound, hence after bindMemory.
        out.address_ = device->vk().getBufferAddress(a);
    }
    return out;
}

// The storage and transfer usages let a buffer made this way be bound to shaders, filled and
// copied in both directions.
tl::expected<Buffer, GpuError> Buffer::create(const std::shared_ptr<MemoryAllocator>& allocator, std::uint64_t size,
                                              MemoryUse use, std::string what, vk::BufferUsageFlags extra_usage) {
    BufferRequest r;
    r.size = size;
    r.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
              vk::BufferUsageFlagBits::eTransferDst | extra_usage;
    r.memory = memory_properties(use);
    r.what = std::move(what);
    return create(allocator, r);
}

static tl::expected<void, GpuError> check_host_range(const Buffer& b, std::uint64_t offset, std::uint64_t size,
                                                     const char* op) {
    if (!b.host_visible())
        return tl::unexpected(GpuError::invalid(b.what(), fmt::format("is not host-visible, so the host cannot {} it", op),
                                                {"VUID-vkMapMemory-memory-00682"}));
    // Subtracting avoids an overflow of offset + size, and the first test keeps the subtraction
    // from wrapping. In 100 bytes, 20 at offset 90 fail as 20 > 10, while 0 at offset 100 pass.
    if (offset > b.size() || size > b.size() - offset)
        return tl::unexpected(GpuError::invalid(
            b.what(), fmt::format("{} of {} bytes at offset {} is past its {} bytes", op, size, offset, b.size())));
    return {};
}

tl::expected<void, GpuError> Buffer::write(std::uint64_t offset, std::span<const std::byte> bytes) const {
    if (auto ok = check_host_range(*this, offset, bytes.size(), "write"); !ok) return ok;
    // memcpy must not get a null pointer even for zero bytes, and an empty span may hold one.
    if (!bytes.empty()) std::memcpy(mapped().data() + offset, bytes.data(), bytes.size());
    return allocation_.flush(offset, bytes.size());
}

tl::expected<void, GpuError> Buffer::read(std::uint64_t offset, std::span<std::byte> bytes) const {
    if (auto ok = check_host_range(*this, offset, bytes.size(), "read"); !ok) return ok;
    // Has to come before the copy, or the host could read stale cached bytes. It does not wait for
    // the device.
    if (auto inv = allocation_.invalidate(offset, bytes.size()); !inv) return inv;
    if (!bytes.empty()) std::memcpy(bytes.data(), mapped().data() + offset, bytes.size());
    return {};
}

}  // namespace tandrel::gpu
