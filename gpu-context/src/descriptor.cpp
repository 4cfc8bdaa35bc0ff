/*
 * Builds descriptor set layouts, hands out sets from pools that grow on demand, and writes buffers
 * and acceleration structures into those sets. Requests are checked against the layout and the
 * device limits before Vulkan sees them, and a refusal names the field and the Vulkan rule it
 * breaks. The allocator groups pools by how many descriptors of each type a layout needs, so
 * different layouts can share a pool. A set holds shares of its pool and layout and returns itself
 * to the pool when destroyed or overwritten. The allocator's mutex is taken before a pool's mutex,
 * while returning a set takes the pool's alone.
 */
#include "gpu-context/descriptor.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "gpu-context/acceleration.hpp"
#include "gpu-context/memory.hpp"
#include "vk_call.hpp"

namespace tandrel::gpu {

// Accepts the bindings in any order and with gaps. The Vulkan layout is created first, and the
// layout object then keeps its own sorted copy of the list for later checks.
tl::expected<std::shared_ptr<DescriptorSetLayout>, GpuError> DescriptorSetLayout::create(std::shared_ptr<Device> device,
                                                                                        std::vector<Binding> bindings) {
    std::set<std::uint32_t> seen;
    std::vector<vk::DescriptorSetLayoutBinding> raw;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const auto& b = bindings[i];
        // insert() reports false for a number already present. For bindings 0, 2, 0 the third
        // entry is refused as info.bindings[2].binding.
        if (!seen.insert(b.binding).second)
            return tl::unexpected(GpuError::invalid(fmt::format("info.bindings[{}].binding", i),
                                                    fmt::format("repeats binding {}", b.binding),
                                                    {"VUID-VkDescriptorSetLayoutCreateInfo-binding-00279"}));
        if (b.type == vk::DescriptorType::eAccelerationStructureKHR && !device->ray_query())
            return tl::unexpected(GpuError::invalid(fmt::format("info.bindings[{}].descriptor_type", i),
                                                    "is an acceleration structure on a device without ray query",
                                                    {"VUID-VkDescriptorSetLayoutBinding-descriptorType-parameter"}));
        vk::DescriptorSetLayoutBinding r{};
        r.binding = b.binding;
        r.descriptorType = b.type;
        r.descriptorCount = b.count;
        // Descriptors are visible to compute shaders alone; another stage could not use these
        // layouts.
        r.stageFlags = vk::ShaderStageFlagBits::eCompute;
        raw.push_back(r);
    }
    vk::DescriptorSetLayoutCreateInfo info{};
    info.bindingCount = static_cast<std::uint32_t>(raw.size());
    info.pBindings = raw.data();
    auto layout = vk_call([&] { return vk::raii::DescriptorSetLayout(device->vk(), info); });
    if (!layout) return tl::unexpected(GpuError::vulkan(layout.error()));
    // Sorting is independent of the Vulkan layout, which was made from the separate `raw` list. It
    // puts the stored bindings in ascending order, whatever order the caller used.
    std::sort(bindings.begin(), bindings.end(), [](const Binding& a, const Binding& b) { return a.binding < b.binding; });
    return std::make_shared<DescriptorSetLayout>(std::move(device), std::move(*layout), std::move(bindings));
}

// Numbers the bindings from 0 without gaps, which is the numbering write_buffers relies on: a
// count of 3 gives bindings 0, 1 and 2. A count of 0 gives a layout without bindings.
tl::expected<std::shared_ptr<DescriptorSetLayout>, GpuError> DescriptorSetLayout::storage_buffers(
    std::shared_ptr<Device> device, std::uint32_t count) {
    std::vector<Binding> b;
    for (std::uint32_t i = 0; i < count; ++i) b.push_back({i, vk::DescriptorType::eStorageBuffer, 1});
    return create(std::move(device), std::move(b));
}

