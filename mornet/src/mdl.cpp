/*
 * Decodes an alias model from bytes in memory and answers questions about its skins, texture
 * coordinates and frame sequences. read walks the data once, front to back, through a Reader whose
 * position moves only after a length check, so sections must be consumed in file order even where
 * their values are dropped. Any failure returns an MdlError and no model. The AliasModel methods
 * then work on the finished model without changing it, and two free functions deal with model
 * paths and light colours.
 */
#include "mornet/mdl.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace mornet::mdl {

// Which other members hold meaning depends on kind: magic for a bad magic, value for a version or
// count, and field, wanted and left for truncated data.
std::string MdlError::message() const {
    switch (kind) {
    case Kind::BadMagic:
        return fmt::format("not an alias model: magic [{}, {}, {}, {}], wanted IDPO", magic[0], magic[1], magic[2],
                           magic[3]);
    case Kind::BadVersion:
        return fmt::format("alias model version {}, wanted 6", value);
    case Kind::Truncated:
        return fmt::format("truncated reading {}: wanted {} bytes, {} left", field, wanted, left);
    case Kind::BadCount:
        // The limit is written out in this text, so a change to max_count needs one here as well.
        return fmt::format("{} count is {}, and a count must be 0 to 1048576", field, value);
    }
    return "unknown alias model error";
}

namespace {

MdlError truncated(const char* field, std::uint64_t wanted, std::uint64_t left) {
    MdlError e;
    e.kind = MdlError::Kind::Truncated;
    e.field = field;
    e.wanted = wanted;
    e.left = left;
    return e;
}

MdlError bad_count(const char* field, std::int32_t value) {
    MdlError e;
    e.kind = MdlError::Kind::BadCount;
    e.field = field;
    e.value = value;
    return e;
}

// A running position over the model's bytes; every read checks the bytes left first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Cannot wrap below zero, because pos_ moves only after need has confirmed that the bytes
    // exist.
    std::uint64_t left() const { return bytes_.size() - pos_; }

