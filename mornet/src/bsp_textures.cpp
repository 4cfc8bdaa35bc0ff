/*
 * Turns the textures lump into a TextureList and builds a new lump from texture inputs. Decoding
 * checks each offset against the lump's length before reading through it, so a bad slot becomes an
 * absent one and does not fail the whole lump. Encoding reserves the offset table first and fills
 * in each slot once its entry's position is known. It collects the decoded slots in the same pass,
 * so the raw lump and the list are replaced together.
 */
#include "mornet/bsp.hpp"

#include "bsp_internal.hpp"

#include <algorithm>

// The textures lump: a slot count, one signed offset per slot, then per texture a 40-byte header
// (16-byte name, width, height, four mip offsets from the entry) and its pixels.

namespace mornet::bsp {
using namespace detail;

// Tests the letter range directly, so the locale has no effect and the bytes of multi-byte UTF-8
// characters pass through.
std::string detail::ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

tl::expected<TextureList, BspError> detail::decode_textures(std::span<const std::uint8_t> lump) {
    const std::uint64_t len = lump.size();
    if (len == 0) return TextureList{};
    if (len < 4) return tl::unexpected(BspError(BspError::Truncated{"textures", 0, 4, len}));

    const std::uint64_t count = get_u32(lump.data());
    // Only the slots whose offset field lies inside the lump are stored; the rest read as absent.
    const std::uint64_t table = std::min(count, (len - 4) / 4);
    std::vector<TextureList::Slot> slots;
    // Sized by table, not count: a 12-byte lump that claims a billion slots reserves two.
    slots.reserve(static_cast<std::size_t>(table));
    for (std::uint64_t j = 0; j < table; ++j) {
        const std::int32_t off = get_i32(lump.data() + 4 + 4 * j);
        // The whole header must fit: in a 100-byte lump the last offset accepted is 60.
        if (off < 0 || static_cast<std::uint64_t>(off) + 40 > len) {
            slots.emplace_back();
            continue;
        }
        const std::uint8_t* e = lump.data() + off;
        // A name with no zero byte fills all 16 bytes.
        const std::size_t name_len = static_cast<std::size_t>(std::find(e, e + 16, std::uint8_t{0}) - e);
        MipTexEntry t;
        t.name = ascii_lower(utf8_lossy({e, name_len}));
        t.width = get_u32(e + 16);
        t.height = get_u32(e + 20);
        const std::uint64_t mip0 = get_u32(e + 24);
        const std::uint64_t pixels = static_cast<std::uint64_t>(t.width) * t.height;
        const std::uint64_t start = static_cast<std::uint64_t>(off) + mip0;
        // A zero first mip offset means no stored pixels. Without a pixel_offset the entry still
        // keeps its name and size.
        if (mip0 != 0 && start + pixels <= len) t.pixel_offset = static_cast<std::uint32_t>(start);
        slots.emplace_back(std::move(t));
    }
    return TextureList(std::move(slots), count);
}

// Sizes must be multiples of 16 only where mips are given. The mips are copied as they come, so
// their byte counts must already agree with the width and height.
tl::expected<void, BspError> Bsp::set_textures(std::span<const TextureInput> inputs) {
    // Every input is tested before anything changes.
    for (auto& in : inputs)
        if (!in.mips.empty() && (in.width % 16 != 0 || in.height % 16 != 0))
            return tl::unexpected(BspError(BspError::TextureSize{in.name, in.width, in.height}));

    std::vector<std::uint8_t> out;
    put_u32(out, static_cast<std::uint32_t>(inputs.size()));
    out.resize(4 + 4 * inputs.size(), 0);
    std::vector<TextureList::Slot> slots;
    slots.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& in = inputs[i];
        if (in.name.empty()) {
            // Read back as signed this is -1, which the decoder takes as an absent slot.
            set_u32(out, 4 + 4 * i, 0xFFFFFFFFu);
            slots.emplace_back();
            continue;
        }
        const auto slot_offset = static_cast<std::uint32_t>(out.size());
        set_u32(out, 4 + 4 * i, slot_offset);
        std::array<std::uint8_t, 16> name{};
        // Copying at most 15 characters leaves a closing zero.
        std::copy_n(in.name.begin(), std::min<std::size_t>(in.name.size(), 15), name.begin());
        out.insert(out.end(), name.begin(), name.end());
        put_u32(out, in.width);
        put_u32(out, in.height);
        MipTexEntry t{ascii_lower(in.name), in.width, in.height, std::nullopt};
        if (in.mips.empty()) {
            out.resize(out.size() + 16, 0);
        } else {
            // Mip offsets count from the entry's start: levels of 256, 64, 16 and 4 bytes give 40,
            // 296, 360 and 376.
            std::uint64_t at = 40;
            for (std::size_t level = 0; level < 4; ++level) {
                put_u32(out, static_cast<std::uint32_t>(at));
                if (level < in.mips.size()) at += in.mips[level].size();
            }
            for (auto& m : in.mips) out.insert(out.end(), m.begin(), m.end());
            t.pixel_offset = slot_offset + 40;
        }
        slots.emplace_back(std::move(t));
    }
    raw_lumps[lump::textures] = std::move(out);
    textures = TextureList(std::move(slots));
    return {};
}

}  // namespace mornet::bsp