// The pointer leads into the layout's own list, so it must not be used after the layout is gone.
// Null means the binding does not exist, and the write methods turn that into an error.
const Binding* DescriptorSetLayout::find(std::uint32_t binding) const {
    for (const auto& b : bindings_)
        if (b.binding == binding) return &b;
    return nullptr;
}

// One pool serving layouts with the same descriptor counts; `set_count` sets, freed one by one.
struct DescriptorPool {
    // Declared ahead of `pool`, so on destruction the Vulkan pool goes first, while its device is
    // still held.
    std::shared_ptr<Device> device;
    vk::raii::DescriptorPool pool;
    std::mutex mutex;  // allocation and freeing need the pool to themselves
    // Equals the maxSets the Vulkan pool was created with.
    std::uint32_t capacity;
    // Sets currently handed out, between 0 and `capacity`. It is read and changed under `mutex`.
    std::uint32_t used = 0;

    DescriptorPool(std::shared_ptr<Device> d, vk::raii::DescriptorPool p, std::uint32_t c)
        : device(std::move(d)), pool(std::move(p)), capacity(c) {}

    // The set must come from this pool, be returned once, and no longer be in use by submitted
    // work. A second return would free it twice and drive `used` below the true count.
    void give_back(vk::DescriptorSet set) {
        std::lock_guard lock(mutex);
        VkDescriptorSet raw = set;
        device->vk().getDispatcher()->vkFreeDescriptorSets(device->handle(), *pool, 1, &raw);
        // Lowering the count makes this pool eligible again in allocate(), so a freed place is
        // reused before a new pool is added.
        used--;
    }
};

// Moving the shared pointer leaves the source's pool_ null. That marks it as empty, so its
// destructor returns nothing and the set is freed just once.
DescriptorSet::DescriptorSet(DescriptorSet&& o) noexcept
    : pool_(std::move(o.pool_)), layout_(std::move(o.layout_)), set_(std::exchange(o.set_, {})) {}
DescriptorSet& DescriptorSet::operator=(DescriptorSet&& o) noexcept {
    // Without this test a self-assignment would free the set and then keep the dead handle.
    if (this != &o) {
        // The set held so far goes back first, while pool_ still names the pool it came from.
        if (pool_) pool_->give_back(set_);
        pool_ = std::move(o.pool_);
        layout_ = std::move(o.layout_);
        set_ = std::exchange(o.set_, {});
    }
    return *this;
}
// An empty or moved-from set has no pool and skips the return. For others, the share in pool_
// keeps the pool alive until the set is back, even if the allocator is already gone.
DescriptorSet::~DescriptorSet() {
    if (pool_) pool_->give_back(set_);
}

static bool is_storage(vk::DescriptorType t) {
    return t == vk::DescriptorType::eStorageBuffer || t == vk::DescriptorType::eStorageBufferDynamic;
}
static bool is_uniform(vk::DescriptorType t) {
    return t == vk::DescriptorType::eUniformBuffer || t == vk::DescriptorType::eUniformBufferDynamic;
}

