/*
 * Converts a level file to and from editable records, for both the version 29 and the wider BSP2
 * layout. read() checks the header and directory, decodes the lumps into typed vectors and also
 * keeps the raw bytes, the offsets and the gaps between lumps. write() emits only those raw bytes
 * and gaps plus the BSPX entries, never the typed vectors. An edit to decoded records therefore
 * reaches the output only if encode_lumps() runs before write(). The bsp2 flag picks the record
 * widths in both directions, so the field order in decode_lump and encode_lumps must stay in step.
 */
#include "mornet/bsp.hpp"

#include "bsp_internal.hpp"
#include "mornet/invariant.hpp"
#include "mornet/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

// File layout: a 124-byte header (the version 29 or the magic "BSP2", then 15 directory entries of
// offset and length), the lumps wherever the directory puts them, and optionally a BSPX block
// ("BSPX", a count, 32-byte entries of name, offset and length) at the 4-aligned end of the
// furthest lump. The reader keeps every byte a rewrite needs: raw lumps, stored offsets, the
// layout order and the bytes between and after the lumps.

namespace mornet::bsp {
using namespace detail;

namespace {

// Indexed by directory position, so the order must match the directory entries; read() puts these
// names into its errors.
constexpr std::array<std::string_view, lump::count> lump_names{
    "entities", "planes", "textures",  "vertices",     "visibility", "nodes", "texinfo", "faces",
    "lighting", "clipnodes", "leafs", "marksurfaces", "edges",      "surfedges", "models"};

// Decoding order of the lumps.
constexpr std::array<std::uint32_t, lump::count> parse_order{0, 1, 3, 12, 13, 6, 7, 2, 14, 5, 10, 9, 11, 4, 8};

// Bytes per record in each of the two layouts.
struct RecordSizes {
    std::uint32_t v29, bsp2;
};
// The zero sizes of the default case must never be used as a divisor: read() handles entities,
// textures, visibility and lighting in their own branches before it takes a length modulo this
// size. A size here must also equal the stride in decode_lump. For example, a version 29 face is
// 2+2+4+2+2 bytes, then 4 styles and a 4-byte light offset, which makes 20.
RecordSizes record_size(std::uint32_t index) {
    switch (index) {
    case lump::planes: return {20, 20};
    case lump::vertices: return {12, 12};
    case lump::edges: return {4, 8};
    case lump::surfedges: return {4, 4};
    case lump::texinfo: return {40, 40};
    case lump::faces: return {20, 28};
    case lump::models: return {64, 64};
    case lump::nodes: return {24, 44};
    case lump::leafs: return {28, 44};
    case lump::clipnodes: return {8, 12};
    case lump::marksurfaces: return {2, 4};
    default: return {0, 0};
    }
}

std::string bracket_bytes(const std::array<std::uint8_t, 4>& b) {
    return fmt::format("[{}, {}, {}, {}]", b[0], b[1], b[2], b[3]);
}

Vec3 get_vec3(const std::uint8_t* p) { return {get_f32(p), get_f32(p + 4), get_f32(p + 8)}; }
// Version 29 keeps bounds as 16-bit integers. Widening them to float lets both layouts share the
// same node and leaf types.
Vec3 get_i16_vec3(const std::uint8_t* p) {
    return {static_cast<float>(get_i16(p)), static_cast<float>(get_i16(p + 2)), static_cast<float>(get_i16(p + 4))};
}
void put_vec3(std::vector<std::uint8_t>& out, const Vec3& v) {
    for (float f : v) put_f32(out, f);
}
// Version 29 bounds: mins rounded down, maxs up, limited to 16 bits, NaN as 0.
void put_bound16(std::vector<std::uint8_t>& out, const Vec3& v, bool up) {
    // Rounding outward keeps the stored box around the real one: a min of -12.5 becomes -13 and a
    // max of 12.5 becomes 13.
    for (float f : v) put_i16(out, saturating_cast<std::int16_t>(up ? std::ceil(f) : std::floor(f)));
}
std::uint16_t narrow_u16(std::uint32_t v) { return clamp_cast<std::uint16_t>(v); }
std::int16_t narrow_i16(std::int32_t v) { return clamp_cast<std::int16_t>(v); }

// Decodes one record lump into `out` with `decode(pointer)`.
template <class T, class F>
void decode_records(std::span<const std::uint8_t> bytes, std::uint32_t size, std::vector<T>& out, F decode) {
    // The division drops an incomplete last record; read() has already rejected lengths that are
    // not whole multiples of the size.
    const std::size_t n = bytes.size() / size;
    out.clear();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(decode(bytes.data() + i * size));
}

// Fills the typed vector that belongs to one record lump and ignores the lumps that have no fixed
// record size. b.bsp2 must be set before the call, since it selects both the stride and the field
// widths.
void decode_lump(Bsp& b, std::uint32_t index, std::span<const std::uint8_t> bytes) {
    const bool w = b.bsp2;
    switch (index) {
    case lump::planes:
        decode_records(bytes, 20, b.planes, [](const std::uint8_t* p) {
            return Plane{get_vec3(p), get_f32(p + 12), get_i32(p + 16)};
        });
        break;
    case lump::vertices:
        decode_records(bytes, 12, b.vertices, get_vec3);
        break;
    case lump::edges:
        if (w)
            decode_records(bytes, 8, b.edges, [](const std::uint8_t* p) { return Edge{get_u32(p), get_u32(p + 4)}; });
        else
            decode_records(bytes, 4, b.edges,
                           [](const std::uint8_t* p) { return Edge{get_u16(p), get_u16(p + 2)}; });
        break;
    case lump::surfedges:
        decode_records(bytes, 4, b.surfedges, get_i32);
        break;
    case lump::texinfo:
        decode_records(bytes, 40, b.texinfo, [](const std::uint8_t* p) {
            TexInfo t;
            for (int i = 0; i < 4; ++i) t.s_axis[i] = get_f32(p + 4 * i);
            for (int i = 0; i < 4; ++i) t.t_axis[i] = get_f32(p + 16 + 4 * i);
            t.miptex = get_u32(p + 32);
            t.flags = get_u32(p + 36);
            return t;
        });
        break;
    case lump::faces:
        if (w)
            decode_records(bytes, 28, b.faces, [](const std::uint8_t* p) {
                return BspFace{get_u32(p),      get_u32(p + 4), get_u32(p + 8), get_u32(p + 12), get_u32(p + 16),
                               {p[20], p[21], p[22], p[23]}, get_i32(p + 24)};
            });
        else
            decode_records(bytes, 20, b.faces, [](const std::uint8_t* p) {
                // Only first_edge stays 32 bits wide in this layout, so the fields after it start
                // at offset 8, not 6.
                return BspFace{get_u16(p),      get_u16(p + 2), get_u32(p + 4), get_u16(p + 8), get_u16(p + 10),
                               {p[12], p[13], p[14], p[15]}, get_i32(p + 16)};
            });
        break;
    case lump::models:
        decode_records(bytes, 64, b.models, [](const std::uint8_t* p) {
            BspModel m;
            m.mins = get_vec3(p);
            m.maxs = get_vec3(p + 12);
            m.origin = get_vec3(p + 24);
            for (int i = 0; i < 4; ++i) m.head_nodes[i] = get_i32(p + 36 + 4 * i);
            m.visleafs = get_i32(p + 52);
            m.first_face = get_i32(p + 56);
            m.face_count = get_i32(p + 60);
            return m;
        });
        break;
    case lump::nodes:
        if (w)
            decode_records(bytes, 44, b.nodes, [](const std::uint8_t* p) {
                return BspNode{get_i32(p), {get_i32(p + 4), get_i32(p + 8)}, get_vec3(p + 12), get_vec3(p + 24),
                               get_u32(p + 36), get_u32(p + 40)};
            });
        else
            decode_records(bytes, 24, b.nodes, [](const std::uint8_t* p) {
                // Children are read as signed values and sign-extended, so a stored 0xFFFF becomes
                // -1, while the face range at offsets 20 and 22 is unsigned.
                return BspNode{get_i32(p),      {get_i16(p + 4), get_i16(p + 6)}, get_i16_vec3(p + 8),
                               get_i16_vec3(p + 14), get_u16(p + 20), get_u16(p + 22)};
            });
        break;
    case lump::leafs:
        if (w)
            decode_records(bytes, 44, b.leafs, [](const std::uint8_t* p) {
                return BspLeaf{get_i32(p),      get_i32(p + 4),  get_vec3(p + 8),
                               get_vec3(p + 20), get_u32(p + 32), get_u32(p + 36),
                               {p[40], p[41], p[42], p[43]}};
            });
        else
            decode_records(bytes, 28, b.leafs, [](const std::uint8_t* p) {
                return BspLeaf{get_i32(p),           get_i32(p + 4),  get_i16_vec3(p + 8),
                               get_i16_vec3(p + 14), get_u16(p + 20), get_u16(p + 22),
                               {p[24], p[25], p[26], p[27]}};
            });
        break;
    case lump::clipnodes:
        if (w)
            decode_records(bytes, 12, b.clipnodes, [](const std::uint8_t* p) {
                return ClipNode{get_i32(p), {get_i32(p + 4), get_i32(p + 8)}};
            });
        else
            decode_records(bytes, 8, b.clipnodes, [](const std::uint8_t* p) {
                return ClipNode{get_i32(p), {get_i16(p + 4), get_i16(p + 6)}};
            });
        break;
    case lump::marksurfaces:
        if (w)
            decode_records(bytes, 4, b.marksurfaces, get_u32);
        else
            decode_records(bytes, 2, b.marksurfaces, [](const std::uint8_t* p) { return std::uint32_t{get_u16(p)}; });
        break;
    default:
        break;
    }
}

// The entity bytes that precede the first zero (all of them when there is none).
std::span<const std::uint8_t> entity_text_bytes(std::span<const std::uint8_t> lump) {
    // When there is no zero, find returns the end and the whole lump counts as text.
    auto zero = std::find(lump.begin(), lump.end(), std::uint8_t{0});
    return lump.first(static_cast<std::size_t>(zero - lump.begin()));
}

// Builds the entity lump from the text and ends it with one zero byte; empty text gives an empty
// lump without a terminator. It compares against the current raw lump, so it has to run before
// that lump is replaced.
std::vector<std::uint8_t> encode_entities(const Bsp& b) {
    std::vector<std::uint8_t> out;
    if (b.entities.empty()) return out;
    // Text that still equals the decoding of the stored bytes keeps those bytes, so bytes that
    // are not UTF-8 survive every rewrite of a level whose entities were not edited.
    auto stored = entity_text_bytes(b.raw_lumps[lump::entities]);
    // The comparison is made on decoded text because decoding loses information: a stray byte 0xFF
    // reads as U+FFFD, and writing the string back would turn that one byte into three.
    if (utf8_lossy(stored) == b.entities) {
        out.assign(stored.begin(), stored.end());
    } else {
        out.assign(b.entities.begin(), b.entities.end());
    }
    out.push_back(0);
    return out;
}

}  // namespace

// An index outside the directory gives "?" instead of reading past the table.
std::string_view lump_name(std::uint32_t index) { return index < lump::count ? lump_names[index] : "?"; }

// ---- UTF-8 ----

namespace {
// Length of the valid UTF-8 sequence starting at p[0] (1 to 4), or the negated length of the
// maximal invalid prefix to replace by one U+FFFD.
int utf8_step(const std::uint8_t* p, std::size_t avail) {
    // Reads p[0] without a test, so avail must be at least 1; both callers loop only while bytes
    // remain.
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) return 1;
    int width;
    // These limits apply to the second byte alone. Some lead bytes narrow them: E0 and F0 raise
    // the lower limit to refuse overlong forms, ED lowers the upper one to refuse surrogates, and
    // F4 lowers it to stay within U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) width = 2;
    else if (b0 == 0xE0) { width = 3; lo = 0xA0; }
    else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) width = 3;
    else if (b0 == 0xED) { width = 3; hi = 0x9F; }
    else if (b0 == 0xF0) { width = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) width = 4;
    else if (b0 == 0xF4) { width = 4; hi = 0x8F; }
    else return -1;
    if (avail < 2 || p[1] < lo || p[1] > hi) return -1;
    // Later bytes use the full continuation range. For E2 82 41 the first two bytes pass and 41
    // fails at i = 2, so the result is -2: one replacement covers E2 82, and 41 is then read on
    // its own as a letter.
    for (int i = 2; i < width; ++i)
        if (static_cast<std::size_t>(i) >= avail || p[i] < 0x80 || p[i] > 0xBF) return -i;
    return width;
}
}  // namespace

