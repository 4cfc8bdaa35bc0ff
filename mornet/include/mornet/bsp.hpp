#pragma once
// The compiled level: a `Bsp` record with the fifteen lumps parsed into typed lists (held at
// BSP2 widths), everything a byte-exact rewrite needs, the BSPX lumps, and the reader, writer and
// re-encoder of the `.bsp` file (version 29 and BSP2). The level queries are members of `Bsp`
// (implemented in level_queries.cpp); the textures lump is built by `Bsp::set_textures`
// (bsp_textures.cpp).

#include <tl/expected.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mornet::bsp {

using Vec3 = std::array<float, 3>;

// Directory indices of the fifteen lumps.
namespace lump {
inline constexpr std::uint32_t entities = 0;
inline constexpr std::uint32_t planes = 1;
inline constexpr std::uint32_t textures = 2;
inline constexpr std::uint32_t vertices = 3;
inline constexpr std::uint32_t visibility = 4;
inline constexpr std::uint32_t nodes = 5;
inline constexpr std::uint32_t texinfo = 6;
inline constexpr std::uint32_t faces = 7;
inline constexpr std::uint32_t lighting = 8;
inline constexpr std::uint32_t clipnodes = 9;
inline constexpr std::uint32_t leafs = 10;
inline constexpr std::uint32_t marksurfaces = 11;
inline constexpr std::uint32_t edges = 12;
inline constexpr std::uint32_t surfedges = 13;
inline constexpr std::uint32_t models = 14;
inline constexpr std::uint32_t count = 15;
}  // namespace lump

// The lump's name as messages give it ("entities", "planes", ..., "models").
std::string_view lump_name(std::uint32_t index);

// Size of the file header: the version and the 15-entry directory.
inline constexpr std::uint32_t header_size = 124;

// Leaf contents values.
inline constexpr std::int32_t contents_empty = -1;
inline constexpr std::int32_t contents_solid = -2;
inline constexpr std::int32_t contents_water = -3;
inline constexpr std::int32_t contents_slime = -4;
inline constexpr std::int32_t contents_lava = -5;
inline constexpr std::int32_t contents_sky = -6;

struct Plane {
    Vec3 normal{};
    float distance = 0;
    std::int32_t type = 0;
    bool operator==(const Plane&) const = default;
};

using Edge = std::array<std::uint32_t, 2>;

struct TexInfo {
    std::array<float, 4> s_axis{};  // x, y, z, offset
    std::array<float, 4> t_axis{};
    std::uint32_t miptex = 0;
    std::uint32_t flags = 0;
    bool operator==(const TexInfo&) const = default;
};

struct BspFace {
    std::uint32_t plane = 0;
    std::uint32_t side = 0;
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
    std::uint32_t texinfo = 0;
    std::array<std::uint8_t, 4> styles{255, 255, 255, 255};  // 255 marks an unused slot
    std::int32_t lightofs = -1;                              // negative: no lightmap

    // Number of style bytes before the first 255 (0 to 4).
    std::uint32_t style_count() const;
    bool operator==(const BspFace&) const = default;
};

struct BspModel {
    Vec3 mins{}, maxs{}, origin{};
    std::array<std::int32_t, 4> head_nodes{};  // drawing tree, then the three clipping hulls
    std::int32_t visleafs = 0;
    std::int32_t first_face = 0;
    std::int32_t face_count = 0;
    bool operator==(const BspModel&) const = default;
};

// A negative child is a leaf: leaf index = ~child (child -1 is leaf 0).
struct BspNode {
    std::int32_t plane = 0;
    std::array<std::int32_t, 2> children{};
    Vec3 mins{}, maxs{};
    std::uint32_t first_face = 0;
    std::uint32_t face_count = 0;
    bool operator==(const BspNode&) const = default;
};

struct BspLeaf {
    std::int32_t contents = 0;
    std::int32_t visofs = -1;
    Vec3 mins{}, maxs{};
    std::uint32_t first_marksurface = 0;
    std::uint32_t marksurface_count = 0;
    std::array<std::uint8_t, 4> ambient{};
    bool operator==(const BspLeaf&) const = default;
};

// A negative child is a contents value.
struct ClipNode {
    std::int32_t plane = 0;
    std::array<std::int32_t, 2> children{};
    bool operator==(const ClipNode&) const = default;
};