// Checks run from the binding, to the array element, to the byte range, to the limits of the
// descriptor type, and the first failure returns with the set untouched. The set stores a handle
// and no share of the buffer, so the caller must keep the buffer alive for as long as the set is
// used.
tl::expected<void, GpuError> DescriptorSet::write_buffer(std::uint32_t binding, const Buffer& buffer,
                                                         std::uint64_t offset, std::uint64_t range,
                                                         std::uint32_t element) {
    ensure(pool_ != nullptr, "writing an empty descriptor set");
    const auto& info = pool_->device->info();
    const Binding* b = layout_->find(binding);
    if (!b)
        return tl::unexpected(GpuError::invalid("info.dst_binding", fmt::format("{} is not in the set's layout", binding),
                                                {"VUID-VkWriteDescriptorSet-dstBinding-00315"}));
    if (!is_storage(b->type) && !is_uniform(b->type))
        return tl::unexpected(GpuError::invalid("info.descriptor_type",
                                                fmt::format("binding {} does not hold buffers", binding),
                                                {"VUID-VkWriteDescriptorSet-descriptorType-00319"}));
    // Elements count from 0, so a binding of 4 descriptors takes 0 to 3.
    if (element >= b->count)
        return tl::unexpected(GpuError::invalid("info.dst_array_element",
                                                fmt::format("{} is past binding {}'s {} descriptors", element, binding, b->count),
                                                {"VUID-VkWriteDescriptorSet-dstArrayElement-00321"}));
    // This has to come before the range check: it guarantees that `size - offset` below cannot
    // wrap. It also refuses every offset into a buffer of size 0.
    if (offset >= buffer.size())
        return tl::unexpected(GpuError::invalid("info.buffer_info[0].offset",
                                                fmt::format("{} is not inside {}'s {} bytes", offset, buffer.what(), buffer.size()),
                                                {"VUID-VkDescriptorBufferInfo-offset-00340"}));
    // VK_WHOLE_SIZE stands for the rest of the buffer: 256 bytes at offset 64 give 192. The device
    // limits below are compared with this real length, not with the marker value.
    std::uint64_t effective = range == VK_WHOLE_SIZE ? buffer.size() - offset : range;
    // Comparing with the remainder avoids computing `offset + range`, which could overflow. With
    // 256 bytes and offset 64, a range of 192 fits and 193 is refused.
    if (range != VK_WHOLE_SIZE && (range == 0 || range > buffer.size() - offset))
        return tl::unexpected(GpuError::invalid(
            "info.buffer_info[0].range",
            fmt::format("{} bytes at offset {} do not fit in {}'s {} bytes", range, offset, buffer.what(), buffer.size()),
            {range == 0 ? "VUID-VkDescriptorBufferInfo-range-00341" : "VUID-VkDescriptorBufferInfo-range-00342"}));
    if (is_storage(b->type)) {
        if (effective > info.max_storage_buffer_range)
            return tl::unexpected(GpuError::invalid(
                "info.buffer_info[0].range",
                fmt::format("is {} bytes, more than max_storage_buffer_range ({} bytes)", effective, info.max_storage_buffer_range),
                {"VUID-VkWriteDescriptorSet-descriptorType-00333"}));
        // The alignment is at least 1, because read_info raises a reported 0, so the remainder is
        // well defined. With an alignment of 64, offset 128 passes and offset 96 leaves 32 and is
        // refused.
        if (offset % info.min_storage_buffer_offset_alignment != 0)
            return tl::unexpected(GpuError::invalid(
                "info.buffer_info[0].offset",
                fmt::format("{} is not a multiple of min_storage_buffer_offset_alignment ({})", offset,
                            info.min_storage_buffer_offset_alignment),
                {"VUID-VkWriteDescriptorSet-descriptorType-00328"}));
        if (!(buffer.usage() & vk::BufferUsageFlagBits::eStorageBuffer))
            return tl::unexpected(GpuError::invalid("info.buffer_info[0].buffer",
                                                    fmt::format("{} lacks storage-buffer usage", buffer.what()),
                                                    {"VUID-VkWriteDescriptorSet-descriptorType-00331"}));
    } else {
        // What reaches this branch is a uniform type, since types that are neither storage nor
        // uniform were refused above. Uniform buffers have limits of their own, separate from the
        // storage ones.
        if (effective > info.max_uniform_buffer_range)
            return tl::unexpected(GpuError::invalid(
                "info.buffer_info[0].range",
                fmt::format("is {} bytes, more than max_uniform_buffer_range ({} bytes)", effective, info.max_uniform_buffer_range),
                {"VUID-VkWriteDescriptorSet-descriptorType-00332"}));
        if (offset % info.min_uniform_buffer_offset_alignment != 0)
            return tl::unexpected(GpuError::invalid(
                "info.buffer_info[0].offset",
                fmt::format("{} is not a multiple of min_uniform_buffer_offset_alignment ({})", offset,
                            info.min_uniform_buffer_offset_alignment),
                {"VUID-VkWriteDescriptorSet-descriptorType-00327"}));
        if (!(buffer.usage() & vk::BufferUsageFlagBits::eUniformBuffer))
            return tl::unexpected(GpuError::invalid("info.buffer_info[0].buffer",
                                                    fmt::format("{} lacks uniform-buffer usage", buffer.what()),
                                                    {"VUID-VkWriteDescriptorSet-descriptorType-00330"}));
    }
    vk::DescriptorBufferInfo bi{};
    bi.buffer = buffer.handle();
    bi.offset = offset;
    // The caller's range is passed on unchanged, so VK_WHOLE_SIZE reaches Vulkan as such and not
    // as the computed length.
    bi.range = range;
    vk::WriteDescriptorSet w{};
    w.dstSet = set_;
    w.dstBinding = binding;
    w.dstArrayElement = element;
    w.descriptorCount = 1;
    // Taken from the layout, because Vulkan requires the type of a write to match the type of the
    // binding.
    w.descriptorType = b->type;
    w.pBufferInfo = &bi;
    // Vulkan reads `w` and `bi` during the call, so locals are enough. The set must not be in use
    // by pending work at this moment.
    pool_->device->vk().updateDescriptorSets(w, nullptr);
    return {};
}

