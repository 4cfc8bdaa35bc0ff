/*
 * Puts the planner's host tables into GPU buffers and hands back views of them. upload compares
 * new words with the host copy in the table's slot and, when they differ, has fresh_buffer pad
 * them with gpu_form and write a new buffer; resident later returns that slot's buffer without
 * needing the values, so an upload has to come first. scratch keeps one growing device buffer per
 * slot and queues new ones in unfilled for the caller to zero. check_tables tests that the brush
 * and cull tables agree before they are indexed together.
 */
#include "tandrel-geometry/brush_tables.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <mornet/invariant.hpp>
#include <mornet/numeric.hpp>

namespace tandrel::score_gpu {

namespace {

bool floating(Element kind) { return kind != Element::word; }

// Sizes are compared first because std::equal below reads as many words from slot.host as values
// holds. Of the kind, only word against floating is compared, so a slot has to stay with one kind.
bool same_values(const ResidentTable& slot, Element kind, std::span<const std::uint32_t> values) {
    if (!slot.buffer || slot.host.size() != values.size() || slot.floating != floating(kind)) return false;
    if (!floating(kind)) return std::equal(values.begin(), values.end(), slot.host.begin());
    // Compares as floats, not as bits: 0.0 and -0.0 count as the same, while a NaN never equals
    // itself and makes its table upload again.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(std::bit_cast<float>(values[i]) == std::bit_cast<float>(slot.host[i]))) return false;
    return true;
}

// The message is formatted after a mismatch is known, so the passing case costs one comparison.
void ensure_equal(std::uint64_t a, std::uint64_t b, const char* message) {
    if (a != b) mornet::ensure(false, fmt::format("{} ({} and {})", message, a, b).c_str());
}

}  // namespace

std::string_view table_name(Table t) {
    // The enumerator's value indexes this list directly, so the names must stand in the order of
    // Table.
    static constexpr std::string_view names[] = {
        "bounds", "planes", "sides", "side_starts", "points", "point_starts", "inward", "side_points",
        "side_point_starts", "brush_detail", "brush_solid", "inward_starts", "world_box", "world_bounds",
        "extents", "plane_basis",
    };
    return names[static_cast<std::size_t>(t)];
}

// Builds two unit vectors that span the plane, for a unit normal. For (0, 0, 1) the helper axis is
// x, right comes out as (0, 1, 0) and up as (-1, 0, 0).
Basis plane_basis(Vec3 n) {
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vec3 axis;
    // Picks the axis along which n is smallest, which keeps the cross product well away from zero.
    // Ties go to x first, then to y.
    if (ax <= ay && ax <= az) axis = {1, 0, 0};
    else if (az < ay) axis = {0, 0, 1};
    else axis = {0, 1, 0};
    Vec3 right = cross(n, axis);
    const float inverse = 1.0f / std::sqrt(dot(right, right));
    // A zero or NaN normal ends here and yields the default Basis.
    if (!(std::isfinite(inverse) && inverse > 0.0f)) return Basis{};
    right = right * inverse;
    const Vec3 up = cross(n, right);
    return {right.x, right.y, right.z, up.x, up.y, up.z};
}

void check_tables(const BrushGroup& b, const CullBatch& c) {
    // Without side points there is nothing for the kernels to resolve, so none of the checks below
    // run.
    if (b.side_points.empty()) return;
    // In these start tables run i spans starts[i] to starts[i + 1], hence one entry more than
    // there are runs.
    ensure_equal(b.side_point_starts.size(), b.sides.size() + 1,
                 "faces are addressed by position in `sides`, so the two CSRs must close together");
    ensure_equal(b.side_starts.size(), b.bounds.size() + 1, "one side run per brush, closed");
    ensure_equal(c.point_starts.size(), b.side_starts.size(), "one corner run per brush, closed");
    ensure_equal(b.corners.size(), c.points.size(),
                 "the kernels resolve `side_points` against the cull batch's corners, so the two corner tables "
                 "have to be the same table");
    // Finds the first entry that differs, for the message. When one table is a prefix of the
    // other, that is the length of the shorter one.
    if (b.corner_starts != c.point_starts) {
        std::size_t i = 0;
        while (i < b.corner_starts.size() && i < c.point_starts.size() && b.corner_starts[i] == c.point_starts[i]) ++i;
        mornet::ensure(false, fmt::format("the kernels resolve `side_points` against the cull batch's CSR, so the two "
                                          "corner CSRs have to agree brush for brush (entry {})",
                                          i).c_str());
    }
    // Rising starts and a last start equal to the table length keep the runs inside the table: {0,
    // 4, 8} over eight entries gives two runs of four.
    for (std::size_t i = 0; i + 1 < b.side_point_starts.size() && i < b.sides.size(); ++i)
        if (b.side_point_starts[i] > b.side_point_starts[i + 1])
            mornet::ensure(false, fmt::format("face run {} runs backwards", i).c_str());
    ensure_equal(b.side_point_starts.back(), b.side_points.size(),
                 "the face CSR must close at the length of the table it indexes");
}

// Widens rows of three words to four with a zero: a box of 6 words becomes 8 and a point of 3
// becomes 4, while other kinds pass unchanged. An incomplete group at the end is dropped.
std::vector<std::uint32_t> gpu_form(Element kind, std::span<const std::uint32_t> values) {
    const std::uint32_t zero = 0;
    std::vector<std::uint32_t> out;
    if (kind == Element::box6) {
        out.reserve(values.size() / 6 * 8);
        for (std::size_t i = 0; i + 6 <= values.size(); i += 6) {
            out.insert(out.end(), {values[i], values[i + 1], values[i + 2], zero});
            out.insert(out.end(), {values[i + 3], values[i + 4], values[i + 5], zero});
        }
    } else if (kind == Element::point3) {
        out.reserve(values.size() / 3 * 4);
        for (std::size_t i = 0; i + 3 <= values.size(); i += 3)
            out.insert(out.end(), {values[i], values[i + 1], values[i + 2], zero});
    } else {
        out.assign(values.begin(), values.end());
    }
    return out;
}

Scored<BufferView> fresh_buffer(Element kind, std::span<const std::uint32_t> values, const gpu::GpuContext& context,
                                std::string_view what) {
    std::vector<std::uint32_t> data = gpu_form(kind, values);
    const std::uint64_t bytes = mornet::saturating_mul(std::uint64_t{data.size()}, std::uint64_t{4});
    const std::uint64_t limit = buffer_limit(*context.device);
    // The limit is tested on the padded size, since that is what the buffer has to hold.
    if (bytes > limit) return tl::unexpected(ScorerError::batch_too_large(bytes, limit));
    // An empty table is one zero word, so no kernel reads uninitialised memory.
    if (data.empty()) data.push_back(0);
    gpu::BufferRequest request;
    request.size = data.size() * 4;
    request.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc;
    request.memory = gpu::memory_properties(gpu::MemoryUse::Shared);
    request.memory.required |= vk::MemoryPropertyFlagBits::eHostVisible;
    request.what = std::string(what);
    auto buffer = gpu::Buffer::create(context.memory_allocator, request);
    if (!buffer) return tl::unexpected(ScorerError::from(buffer.error(), what));
    if (auto r = buffer->write_items<std::uint32_t>(0, data); !r) return tl::unexpected(ScorerError::from(r.error(), what));
    BufferView view;
    view.buffer = std::make_shared<gpu::Buffer>(std::move(*buffer));
    // An empty table still binds the one zero word pushed above, because a dispatch refuses an
    // empty range.
    view.range = bytes == 0 ? 4 : bytes;
    return view;
}

Scored<BufferView> upload(ResidentTable& slot, Element kind, std::span<const std::uint32_t> values,
                          const gpu::GpuContext& context) {
    // Unchanged content costs no upload: the view refers to the buffer already in the slot.
    if (same_values(slot, kind, values)) return BufferView{slot.buffer, 0, slot.range};
    auto view = fresh_buffer(kind, values, context, "planner table");
    if (!view) return tl::unexpected(view.error());
    // The slot changes only after the new buffer has been written, so a failed upload leaves it as
    // it was. Views of the old buffer keep it alive through their shared pointer.
    slot.buffer = view->buffer;
    slot.range = view->range;
    // Holds the words before padding, the form in which the next call passes its values.
    slot.host.assign(values.begin(), values.end());
    slot.floating = floating(kind);
    return view;
}

Scored<BufferView> upload_floats(ResidentTable& slot, Element kind, std::span<const float> values,
                                 const gpu::GpuContext& context) {
    std::vector<std::uint32_t> words(values.size());
    // Copies the bits without converting them. The guard avoids handing memcpy a null pointer for
    // an empty span.
    if (!values.empty()) std::memcpy(words.data(), values.data(), values.size() * 4);
    return upload(slot, kind, words, context);
}

Scored<BufferView> resident(const ResidentTable& slot, Table t) {
    if (!slot.buffer)
        return tl::unexpected(ScorerError::vulkan(fmt::format(
            "{} was never uploaded before a resident step asked for it, which is a bug in quarrow rather than in "
            "the map. report it with the map name",
            table_name(t))));
    return BufferView{slot.buffer, 0, slot.range};
}

Scored<BufferView> scratch(ScratchSlots& slots, std::size_t slot, std::uint64_t words, const gpu::GpuContext& context) {
    ScratchBuffer& s = mornet::at(slots.slots, slot, "scratch slot out of range");
    // A request for zero words still gets one, so the view has a range that can be bound.
    const std::uint64_t wanted = std::max<std::uint64_t>(words, 1);
    const std::uint64_t limit_words = buffer_limit(*context.device) / 4;
    if (wanted > limit_words)
        return tl::unexpected(ScorerError::batch_too_large(mornet::saturating_mul(wanted, std::uint64_t{4}),
                                                           limit_words * 4));
    if (!s.buffer || s.capacity_words < wanted) {
        // Capacity grows to the next power of two within the device limit, so 5 words allocate 8.
        // Growing makes a new buffer and does not carry the old contents over.
        const std::uint64_t grown = std::min(std::bit_ceil(wanted), limit_words);
        gpu::BufferRequest request;
        request.size = grown * 4;
        request.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
                        vk::BufferUsageFlagBits::eTransferDst;
        request.memory = gpu::memory_properties(gpu::MemoryUse::DeviceOnly);
        request.what = "planner scratch";
        auto buffer = gpu::Buffer::create(context.memory_allocator, request);
        if (!buffer) return tl::unexpected(ScorerError::from(buffer.error(), "planner scratch"));
        s.buffer = std::make_shared<gpu::Buffer>(std::move(*buffer));
        s.capacity_words = grown;
        // The new buffer's contents are undefined until the caller has filled the entries of this
        // list with zeros.
        slots.unfilled.push_back(s.buffer);
    }
    // The range is the size asked for, not the capacity: 5 words give 20 bytes even when the
    // buffer holds 32.
    return BufferView{s.buffer, 0, wanted * 4};
}

}  // namespace tandrel::score_gpu