// One slot of the textures lump that holds a readable texture.
struct MipTexEntry {
    std::string name;  // decoded, ASCII letters lower-cased
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Position of mip level 0 from the start of the textures lump, when its pixels lie wholly
    // within the lump.
    std::optional<std::uint32_t> pixel_offset;
    bool operator==(const MipTexEntry&) const = default;
};

// The textures list: `size()` is the lump's slot count, but only the slots whose offsets lie
// inside the lump's offset table are stored; every index beyond them reads as absent, and
// iteration visits the stored slots only. (A count near 2^32 in a small lump costs nothing.)
class TextureList {
public:
    using Slot = std::optional<MipTexEntry>;

    TextureList() = default;
    // `count` slots of which the first `stored.size()` are held (count is raised to that size).
    TextureList(std::vector<Slot> stored, std::uint64_t count);
    explicit TextureList(std::vector<Slot> stored);

    std::uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The slot at `index`: absent beyond the stored slots and beyond the count.
    const Slot& operator[](std::uint64_t index) const;
    // The stored slots (a prefix of the list).
    const std::vector<Slot>& stored() const { return stored_; }
    auto begin() const { return stored_.begin(); }
    auto end() const { return stored_.end(); }
    void push_back(Slot slot);
    bool operator==(const TextureList&) const = default;

private:
    std::vector<Slot> stored_;
    std::uint64_t count_ = 0;
};

// An immutable byte string that may share its storage with others (BSPX lumps read from one
// file share one copy of its bytes, however their data overlap).
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(std::vector<std::uint8_t> bytes);  // NOLINT: implicit, owns the bytes
    SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>> owner, std::size_t offset, std::size_t size);

    const std::uint8_t* data() const { return owner_ ? owner_->data() + offset_ : nullptr; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }
    std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }
    friend bool operator==(const SharedBytes& a, const SharedBytes& b);

private:
    std::shared_ptr<const std::vector<std::uint8_t>> owner_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

struct BspxLump {
    std::string name;  // at most 24 bytes on disk; the writer keeps the first 23
    SharedBytes data;
    bool operator==(const BspxLump&) const = default;
};

// One texture slot for `Bsp::set_textures`.
struct TextureInput {
    std::string name;
    std::vector<std::vector<std::uint8_t>> mips;  // level 0 first; empty: pixels not embedded
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A face's lightmap frame.
struct LightmapExtents {
    std::array<std::int32_t, 2> texture_mins{};
    std::array<std::int32_t, 2> extents{};
    std::int32_t luxel_size = 16;

    // Width and height in luxels (0 when not positive).
    std::array<std::uint32_t, 2> size() const;
    std::uint64_t luxel_count() const;
    // Luxel coordinates of the texture coordinate (s, t).
    std::array<float, 2> luxel_coords(float s, float t) const;
    bool operator==(const LightmapExtents&) const = default;
};

// One lightmap inside the lighting data.
struct LightmapSpan {
    std::uint32_t face = 0;
    std::uint64_t offset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t style_count = 0;
    bool operator==(const LightmapSpan&) const = default;
};

// The largest offset + width x height x style_count over the list (0 for none).
std::uint64_t lightmap_spans_end(std::span<const LightmapSpan> spans);

struct LightHit {
    std::uint32_t face = 0;
    Vec3 point{};
};

// The failures of the level readers; `message()` is the one line users see.
class BspError {
public:
    struct NotBsp {
        std::array<std::uint8_t, 4> bytes{};
    };
    struct Truncated {
        std::string lump;  // "header", "lit header", "textures" or a lump name
        std::uint64_t offset = 0;
        std::uint64_t wanted = 0;
        std::uint64_t size = 0;  // of the file, or of the textures lump for its own shortfall
    };
    struct NotWholeRecords {
        std::string lump;
        std::uint64_t length = 0;
        std::uint64_t record_size = 0;
    };
    struct NotLit {
        std::array<std::uint8_t, 4> bytes{};
    };
    struct LitVersion {
        std::uint32_t version = 0;
    };
    struct TextureSize {
        std::string name;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    using Detail = std::variant<NotBsp, Truncated, NotWholeRecords, NotLit, LitVersion, TextureSize>;

    BspError(Detail d) : detail(std::move(d)) {}  // NOLINT: implicit from a variant
    std::string message() const;
    template <class T>
    bool is() const { return std::holds_alternative<T>(detail); }
    template <class T>
    const T* get() const { return std::get_if<T>(&detail); }