// Copies valid sequences as they are and replaces each invalid prefix by one U+FFFD. The step is
// never zero, so the loop always advances. The result can be longer than the input, since one bad
// byte grows to three.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        int step = utf8_step(bytes.data() + i, bytes.size() - i);
        if (step > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(step));
            i += static_cast<std::size_t>(step);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-step);
        }
    }
    return out;
}

// Uses the same stepping as utf8_lossy, so it returns true exactly when that function would
// replace nothing. Empty input is valid.
bool utf8_valid(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        int step = utf8_step(bytes.data() + i, bytes.size() - i);
        if (step < 0) return false;
        i += static_cast<std::size_t>(step);
    }
    return true;
}

// ---- small records ----

std::uint32_t BspFace::style_count() const {
    // Counts the styles before the first 255; anything after that is ignored, so {0, 5, 255, 3}
    // gives 2.
    std::uint32_t n = 0;
    while (n < 4 && styles[n] != 255) ++n;
    return n;
}

// Keeps count_ at least as large as the stored prefix. The count may exceed it, and the extra
// slots take no memory until push_back needs them. count_ is computed from stored_, not from the
// moved-from parameter, so stored_ has to be declared before count_ in the class.
TextureList::TextureList(std::vector<Slot> stored, std::uint64_t count)
    : stored_(std::move(stored)), count_(std::max<std::uint64_t>(count, stored_.size())) {}