// The position in the list is the binding number. The first failure stops the loop and earlier
// writes stay: if the second of three buffers is refused, binding 0 is written while 1 and 2 keep
// their old contents.
tl::expected<void, GpuError> DescriptorSet::write_buffers(std::initializer_list<const Buffer*> buffers) {
    std::uint32_t binding = 0;
    for (const Buffer* b : buffers) {
        ensure(b != nullptr, "a null buffer in a descriptor write");
        if (auto r = write_buffer(binding++, *b); !r) return r;
    }
    return {};
}

// Writes element 0 of the binding. A missing binding and one of another type give the same error.
// As with buffers, the set takes no share of the structure, so the caller must keep it alive.
tl::expected<void, GpuError> DescriptorSet::write_acceleration_structure(std::uint32_t binding,
                                                                         const AccelerationStructure& tlas) {
    ensure(pool_ != nullptr, "writing an empty descriptor set");
    const Binding* b = layout_->find(binding);
    if (!b || b->type != vk::DescriptorType::eAccelerationStructureKHR)
        return tl::unexpected(GpuError::invalid("info.dst_binding",
                                                fmt::format("{} is not an acceleration-structure binding of the layout", binding),
                                                {"VUID-VkWriteDescriptorSet-dstBinding-00315"}));
    // Emptiness is tested before the type is asked for. Bottom-level structures are refused,
    // because a shader starts its ray query from a top-level one.
    if (!tlas || tlas.type() != vk::AccelerationStructureTypeKHR::eTopLevel)
        return tl::unexpected(GpuError::invalid("info.acceleration_structures[0]", "is not a top-level structure",
                                                {"VUID-VkWriteDescriptorSetAccelerationStructureKHR-pAccelerationStructures-03579"}));
    vk::AccelerationStructureKHR handle = tlas.handle();
    vk::WriteDescriptorSetAccelerationStructureKHR as{};
    as.accelerationStructureCount = 1;
    as.pAccelerationStructures = &handle;
    vk::WriteDescriptorSet w{};
    // Acceleration structures have no pointer field in the write itself; the handle travels in
    // this chained structure, whose count must equal descriptorCount.
    w.pNext = &as;
    w.dstSet = set_;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = vk::DescriptorType::eAccelerationStructureKHR;
    pool_->device->vk().updateDescriptorSets(w, nullptr);
    return {};
}

// The count is raised to at least 1, since Vulkan does not allow a pool for zero sets and a
// capacity of 0 would never satisfy a request.
DescriptorSetAllocator::DescriptorSetAllocator(std::shared_ptr<Device> device, std::uint32_t set_count,
                                               bool update_after_bind)
    : device_(std::move(device)), set_count_(std::max<std::uint32_t>(1, set_count)), update_after_bind_(update_after_bind) {}