    tl::expected<void, MdlError> need(const char* field, std::uint64_t n) const {
        // Compares with the bytes left instead of adding n to the position, so a huge n cannot
        // overflow the test.
        if (left() < n) return tl::unexpected(truncated(field, n, left()));
        return {};
    }
    tl::expected<std::uint32_t, MdlError> u32(const char* field) {
        if (auto ok = need(field, 4); !ok) return tl::unexpected(ok.error());
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += 4;
        // Assembles little-endian bytes by shifting, independent of the host's byte order: 06 00
        // 00 00 gives 6.
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    tl::expected<std::int32_t, MdlError> i32(const char* field) {
        auto v = u32(field);
        if (!v) return tl::unexpected(v.error());
        return static_cast<std::int32_t>(*v);
    }
    tl::expected<float, MdlError> f32(const char* field) {
        auto v = u32(field);
        if (!v) return tl::unexpected(v.error());
        float f;
        // Copies the bit pattern unchanged; infinities and NaN pass through, so callers that care
        // must test the value.
        std::memcpy(&f, &*v, 4);
        return f;
    }
    // A count field: unsigned, limited to 0 .. max_count.
    tl::expected<std::uint32_t, MdlError> count(const char* read_name, const char* count_name) {
        auto v = u32(read_name);
        if (!v) return tl::unexpected(v.error());
        // A negative count in the file is a huge unsigned value here and fails the same test. The
        // error turns it back to signed, so FF FF FF FF is reported as -1.
        if (*v > max_count) return tl::unexpected(bad_count(count_name, static_cast<std::int32_t>(*v)));
        return *v;
    }
    // Checks and hands out the next n bytes.
    tl::expected<std::span<const std::uint8_t>, MdlError> take(const char* field, std::uint64_t n) {
        if (auto ok = need(field, n); !ok) return tl::unexpected(ok.error());
        // The span points into the caller's bytes without copying, so it is valid only as long as
        // they are. The casts lose nothing, since n has been checked against the bytes left.
        auto s = bytes_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
        pos_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

// Returns the error from the enclosing function, or from the enclosing lambda, and otherwise
// declares var. It expands to several statements, so it needs a braced scope and a name not yet
// used in it.
#define TRY(var, expr)                                       \
    auto var##_r = (expr);                                   \
    if (!var##_r) return tl::unexpected(var##_r.error());    \
    auto var = *var##_r

// For results whose value is not needed. The do-while makes it a single statement, which lets it
// follow a for or an if without braces.
#define CHECK(expr)                                          \
    do {                                                     \
        auto check_r_ = (expr);                              \
        if (!check_r_) return tl::unexpected(check_r_.error()); \
    } while (0)

// Latin-1 bytes as UTF-8 text.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Values from 0x80 to 0xFF need exactly two UTF-8 bytes: E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// How many entries of `entry_size` bytes the rest of the data could hold, capped by `count`.
std::size_t reservable(std::uint64_t count, std::uint64_t left, std::uint64_t entry_size) {
    // Keeps a large count in a short file from reserving memory the data cannot fill: a count of
    // 1000 with 160 bytes left and 16-byte entries reserves 10. The lower bound of 1 avoids a
    // division by zero.
    return static_cast<std::size_t>(std::min(count, left / std::max<std::uint64_t>(entry_size, 1)));
}

// Values from the file header that later sections depend on; scale and translate turn the bytes of
// a frame into positions.
struct Header {
    std::array<float, 3> scale{};
    std::array<float, 3> translate{};
    std::uint32_t skins = 0, vertices = 0, triangles = 0, frames = 0;
};

tl::expected<void, MdlError> read_frame(Reader& in, const Header& h, AliasModel& model) {
    // The bounds are skipped, but their 8 bytes must be consumed to reach the name.
    CHECK(in.take("frame bounds", 8));
    TRY(name_bytes, in.take("frame name", 16));
    // The name ends at the first zero byte; without one, all 16 bytes are used.
    auto zero = std::find(name_bytes.begin(), name_bytes.end(), std::uint8_t{0});
    Frame frame;
    frame.name = latin1_to_utf8(name_bytes.subspan(0, static_cast<std::size_t>(zero - name_bytes.begin())));
    frame.vertices.reserve(reservable(h.vertices, in.left(), 4));
    for (std::uint32_t v = 0; v < h.vertices; ++v) {
        TRY(b, in.take("frame vertex", 4));
        FrameVertex fv;
        for (int axis = 0; axis < 3; ++axis) {
            // Positions are stored as one byte per axis: byte 128 with scale 0.5 and translate -32
            // gives 64 - 32 = 32.
            const float scaled = static_cast<float>(b[axis]) * h.scale[axis];
            fv.position[axis] = scaled + h.translate[axis];
        }
        // Keeps the stored normal in 0 to 161; a byte such as 200 becomes 0 instead of failing the
        // load.
        fv.normal = b[3] < 162 ? b[3] : std::uint8_t{0};
        frame.vertices.push_back(fv);
    }
    // Appended only when complete, so the frame indices noted by read follow the order of
    // successful reads.
    model.frames.push_back(std::move(frame));
    return {};
}

}  // namespace

tl::expected<AliasModel, MdlError> read(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    AliasModel model;
    Header h;

    // Header.
    TRY(magic, in.take("magic", 4));
    if (!std::equal(magic.begin(), magic.end(), "IDPO")) {
        MdlError e;
        e.kind = MdlError::Kind::BadMagic;
        std::copy(magic.begin(), magic.end(), e.magic.begin());
        return tl::unexpected(e);
    }
    TRY(version, in.i32("version"));
    if (version != 6) {
        MdlError e;
        e.kind = MdlError::Kind::BadVersion;
        e.value = version;
        return tl::unexpected(e);
    }
    for (auto& c : h.scale) {
        TRY(v, in.f32("scale"));
        c = v;
    }
    for (auto& c : h.translate) {
        TRY(v, in.f32("translate"));
        c = v;
    }
    // Read and dropped; skipping the call would shift the fields after it. The same holds for the
    // sync type and size below.
    CHECK(in.f32("bounding radius"));
    for (auto& c : model.eye_position) {
        TRY(v, in.f32("eye position"));
        c = v;
    }
    TRY(skin_count, in.count("skin", "skin"));
    TRY(skin_width, in.count("skin width", "skin width"));
    TRY(skin_height, in.count("skin height", "skin height"));
    TRY(vertex_count, in.count("vertex", "vertex"));
    TRY(triangle_count, in.count("triangle", "triangle"));
    TRY(frame_count, in.count("frame", "frame"));
    CHECK(in.i32("sync type"));
    TRY(flags, in.i32("flags"));
    CHECK(in.i32("size"));
    h.skins = skin_count;
    h.vertices = vertex_count;
    h.triangles = triangle_count;
    h.frames = frame_count;
    model.skin_width = skin_width;
    model.skin_height = skin_height;
    model.flags = flags;

    // Skins: single pictures and groups of pictures (their delays skipped).
    const std::uint64_t picture_bytes = std::uint64_t(skin_width) * skin_height;
    model.skins.reserve(reservable(skin_count, in.left(), 4));
    // Shared by single skins and groups. Its macros return from the lambda, so each call is
    // wrapped in CHECK to pass the error on.
    auto read_picture = [&]() -> tl::expected<void, MdlError> {
        TRY(px, in.take("skin pixels", picture_bytes));
        model.skins.emplace_back(px.begin(), px.end());
        return {};
    };
    for (std::uint32_t s = 0; s < skin_count; ++s) {
        TRY(group, in.i32("skin group"));
        if (group == 0) {
            CHECK(read_picture());
            continue;
        }
        TRY(pictures, in.count("skin group size", "skin group size"));
        // One 4-byte delay per picture, multiplied in 64 bits, stands before the pictures of a
        // group.
        CHECK(in.take("skin delays", 4ull * pictures));
        // Pictures of a group are stored flat beside single ones: one single skin and a group of
        // three make four entries, so an index into skins is not the skin number in the file.
        for (std::uint32_t p = 0; p < pictures; ++p) CHECK(read_picture());
    }

    // Texture coordinates.
    model.tex_coords.reserve(reservable(vertex_count, in.left(), 12));
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
        TRY(seam, in.i32("texcoord seam"));
        TRY(s, in.i32("texcoord s"));
        TRY(t, in.i32("texcoord t"));
        model.tex_coords.push_back({s, t, seam != 0});
    }

    // Triangles, their corners checked against the vertex count.
    model.triangles.reserve(reservable(triangle_count, in.left(), 16));
    for (std::uint32_t t = 0; t < triangle_count; ++t) {
        TRY(facing, in.i32("triangle facing"));
        Triangle tri;
        tri.front = facing != 0;
        for (auto& v : tri.vertices) {
            TRY(index, in.i32("triangle vertex"));
            v = index;
        }
        // Both ends are tested, so each stored corner lies in 0 to vertex_count - 1 and is valid
        // for the texture coordinates and for the vertices of each frame.
        for (auto v : tri.vertices)
            if (v < 0 || static_cast<std::uint32_t>(v) >= vertex_count)
                return tl::unexpected(bad_count("triangle vertex index", v));
        model.triangles.push_back(tri);
    }

    // Frames: single frames and groups.
    const std::uint64_t frame_bytes = 24 + 4ull * vertex_count;
    // A single frame takes 8 bytes of bounds, 16 of name and 4 per vertex, so 10 vertices make 64
    // bytes.
    model.frames.reserve(reservable(frame_count, in.left(), frame_bytes));
    model.groups.reserve(reservable(frame_count, in.left(), 4));
    model.intervals.reserve(reservable(frame_count, in.left(), 4));
    for (std::uint32_t f = 0; f < frame_count; ++f) {
        TRY(group, in.i32("frame group"));
        // Taken before any frame of this entry is added, so it is the index of the first one.
        const std::size_t n = model.frames.size();
        if (group == 0) {
            // A single frame becomes a group of one. Ranges exclude their end, and each entry adds
            // one range and one interval, so groups and intervals share an index.
            model.groups.push_back({n, n + 1});
            model.intervals.push_back(0.1f);
            CHECK(read_frame(in, h, model));
            continue;
        }
        TRY(size, in.count("frame group size", "frame group size"));
        // With size 0 the range is empty, with both ends equal.
        model.groups.push_back({n, n + size});
        CHECK(in.take("frame group bounds", 8));
        TRY(intervals, in.take("frame group intervals", 4ull * size));
        // An empty group has no first interval; it takes the default like a bad one.
        float first = 0.1f;
        // Only the first interval of a group is kept. The test for greater than zero also fails
        // for NaN, so zero, negative and NaN values leave 0.1 in place.
        if (size > 0) {
            float v;
            std::memcpy(&v, intervals.data(), 4);
            if (v > 0.0f) first = v;
        }
        model.intervals.push_back(first);
        for (std::uint32_t i = 0; i < size; ++i) CHECK(read_frame(in, h, model));
    }
    return model;
}

// Gives the colours of one picture, or nothing if the index is past the end. The loops rely on
// expand returning one albedo and one emissive entry per pixel.
std::optional<SkinColours> AliasModel::skin_rgba(std::size_t index, const palette::Palette& palette) const {
    if (index >= skins.size()) return std::nullopt;
    const auto& picture = skins[index];
    const auto expanded = palette.expand(picture, true);
    SkinColours out;
    out.base.reserve(picture.size());
    bool emits = false;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        // Palette index 255 marks a transparent pixel: it keeps its colour but gets alpha 0.
        const float a = picture[i] == 255 ? 0.0f : 1.0f;
        const auto& c = expanded.albedo[i];
        out.base.push_back({c[0], c[1], c[2], a});
        const auto& e = expanded.emissive[i];
        if (e[0] + e[1] + e[2] > 0.0f) emits = true;
    }
    // The emissive picture is built only if at least one pixel gives light; otherwise emitted
    // keeps its initial state and the copy is saved.
    if (emits) {
        std::vector<std::array<float, 4>> emitted;
        emitted.reserve(picture.size());
        for (std::size_t i = 0; i < picture.size(); ++i) {
            const auto& e = expanded.emissive[i];
            emitted.push_back({e[0], e[1], e[2], picture[i] == 255 ? 0.0f : 1.0f});
        }
        out.emitted = std::move(emitted);
    }
    return out;
}

std::array<std::array<float, 2>, 3> AliasModel::texcoords(const Triangle& triangle) const {
    // A zero width or height is replaced by 1 to keep the divisions below defined.
    const float w = static_cast<float>(skin_width == 0 ? 1u : skin_width);
    const float h = static_cast<float>(skin_height == 0 ? 1u : skin_height);
    std::array<std::array<float, 2>, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const auto index = triangle.vertices[i];
        TexCoord tc;
        // A corner without a matching entry uses the default coordinate, which covers triangles
        // that did not come from read.
        if (index >= 0 && static_cast<std::size_t>(index) < tex_coords.size()) tc = tex_coords[index];
        float s = static_cast<float>(tc.s);
        // Back-facing triangles take seam vertices from the right half of the skin. At width 64, s
        // = 10 becomes 42, and the half-pixel offset to the texel centre gives 42.5 / 64, about
        // 0.664.
        if (tc.seam && !triangle.front) s += w * 0.5f;
        out[i] = {(s + 0.5f) / w, (static_cast<float>(tc.t) + 0.5f) / h};
    }
    return out;
}