TextureList::TextureList(std::vector<Slot> stored) : stored_(std::move(stored)), count_(stored_.size()) {}

const TextureList::Slot& TextureList::operator[](std::uint64_t index) const {
    // One shared default slot stands for every index past the stored prefix, including those at or
    // beyond the count, so no index is out of range.
    static const Slot absent;
    return index < stored_.size() ? stored_[static_cast<std::size_t>(index)] : absent;
}

void TextureList::push_back(Slot slot) {
    // Slots past the stored prefix are absent; appending makes them real first.
    if (count_ > stored_.size()) stored_.resize(static_cast<std::size_t>(count_));
    // The new slot must land at the old count. With 2 stored slots and a count of 5, the resize
    // above fills indexes 2 to 4, the new slot becomes index 5 and the count becomes 6.
    stored_.push_back(std::move(slot));
    count_ = stored_.size();
}

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
    // The size has to be taken before the vector is moved into the shared owner.
    size_ = bytes.size();
    owner_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}
SharedBytes::SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>> owner, std::size_t offset,
                         std::size_t size)
    : owner_(std::move(owner)), offset_(offset), size_(size) {
    // Comparing the size with what remains after the offset avoids the wraparound that adding
    // offset and size could cause.
    ensure(size_ == 0 || (owner_ && offset_ <= owner_->size() && size_ <= owner_->size() - offset_),
           "shared bytes outside their owner");
    // An empty view drops its owner, so it does not keep a large buffer alive.
    if (size_ == 0) {
        owner_.reset();
        offset_ = 0;
    }
}
// Compares contents, not owners or offsets. The size test must come first because std::equal takes
// its length from the first range alone.
bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string BspError::message() const {
    // std::visit needs a call operator for every alternative of the variant, so a new kind of
    // error does not compile until it has its text here.
    struct Visit {
        std::string operator()(const NotBsp& e) const {
            return fmt::format("not a Quake BSP: expected version 29 or the magic BSP2, got {}", bracket_bytes(e.bytes));
        }
        std::string operator()(const Truncated& e) const {
            return fmt::format("file is truncated: lump {} wants {} bytes at {}, file is {}", e.lump, e.wanted, e.offset,
                               e.size);
        }
        std::string operator()(const NotWholeRecords& e) const {
            return fmt::format("lump {} is {} bytes, which is not a whole number of {}-byte entries", e.lump, e.length,
                               e.record_size);
        }
        std::string operator()(const NotLit& e) const {
            return fmt::format("not a .lit file: expected the magic QLIT, got {}", bracket_bytes(e.bytes));
        }
        std::string operator()(const LitVersion& e) const {
            return fmt::format("unsupported .lit version {}, expected 1", e.version);
        }
        std::string operator()(const TextureSize& e) const {
            return fmt::format("texture {} is {}x{}, and both axes must be a multiple of 16 to mip three times", e.name,
                               e.width, e.height);
        }
    };
    return std::visit(Visit{}, detail);
}

