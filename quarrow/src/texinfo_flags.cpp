// Extended texinfo flags and texinfo.json.

#include "quarrow/texinfo_flags.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <unordered_map>

#include <mornet/files.hpp>

#include "quarrow/entities.hpp"
#include "quarrow/map_entity.hpp"

namespace quarrow::lib {
namespace {

using mornet::map::MapEntity;

// A side's texture identity: the eight axis values bit for bit and the texture index.
struct AxisKey {
    // The first four slots hold the s axis and the last four the t axis. Comparing raw bits means
    // 0.0 and -0.0 count as different, while two NaNs with the same bits count as equal.
    std::array<std::uint32_t, 8> bits{};
    std::uint32_t texture = 0;
    bool operator==(const AxisKey&) const = default;
};
struct AxisKeyHash {
    std::size_t operator()(const AxisKey& k) const noexcept {
        // Equal keys must hash alike, so exactly the fields the defaulted equality compares are
        // mixed in. The final fold lets the low bits depend on the high half too.
        std::uint64_t h = 0xCBF29CE484222325ull ^ k.texture;
        for (auto b : k.bits) h = (h ^ b) * 0x100000001B3ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

AxisKey key_of(const std::array<float, 4>& s, const std::array<float, 4>& t, std::uint32_t texture) {
    AxisKey k;
    for (std::size_t i = 0; i < 4; ++i) {
        k.bits[i] = std::bit_cast<std::uint32_t>(s[i]);
        k.bits[i + 4] = std::bit_cast<std::uint32_t>(t[i]);
    }
    k.texture = texture;
    return k;
}

// JSON has no infinity or NaN, so a non-finite value becomes null here.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Property reads from the owner, falling back to the world entity where the owner allows it.
struct Reader {
    // A reader only borrows its entities, and the views it returns point into their text, so both
    // entities must outlive it. A null fallback means the owner alone is read.
    const MapEntity& owner;
    const MapEntity* fallback;

    std::optional<std::string_view> text(std::string_view key) const {
        // Presence decides, not validity. If the owner has "_minlight" "abc" and the world has
        // "10", the owner's text wins, fails to parse, and value() yields nothing.
        if (auto v = get(owner, key)) return v;
        if (fallback) return get(*fallback, key);
        return std::nullopt;
    }
    std::optional<double> value(std::string_view key) const {
        auto t = text(key);
        return t ? parse_number(*t) : std::nullopt;
    }
};

ExtendedFlags flags_of(const Reader& r) {
    ExtendedFlags out = nlohmann::json::object();

    // Phong: `_phong_angle` when it parses, else 89 when `_phong` is on.
    const auto angle = r.value("_phong_angle");
    const auto phong = r.value("_phong");
    // An angle that parses is enough by itself: "_phong" "0" with "_phong_angle" "30" still writes
    // 30.
    if (angle || (phong && *phong != 0.0)) out["phong_angle"] = number(angle ? *angle : 89.0);
    if (auto v = r.value("_phong_angle_concave")) out["phong_angle_concave"] = number(*v);
    if (auto v = r.value("_minlight")) out["minlight"] = number(*v);

    // Minimum-light colour: the first text found, exactly three numbers among its pieces.
    std::optional<std::string_view> colour = get(r.owner, "_minlight_color");
    if (!colour && r.fallback) colour = get(*r.fallback, "_minlight_color");
    // The key is settled before the entity, so a world `_minlight_color` beats the owner's own
    // `_mincolor`.
    if (!colour) colour = get(r.owner, "_mincolor");
    if (!colour && r.fallback) colour = get(*r.fallback, "_mincolor");
    if (colour) {
        nlohmann::json numbers = nlohmann::json::array();
        for (auto piece : split_space(*colour))
            if (auto n = parse_number(piece)) numbers.push_back(number(*n));
        // Pieces that are not numbers have been skipped, so "255 x 128 0" still gives a colour.
        // "255 128" gives none, and no later key is tried.
        if (numbers.size() == 3) out["minlight_color"] = std::move(numbers);
    }

    // This is a text test, not a numeric one: "0.0" sets the flag just as "1" does.
    if (auto v = r.text("_lightignore"); v && trim_space(*v) != "0") out["no_minlight"] = true;
    if (auto v = r.value("_light_twosided"); v && *v != 0.0) out["light_twosided"] = true;
    if (auto v = r.value("_light_alpha")) out["light_alpha"] = number(*v);

    // Shadow: a negative `_shadow` opts out; illusionary detail opts out unless it says otherwise.
    const auto shadow = r.value("_shadow");
    if (shadow && *shadow < 0.0) {
        out["no_shadow"] = true;
    } else if (auto c = classname(r.owner); c && *c == "func_detail_illusionary") {
        // Read from the owner directly, past the fallback: a world `_shadow` of 1 does not give
        // illusionary detail its shadow back, only a positive value on the entity itself does.
        const auto own = get(r.owner, "_shadow");
        const auto own_value = own ? parse_number(*own) : std::nullopt;
        if (!(own_value && *own_value > 0.0)) out["no_shadow"] = true;
    }
    if (auto v = r.value("_dirt"); v && *v < 0.0) out["no_dirt"] = true;
    return out;
}

}  // namespace

TexinfoFlags gather_texinfo_flags(const std::vector<MapEntity>& entities, const mornet::bsp::Bsp& level,
                                  const std::vector<tandrel::BrushFace>& sides) {
    // The first side with a given (axes, texture) decides the owner.
    std::unordered_map<AxisKey, std::uint32_t, AxisKeyHash> owners;
    owners.reserve(sides.size());
    // try_emplace leaves an existing entry alone, which is what makes the first side win when
    // several entities share a texinfo.
    for (const auto& s : sides) owners.try_emplace(key_of(s.s_axis, s.t_axis, s.texture), s.entity);

    const auto classes = EntityClasses::standard();
    const MapEntity* world = nullptr;
    for (const auto& e : entities)
        if (classes.world_class(e)) {
            world = &e;
            break;
        }

    TexinfoFlags out = nlohmann::json::object();
    for (std::size_t i = 0; i < level.texinfo.size(); ++i) {
        const auto& ti = level.texinfo[i];
        ExtendedFlags flags = nlohmann::json::object();
        // The lookup succeeds only when the texinfo's axes carry the same float bits as the
        // side's. Without a match the texinfo can still get `is_special` below.
        auto it = owners.find(key_of(ti.s_axis, ti.t_axis, ti.miptex));
        // The side's entity number is used as an index into `entities`, so it is range-checked
        // first.
        if (it != owners.end() && it->second < entities.size()) {
            const MapEntity& owner = entities[it->second];
            const Reader reader{owner, classes.world_model_class(owner) ? world : nullptr};
            flags = flags_of(reader);
        }
        if (ti.flags & 1u) flags["is_special"] = true;
        // The output is sparse: texinfos without flags are left out, and the key is the texinfo
        // index in decimal.
        if (!flags.empty()) out[std::to_string(i)] = std::move(flags);
    }
    return out;
}

std::filesystem::path texinfo_json_path(const std::filesystem::path& map_path) {
    // "maps/a.map" becomes "maps/a.texinfo.json"; only the last extension is replaced.
    std::filesystem::path p = map_path;
    p.replace_extension("texinfo.json");
    return p;
}

std::string texinfo_json_text(const TexinfoFlags& flags) { return flags.dump(2); }

tl::expected<std::uint64_t, std::string> write_texinfo_json(const std::filesystem::path& map_path,
                                                            const TexinfoFlags& flags) {
    const auto path = texinfo_json_path(map_path);
    std::string text;
    try {
        // Serialising comes before any file access, so a failure here leaves an existing file
        // untouched.
        text = texinfo_json_text(flags);
    } catch (const nlohmann::json::exception& e) {
        return tl::unexpected(std::string("cannot serialise the extended texinfo flags: ") + e.what());
    }
    if (auto w = mornet::files::write_atomically(path, std::string_view(text)); !w)
        return tl::unexpected("cannot write " + path.string() + ": " + w.error());
    // The result counts the texinfos that have flags, not bytes. With none, an empty object is
    // still written and 0 returned.
    return static_cast<std::uint64_t>(flags.size());
}

}  // namespace quarrow::lib