DescriptorSetAllocator::~DescriptorSetAllocator() = default;

// Uses the first pool of the matching group that has room, or adds one. The allocator's lock is
// held to the end, so two callers cannot both add a pool for the same shortage.
tl::expected<DescriptorSet, GpuError> DescriptorSetAllocator::allocate(const std::shared_ptr<DescriptorSetLayout>& layout) {
    ensure(layout != nullptr, "allocating a descriptor set without a layout");
    if (layout->device().get() != device_.get())
        return tl::unexpected(GpuError::invalid("info.set_layouts[0]", "belongs to another device",
                                                {"VUID-vkAllocateDescriptorSets-pSetLayouts-parent"}));
    // Descriptor counts of the layout by type: the pools' key and their sizes per set.
    std::map<std::uint32_t, std::uint32_t> counts;
    for (const auto& b : layout->bindings()) counts[static_cast<std::uint32_t>(b.type)] += b.count;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> key(counts.begin(), counts.end());

    std::lock_guard lock(mutex_);
    // An unknown key gets an empty list here, which adds nothing to pool_count().
    auto& pools = pools_[key];
    std::shared_ptr<DescriptorPool> pool;
    for (const auto& p : pools) {
        // Returning a set changes `used` without the allocator's lock, so reading the count needs
        // the pool's own lock.
        std::lock_guard pool_lock(p->mutex);
        if (p->used < p->capacity) {
            pool = p;
            break;
        }
    }
    if (!pool) {
        // The earlier pools are full: add one.
        std::vector<vk::DescriptorPoolSize> sizes;
        for (const auto& [type, count] : key) {
            vk::DescriptorPoolSize s{};
            s.type = static_cast<vk::DescriptorType>(type);
            // Each set from this pool uses exactly the key's counts, so sets and descriptors run
            // out together. Two storage buffers per set and 32 sets make 64 storage descriptors.
            s.descriptorCount = count * set_count_;
            sizes.push_back(s);
        }
        vk::DescriptorPoolCreateInfo info{};
        // Without this flag Vulkan forbids freeing single sets, which give_back() depends on.
        info.flags = vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet;
        info.maxSets = set_count_;
        info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
        info.pPoolSizes = sizes.data();
        auto raw = vk_call([&] { return vk::raii::DescriptorPool(device_->vk(), info); });
        if (!raw) return tl::unexpected(GpuError::vulkan(raw.error()));
        pool = std::make_shared<DescriptorPool>(device_, std::move(*raw), set_count_);
        pools.push_back(pool);
    }
    // The scan released this lock, but the room it found is still there: `used` grows only below,
    // under the allocator's lock, and in the meantime other threads can only lower it.
    std::lock_guard pool_lock(pool->mutex);
    vk::DescriptorSetLayout handle = layout->handle();
    vk::DescriptorSetAllocateInfo info{};
    info.descriptorPool = *pool->pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &handle;
    VkDescriptorSet raw_set = VK_NULL_HANDLE;
    VkDescriptorSetAllocateInfo raw_info = info;
    VkResult r = device_->vk().getDispatcher()->vkAllocateDescriptorSets(device_->handle(), &raw_info, &raw_set);
    if (r != VK_SUCCESS) return tl::unexpected(GpuError::vulkan(static_cast<vk::Result>(r)));
    // Counted after success, so a failed allocation takes no place in the pool. A pool added just
    // above stays in the list for the next request.
    pool->used++;
    DescriptorSet out;
    // From here the set is responsible for returning itself; these shares let it outlive the
    // allocator.
    out.pool_ = pool;
    out.layout_ = layout;
    out.set_ = raw_set;
    return out;
}

// Counts the pools of all groups, full ones and unused ones alike.
std::size_t DescriptorSetAllocator::pool_count() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, v] : pools_) n += v.size();
    return n;
}

}  // namespace tandrel::gpu