namespace {
// Drops the trailing digits, so "run12" gives "run" and a name made of digits gives empty text.
// The result points into the name passed in.
std::string_view stem(std::string_view name) {
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.remove_suffix(1);
    return name;
}
}  // namespace

// Grows outwards from the frame while neighbours share its stem. For stand1, run1, run2, run3,
// pain1, frame 2 gives the range 1 to 4, end excluded. Frames with the same stem further away,
// past a different one, are not joined; an index past the end gives an empty range.
FrameRange AliasModel::frame_sequence(std::size_t frame) const {
    if (frame >= frames.size()) return {frame, frame};
    const std::string_view s = stem(frames[frame].name);
    std::size_t start = frame, end = frame + 1;
    while (start > 0 && stem(frames[start - 1].name) == s) --start;
    while (end < frames.size() && stem(frames[end].name) == s) ++end;
    return {start, end};
}

bool not_flame_model(std::string_view path) {
    static constexpr std::string_view listed[] = {
        "progs/flame.mdl",    "progs/v_saw.mdl",    "progs/flame2.mdl",     "progs/v_xfist.mdl",
        "progs/braztall.mdl", "progs/brazshrt.mdl", "progs/longtrch.mdl",   "progs/flame_pyre.mdl",
        "progs/h2stuff/newfire.mdl"};
    // Only the path is folded, so the listed names must stay in lower case with forward slashes.
    auto fold = [](char c) {
        if (c == '\\') return '/';
        if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
        return c;
    };
    for (auto want : listed) {
        // Whole paths are compared, not endings. Equal lengths are also what allows the loop below
        // to index both strings with i. "PROGS\Flame.mdl" folds to the first entry and returns
        // false.
        if (want.size() != path.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < want.size() && same; ++i) same = fold(path[i]) == want[i];
        if (same) return false;
    }
    return true;
}

// Scales light to a 255 range with a small boost, limits the sum of the channels to 288 and
// divides by 200. Light (1,1,1) becomes 262.97 per channel with a sum of 788.9, is scaled down to
// 96 each and ends at 0.48.
std::array<float, 3> shade(std::array<float, 3> light) {
    std::array<float, 3> c{};
    for (int i = 0; i < 3; ++i) c[i] = (light[i] * 255.0f) * 1.03125f;
    const float sum = (c[1] + c[0]) + c[2];
    if (sum > 288.0f) {
        // One factor for the three channels keeps their ratios, so strong light loses brightness
        // but not its hue.
        const float k = 288.0f / sum;
        for (auto& v : c) v *= k;
    }
    for (auto& v : c) v /= 200.0f;
    return c;
}

}  // namespace mornet::mdl