std::string to_string(const BspError& e) { return e.message(); }

Bsp Bsp::create(bool bsp2) {
    Bsp b;
    b.bsp2 = bsp2;
    return b;
}

// ---- reading ----

tl::expected<Bsp, BspError> read(std::span<const std::uint8_t> file) {
    const std::uint64_t n = file.size();
    // Fewer than four bytes cannot hold the version or magic, so this is reported as a truncated
    // header, not as a wrong format.
    if (n < 4) return tl::unexpected(BspError(BspError::Truncated{"header", 0, 4, n}));

    Bsp b;
    const std::array<std::uint8_t, 4> magic{file[0], file[1], file[2], file[3]};
    if (magic == std::array<std::uint8_t, 4>{'B', 'S', 'P', '2'}) b.bsp2 = true;
    else if (get_i32(file.data()) == 29) b.bsp2 = false;
    else return tl::unexpected(BspError(BspError::NotBsp{magic}));

    // Directory: each offset and length is its own field.
    std::array<std::uint32_t, lump::count> offsets{}, lengths{};
    // Even fields are offsets and odd ones lengths. Testing them one at a time puts the exact
    // position into the error: a 60-byte file fails at field 14, at offset 4 + 4 * 14 = 60.
    for (std::uint32_t field = 0; field < 2 * lump::count; ++field) {
        const std::uint64_t at = 4 + 4ull * field;
        if (at + 4 > n) return tl::unexpected(BspError(BspError::Truncated{"header", at, 4, n}));
        (field % 2 == 0 ? offsets : lengths)[field / 2] = get_u32(file.data() + at);
    }

    // Lumps, tested and decoded in parsing order.
    for (std::uint32_t k : parse_order) {
        // Both values are widened to 64 bits so that their sum cannot wrap and slip past the test
        // against the file size. The test also covers empty lumps: an offset beyond the end fails
        // even with length 0.
        const std::uint64_t off = offsets[k], len = lengths[k];
        if (off + len > n)
            return tl::unexpected(BspError(BspError::Truncated{std::string(lump_names[k]), off, len, n}));
        auto bytes = file.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
        if (k == lump::entities) {
            // Bytes after the first zero are left out of the text but remain in the raw lump
            // copied below.
            b.entities = utf8_lossy(entity_text_bytes(bytes));
        } else if (k == lump::textures) {
            auto list = decode_textures(bytes);
            if (!list) return tl::unexpected(list.error());
            b.textures = std::move(*list);
        } else if (k == lump::visibility) {
            b.visibility.assign(bytes.begin(), bytes.end());
        } else if (k == lump::lighting) {
            b.lighting.assign(bytes.begin(), bytes.end());
        } else {
            const auto sizes = record_size(k);
            const std::uint32_t size = b.bsp2 ? sizes.bsp2 : sizes.v29;
            if (len % size != 0)
                return tl::unexpected(BspError(BspError::NotWholeRecords{std::string(lump_names[k]), len, size}));
            decode_lump(b, k, bytes);
        }
    }

    for (std::uint32_t k = 0; k < lump::count; ++k) {
        // These iterator ranges rely on the loop above having bounds-checked every lump.
        b.raw_lumps[k].assign(file.begin() + offsets[k], file.begin() + offsets[k] + lengths[k]);
        b.stored_offsets[k] = offsets[k];
    }

    // Layout order: by stored offset, then directory index.
    std::iota(b.lump_order.begin(), b.lump_order.end(), 0u);
    std::stable_sort(b.lump_order.begin(), b.lump_order.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return offsets[x] < offsets[y]; });

    // Gaps before each lump.
    std::uint64_t pos = header_size;
    for (std::size_t i = 0; i < lump::count; ++i) {
        const std::uint32_t k = b.lump_order[i];
        const std::uint64_t off = offsets[k];
        // Gaps are indexed by layout position, not by lump. If the first lump in the layout starts
        // at 128, gaps[0] holds the 4 bytes after the 124-byte header.
        if (off > pos) b.gaps[i].assign(file.begin() + pos, file.begin() + off);
        pos = std::max(pos, off + lengths[k]);
    }

    // BSPX block at the 4-aligned end of the furthest lump.
    const std::uint64_t a = (pos + 3) / 4 * 4;
    if (a + 8 <= n && file[a] == 'B' && file[a + 1] == 'S' && file[a + 2] == 'P' && file[a + 3] == 'X') {
        // The stored count is only an upper limit: the loop also ends at the first entry that does
        // not fit in the file, so a huge count costs no extra memory or time.
        const std::uint64_t count = get_u32(file.data() + a + 4);
        struct Entry {
            std::string name;
            std::uint64_t offset, length;
        };
        std::vector<Entry> entries;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t e = a + 8 + 32 * i;
            if (e + 32 > n) break;
            const std::uint8_t* p = file.data() + e;
            // A name that fills all 24 bytes has no zero, and find then returns the full length.
            const std::size_t name_len = static_cast<std::size_t>(std::find(p, p + 24, std::uint8_t{0}) - p);
            std::span<const std::uint8_t> name(p, name_len);
            // A bad entry ends the walk but is not an error: the entries before it are kept, and
            // it and all later ones are ignored.
            if (!utf8_valid(name)) break;
            const std::uint64_t off = get_u32(p + 24), len = get_u32(p + 28);
            if (off + len > n) break;
            entries.push_back({std::string(name.begin(), name.end()), off, len});
        }
        // All entries share one copy of the bytes they cover, however they overlap.
        std::uint64_t lo = n, hi = 0;
        for (auto& e : entries)
            if (e.length > 0) {
                lo = std::min(lo, e.offset);
                hi = std::max(hi, e.offset + e.length);
            }
        std::shared_ptr<const std::vector<std::uint8_t>> shared;
        if (lo < hi) shared = std::make_shared<const std::vector<std::uint8_t>>(file.begin() + lo, file.begin() + hi);
        for (auto& e : entries) {
            SharedBytes data;
            // Offsets become relative to the shared copy. Entries at 1000 with 50 bytes and at
            // 1020 with 100 share the range 1000 to 1120, and the second one starts at 20 within
            // it.
            if (e.length > 0) data = SharedBytes(shared, e.offset - lo, e.length);
            b.bspx.push_back({std::move(e.name), std::move(data)});
        }
    }

    // The tail: everything after the furthest lump, or only the padding before the BSPX block.
    const std::uint64_t end = b.bspx.empty() ? n : std::min(n, a);
    if (pos < end) b.gaps[lump::count].assign(file.begin() + pos, file.begin() + end);
    return b;
}