    Detail detail;
};

std::string to_string(const BspError& e);

// A compiled level. Fields in this order; see the file format notes in bsp.cpp.
struct Bsp {
    std::vector<BspxLump> bspx;
    std::string entities;
    std::vector<Plane> planes;
    std::vector<Vec3> vertices;
    std::vector<Edge> edges;
    std::vector<std::int32_t> surfedges;  // negative: the edge taken backwards
    std::vector<TexInfo> texinfo;
    TextureList textures;
    std::vector<BspFace> faces;
    std::vector<BspModel> models;
    std::vector<BspNode> nodes;
    std::vector<BspLeaf> leafs;
    std::vector<ClipNode> clipnodes;
    std::vector<std::uint32_t> marksurfaces;
    std::vector<std::uint8_t> visibility;
    std::vector<std::uint8_t> lighting;
    // What `write` writes for each lump, by directory index.
    std::array<std::vector<std::uint8_t>, lump::count> raw_lumps{};
    // The directory offsets read from the file (all 0 in a new record).
    std::array<std::uint32_t, lump::count> stored_offsets{};
    // Directory indices in file layout order (a permutation of 0..14).
    std::array<std::uint32_t, lump::count> lump_order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // The bytes before each lump of `lump_order`, then the tail after the last one.
    std::array<std::vector<std::uint8_t>, lump::count + 1> gaps{};
    bool bsp2 = false;

    // An empty level in the given layout (a default-constructed record is `create(false)`).
    static Bsp create(bool bsp2);

    // Rebuilds `raw_lumps` (all but the textures lump) from the parsed lists at the record's width.
    void encode_lumps();

    // Replaces the textures lump and the `textures` list; fails with `TextureSize`, changing
    // nothing, when an input with mips is not a multiple of 16 on both axes.
    tl::expected<void, BspError> set_textures(std::span<const TextureInput> inputs);

    // ---- level queries (never fail; an index out of range gives a neutral result) ----

    std::vector<Vec3> face_vertices(const BspFace& face) const;
    std::vector<std::uint32_t> face_vertex_indices(const BspFace& face) const;
    LightmapExtents lightmap_extents(const BspFace& face, std::int32_t luxel_size) const;
    LightmapExtents face_extents(std::uint64_t face) const;
    std::int32_t luxel_size(std::uint64_t face) const;
    // The data of the first "LMSHIFT" lump, or an empty span.
    std::span<const std::uint8_t> lmshift() const;
    std::int32_t face_lightofs(std::uint64_t face) const;
    bool face_has_lightmap(std::uint64_t face) const;
    void set_lmoffset(std::span<const std::int32_t> offsets);
    // Replaces the data of the first lump of that name, or appends a new lump.
    void set_bspx_lump(std::string_view name, SharedBytes data);
    // The first BSPX lump of that name (byte-exact, case-sensitive), or null.
    const BspxLump* find_bspx_lump(std::string_view name) const;
    std::uint64_t vis_row_bytes() const;
    // Whether the point lies in a solid or sky leaf below `node` (negative: a leaf, as children).
    bool point_in_solid(std::int32_t node, const Vec3& point) const;
    std::optional<Vec3> luxel_position(const BspFace& face, const LightmapExtents& extents, std::int32_t x,
                                       std::int32_t y) const;
    std::optional<LightHit> trace_down(const Vec3& point, float distance) const;
    // Colour (1.0 for byte 255) at the point on the face's first style; `rgb` is `.lit` data.
    std::optional<Vec3> sample_lightmap(std::uint64_t face, const Vec3& point,
                                        std::optional<std::span<const std::uint8_t>> rgb = std::nullopt) const;
    std::optional<Vec3> light_at(const Vec3& point, float distance, float lift,
                                 std::optional<std::span<const std::uint8_t>> rgb = std::nullopt) const;
    std::vector<LightmapSpan> lightmap_spans() const;
    // Drops planes that no node, clip node or face names and renumbers the references;
    // references out of range are left as they are.
    void compact_planes();
};

// Reads a whole `.bsp` file image.
tl::expected<Bsp, BspError> read(std::span<const std::uint8_t> file);

// The whole file image of the level (raw lumps as they stand).
std::vector<std::uint8_t> write(const Bsp& level);

// Text decoded from bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// Whether the bytes are valid UTF-8.
bool utf8_valid(std::span<const std::uint8_t> bytes);

}  // namespace mornet::bsp

namespace mornet::bspx {
// Removes the first lump with that name and returns its data; the others keep their order.
std::optional<bsp::SharedBytes> take_lump(std::vector<bsp::BspxLump>& lumps, std::string_view name);
}  // namespace mornet::bspx
