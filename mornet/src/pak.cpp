// PAK archives: the directory and views of the entries' bytes.

#include "mornet/pak.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "entity_unicode.hpp"

namespace mornet::pak {

namespace {

// Reads four bytes, lowest first, so 00 01 00 00 gives 256. There is no range check here: the
// caller must know that at + 4 lies within the span.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::uint64_t at) {
    auto p = b.data() + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

PakError truncated(std::uint64_t offset, std::uint64_t wanted, std::uint64_t size) {
    return PakError{PakError::Kind::Truncated, offset, wanted, size};
}

}  // namespace

std::string PakError::text() const {
    if (kind == Kind::NotPak) return "not a PAK file: expected the magic PACK";
    return fmt::format("PAK file is truncated: wanted {} bytes at {}, file is {}", wanted, offset, size);
}

// Changes ASCII letters and backslashes only, so GFX\Palette.LMP becomes gfx/palette.lmp. Stored
// keys and lookups both pass through here, which is what lets them be compared byte for byte.
std::string normalise_name(std::string_view name) {
    std::string out(name);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    return out;
}

tl::expected<Pak, PakError> read(std::span<const std::uint8_t> bytes) {
    const std::uint64_t length = bytes.size();
    // The length test comes first: it keeps the magic and the two header reads below inside the
    // file.
    if (length < 12 || !std::equal(bytes.begin(), bytes.begin() + 4, "PACK")) return tl::unexpected(PakError{});
    const std::uint64_t directory = u32_at(bytes, 4);
    // The header gives the directory's length in bytes, and a partial last record is dropped: 130
    // bytes make 2 entries.
    const std::uint64_t count = u32_at(bytes, 8) / 64;

    Pak pak;
    // Only a view is kept, so the caller's bytes must outlive the Pak and the spans it hands out.
    pak.bytes = bytes;
    // Reserve no more entries than the file can hold, whatever the header claims.
    std::uint64_t room = directory < length ? (length - directory) / 64 : 0;
    pak.entries.reserve(static_cast<std::size_t>(std::min(count, room)));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t f = directory + 64 * i;
        // The name and the two numbers are checked one after another so that the error names the
        // first field cut off. With the directory at 12 in a 70-byte file the name ends at 68 and
        // fits, and the error is 4 bytes wanted at 68.
        if (f + 56 > length) return tl::unexpected(truncated(f, 56, length));
        auto raw = bytes.subspan(static_cast<std::size_t>(f), 56);
        // A name that fills its 56 bytes has no terminator; find then returns the end and the
        // whole field is used.
        auto nul = std::find(raw.begin(), raw.end(), std::uint8_t{0});
        PakEntry entry;
        entry.name = unicode::lossy(raw.first(static_cast<std::size_t>(nul - raw.begin())));
        if (f + 60 > length) return tl::unexpected(truncated(f + 56, 4, length));
        if (f + 64 > length) return tl::unexpected(truncated(f + 60, 4, length));
        entry.offset = u32_at(bytes, f + 56);
        entry.size = u32_at(bytes, f + 60);
        entry.key = normalise_name(entry.name);
        pak.entries.push_back(std::move(entry));
    }
    return pak;
}

// The first entry in directory order wins when keys repeat. An entry whose range runs past the
// file gives the same empty result as a missing name, because read does not check ranges.
std::optional<std::span<const std::uint8_t>> Pak::read_file(std::string_view name) const {
    auto key = normalise_name(name);
    for (auto& e : entries) {
        if (e.key != key) continue;
        if (e.offset + e.size > bytes.size()) return std::nullopt;
        return bytes.subspan(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.size));
    }
    return std::nullopt;
}

}  // namespace mornet::pak