// ---- re-encoding ----

void Bsp::encode_lumps() {
    // Rebuilds the raw lumps from the typed vectors in the layout that bsp2 selects now, so
    // changing the flag before this call changes the record widths. The textures lump is not
    // touched here and keeps its current raw bytes. Stored offsets, lump order and gaps also stay
    // as they are.
    const bool w = bsp2;
    auto& raw = raw_lumps;

    // The old raw bytes are read inside the call and replaced only when it returns, which the
    // comparison with the stored text depends on.
    raw[lump::entities] = encode_entities(*this);

    auto& pl = raw[lump::planes];
    pl.clear();
    pl.reserve(planes.size() * 20);
    for (auto& p : planes) {
        put_vec3(pl, p.normal);
        put_f32(pl, p.distance);
        put_i32(pl, p.type);
    }

    auto& ve = raw[lump::vertices];
    ve.clear();
    ve.reserve(vertices.size() * 12);
    for (auto& v : vertices) put_vec3(ve, v);

    auto& ed = raw[lump::edges];
    ed.clear();
    ed.reserve(edges.size() * (w ? 8 : 4));
    for (auto& e : edges) {
        if (w) {
            put_u32(ed, e[0]);
            put_u32(ed, e[1]);
        } else {
            // Version 29 has only 16 bits for a vertex index, so larger values cannot be
            // represented and go through the narrowing helper.
            put_u16(ed, narrow_u16(e[0]));
            put_u16(ed, narrow_u16(e[1]));
        }
    }

    auto& se = raw[lump::surfedges];
    se.clear();
    se.reserve(surfedges.size() * 4);
    for (auto s : surfedges) put_i32(se, s);

    auto& ti = raw[lump::texinfo];
    ti.clear();
    ti.reserve(texinfo.size() * 40);
    for (auto& t : texinfo) {
        for (float f : t.s_axis) put_f32(ti, f);
        for (float f : t.t_axis) put_f32(ti, f);
        put_u32(ti, t.miptex);
        put_u32(ti, t.flags);
    }

    auto& fa = raw[lump::faces];
    fa.clear();
    fa.reserve(faces.size() * (w ? 28 : 20));
    for (auto& f : faces) {
        if (w) {
            put_u32(fa, f.plane);
            put_u32(fa, f.side);
            put_u32(fa, f.first_edge);
            put_u32(fa, f.edge_count);
            put_u32(fa, f.texinfo);
        } else {
            put_u16(fa, narrow_u16(f.plane));
            put_u16(fa, narrow_u16(f.side));
            // This field is 32 bits wide in both layouts and must not be narrowed with its
            // neighbours.
            put_u32(fa, f.first_edge);
            put_u16(fa, narrow_u16(f.edge_count));
            put_u16(fa, narrow_u16(f.texinfo));
        }
        fa.insert(fa.end(), f.styles.begin(), f.styles.end());
        put_i32(fa, f.lightofs);
    }

    auto& mo = raw[lump::models];
    mo.clear();
    mo.reserve(models.size() * 64);
    for (auto& m : models) {
        put_vec3(mo, m.mins);
        put_vec3(mo, m.maxs);
        put_vec3(mo, m.origin);
        for (auto h : m.head_nodes) put_i32(mo, h);
        put_i32(mo, m.visleafs);
        put_i32(mo, m.first_face);
        put_i32(mo, m.face_count);
    }

    auto& no = raw[lump::nodes];
    no.clear();
    no.reserve(nodes.size() * (w ? 44 : 24));
    for (auto& nd : nodes) {
        put_i32(no, nd.plane);
        if (w) {
            put_i32(no, nd.children[0]);
            put_i32(no, nd.children[1]);
            put_vec3(no, nd.mins);
            put_vec3(no, nd.maxs);
            put_u32(no, nd.first_face);
            put_u32(no, nd.face_count);
        } else {
            // Children need the signed helper because the reader sign-extends them; the unsigned
            // one would not preserve negative values.
            put_i16(no, narrow_i16(nd.children[0]));
            put_i16(no, narrow_i16(nd.children[1]));
            put_bound16(no, nd.mins, false);
            put_bound16(no, nd.maxs, true);
            put_u16(no, narrow_u16(nd.first_face));
            put_u16(no, narrow_u16(nd.face_count));
        }
    }

    auto& le = raw[lump::leafs];
    le.clear();
    le.reserve(leafs.size() * (w ? 44 : 28));
    for (auto& l : leafs) {
        put_i32(le, l.contents);
        put_i32(le, l.visofs);
        if (w) {
            put_vec3(le, l.mins);
            put_vec3(le, l.maxs);
            put_u32(le, l.first_marksurface);
            put_u32(le, l.marksurface_count);
        } else {
            put_bound16(le, l.mins, false);
            put_bound16(le, l.maxs, true);
            put_u16(le, narrow_u16(l.first_marksurface));
            put_u16(le, narrow_u16(l.marksurface_count));
        }
        le.insert(le.end(), l.ambient.begin(), l.ambient.end());
    }

    auto& cl = raw[lump::clipnodes];
    cl.clear();
    cl.reserve(clipnodes.size() * (w ? 12 : 8));
    for (auto& c : clipnodes) {
        put_i32(cl, c.plane);
        if (w) {
            put_i32(cl, c.children[0]);
            put_i32(cl, c.children[1]);
        } else {
            put_i16(cl, narrow_i16(c.children[0]));
            put_i16(cl, narrow_i16(c.children[1]));
        }
    }

    auto& ms = raw[lump::marksurfaces];
    ms.clear();
    ms.reserve(marksurfaces.size() * (w ? 4 : 2));
    for (auto m : marksurfaces) {
        if (w) put_u32(ms, m);
        else put_u16(ms, narrow_u16(m));
    }

    // These two lumps have no record structure, so their bytes are copied whole in either layout.
    raw[lump::visibility] = visibility;
    raw[lump::lighting] = lighting;
}

// ---- writing ----

std::vector<std::uint8_t> write(const Bsp& b) {
    {
        // Fifteen in-range indexes without a repeat mean that each lump is written exactly once.
        // The range test comes first because it guards the access to seen.
        std::array<bool, lump::count> seen{};
        for (auto k : b.lump_order) {
            ensure(k < lump::count && !seen[k], "lump order is not a permutation of the 15 lumps");
            seen[k] = true;
        }
    }
    // An upper bound on the output size, not the exact size: it counts the tail and the 8-byte
    // BSPX header together, although only one of them is written, and the 3 extra bytes per entry
    // cover the alignment padding. Once it passes the limit, the casts to 32 bits below lose
    // nothing.
    std::uint64_t total = header_size;
    for (std::size_t i = 0; i < lump::count; ++i) total += b.gaps[i].size() + b.raw_lumps[b.lump_order[i]].size();
    total += b.gaps[lump::count].size() + 8;
    for (auto& x : b.bspx) total += 32 + x.data.size() + 3;
    // The directory holds 32-bit offsets and lengths; a bigger image cannot be described.
    ensure(total <= std::numeric_limits<std::uint32_t>::max(), "level image of 4 GiB or more cannot be written");

    // The directory starts as zeros and is patched in place as each lump's position becomes known.
    std::vector<std::uint8_t> out(header_size, 0);
    out.reserve(static_cast<std::size_t>(total));
    if (b.bsp2) {
        out[0] = 'B';
        out[1] = 'S';
        out[2] = 'P';
        out[3] = '2';
    } else {
        set_u32(out, 0, 29);
    }
    for (std::size_t i = 0; i < lump::count; ++i) {
        const std::uint32_t k = b.lump_order[i];
        out.insert(out.end(), b.gaps[i].begin(), b.gaps[i].end());
        const auto& lump = b.raw_lumps[k];
        const auto at = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), lump.begin(), lump.end());
        // The field position uses the directory index k, not the layout position i: lump 14 has
        // its offset at byte 116 and its length at 120. An empty lump has no position of its own,
        // so it keeps the offset it was read with.
        set_u32(out, 4 + 8 * k, lump.empty() ? b.stored_offsets[k] : at);
        set_u32(out, 8 + 8 * k, static_cast<std::uint32_t>(lump.size()));
    }
    // Without BSPX entries the stored tail goes out as it was read. With entries it is not used:
    // fresh zero padding aligns the block to 4 bytes, where the reader looks for it.
    if (b.bspx.empty()) {
        const auto& tail = b.gaps[lump::count];
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
    while (out.size() % 4 != 0) out.push_back(0);
    out.insert(out.end(), {'B', 'S', 'P', 'X'});
    put_u32(out, static_cast<std::uint32_t>(b.bspx.size()));
    // The data begins right after the whole entry table. With the table at 1008 and two entries of
    // 10 and 6 bytes, the first offset is 1008 + 64 = 1072 and the second 1082.
    std::uint64_t data_at = out.size() + 32 * b.bspx.size();
    for (auto& x : b.bspx) {
        // At most 23 bytes, cut at a character boundary: a name cut inside a UTF-8 sequence would
        // stop the reader's walk and lose this lump and every one after it.
        std::size_t keep = std::min<std::size_t>(x.name.size(), 23);
        // name[keep] is the first byte dropped; while it is a continuation byte the cut lies
        // inside a character and moves back. With 22 ASCII bytes and one 2-byte character, keep
        // goes from 23 to 22 and the whole character is left out.
        if (keep < x.name.size())
            while (keep > 0 && (static_cast<std::uint8_t>(x.name[keep]) & 0xC0) == 0x80) --keep;
        // The zero fill, with at most 23 bytes copied, leaves at least one terminator in the
        // field.
        std::array<std::uint8_t, 24> name{};
        std::copy_n(x.name.begin(), keep, name.begin());
        out.insert(out.end(), name.begin(), name.end());
        put_u32(out, static_cast<std::uint32_t>(data_at));
        put_u32(out, static_cast<std::uint32_t>(x.data.size()));
        data_at += x.data.size();
    }
    // The data must follow in table order without padding, because the offsets above were summed
    // that way. Entries that shared bytes after reading each get their own copy here.
    for (auto& x : b.bspx) out.insert(out.end(), x.data.begin(), x.data.end());
    return out;
}

}  // namespace mornet::bsp
