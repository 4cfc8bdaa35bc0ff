// Entity classes, texture-name tests, editor layers and entity origins.

#include "quarrow/entities.hpp"

#include <algorithm>

#include "quarrow/map_entity.hpp"

namespace quarrow::lib {
namespace {

bool equals_any(std::string_view s, const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return s == e; });
}
// An empty entry in the list would match every string here and in contains_any, so the lists must
// not hold one.
bool begins_with_any(std::string_view s, const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return s.starts_with(e); });
}
bool contains_any(std::string_view s, const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return s.find(e) != s.npos; });
}

// Absent or empty classnames count as world (and world-model) class.
bool in_classes_or_none(const mornet::map::MapEntity& e, const std::vector<std::string>& list) {
    const auto c = classname(e);
    return !c || c->empty() || equals_any(*c, list);
}

}  // namespace

EntityClasses EntityClasses::standard() {
    EntityClasses c;
    c.trigger_prefixes = {"trigger_"};
    // These names are matched whole, while detail_prefixes is matched by prefix. So func_detail
    // passes both world_class and detail, but func_detail_wall passes only detail.
    c.world_classes = {"worldspawn", "func_group", "func_detail"};
    c.solid_detail_classes = {"func_detail_wall"};
    c.detail_prefixes = {"func_detail"};
    c.world_model_classes = {"worldspawn",       "func_group",         "func_detail", "func_detail_illusionary",
                             "func_detail_wall", "func_detail_fence"};
    c.illusionary_classes = {"func_detail_illusionary"};
    c.wall_classes = {"func_detail_wall"};
    c.fence_classes = {"func_detail_fence"};
    c.tool_textures = {"clip", "hint", "hintskip", "trigger", "skip", "*waterskip", "*slimeskip", "*lavaskip"};
    c.clip_texture_parts = {"clip"};
    c.nodraw_part = "nodraw";
    return c;
}

bool EntityClasses::world_class(const mornet::map::MapEntity& e) const { return in_classes_or_none(e, world_classes); }
bool EntityClasses::world_model_class(const mornet::map::MapEntity& e) const {
    return in_classes_or_none(e, world_model_classes);
}
// An entity without a classname is not a trigger, whereas world_class accepts it. The class tests
// below that check c first follow the same rule.
bool EntityClasses::trigger(const mornet::map::MapEntity& e) const {
    const auto c = classname(e);
    return c && begins_with_any(*c, trigger_prefixes);
}
bool EntityClasses::detail(const mornet::map::MapEntity& e) const {
    const auto c = classname(e);
    return c && begins_with_any(*c, detail_prefixes);
}
// Takes the world classes plus func_detail_wall. Fences and illusionary details match neither
// list, so they answer false.
bool EntityClasses::collision_class(const mornet::map::MapEntity& e) const {
    if (world_class(e)) return true;
    const auto c = classname(e);
    return c && equals_any(*c, solid_detail_classes);
}
bool EntityClasses::illusionary(const mornet::map::MapEntity& e) const {
    const auto c = classname(e);
    return c && equals_any(*c, illusionary_classes);
}
bool EntityClasses::wall(const mornet::map::MapEntity& e) const {
    const auto c = classname(e);
    return c && equals_any(*c, wall_classes);
}
bool EntityClasses::fence(const mornet::map::MapEntity& e) const {
    const auto c = classname(e);
    return c && equals_any(*c, fence_classes);
}

// The lists hold lowercase names, so the name is lowered first. The match is on the whole name:
// "CLIP" is a tool texture, while "clip_metal" is not, though clip_texture accepts it because it
// looks for a part.
bool EntityClasses::tool_texture(std::string_view name) const { return equals_any(ascii_lower(name), tool_textures); }
bool EntityClasses::clip_texture(std::string_view name) const {
    return contains_any(ascii_lower(name), clip_texture_parts);
}
bool EntityClasses::nodraw(std::string_view name) const {
    static const std::vector<std::string> never_drawn = {"skip",       "null",       "bevel",     "*waterskip", "*slimeskip",
                                                         "!waterskip", "!slimeskip", "*lavaskip", "!lavaskip"};
    // An empty name is treated as drawable.
    if (name.empty()) return false;
    const std::string lower = ascii_lower(name);
    // The part test is guarded because find with an empty nodraw_part succeeds at position 0 and
    // would hide every texture.
    return (!nodraw_part.empty() && lower.find(nodraw_part) != std::string::npos) || equals_any(lower, never_drawn);
}

// Narrower than nodraw: "null", "bevel" and names that merely contain "nodraw" are not skip
// textures. It needs no EntityClasses object, since the list is fixed.
bool skip_texture(std::string_view name) {
    static const std::vector<std::string> skips = {"skip",       "*waterskip", "*slimeskip", "!waterskip",
                                                   "!slimeskip", "*lavaskip",  "!lavaskip"};
    return equals_any(ascii_lower(name), skips);
}

// Changes only the bytes A to Z and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through as they are and the length stays the same.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Collects the _tb_id of each editor layer marked to be left out. The result is a set, so layers
// that repeat an id yield one entry.
std::set<std::string> omitted_layers(const std::vector<mornet::map::MapEntity>& entities) {
    std::set<std::string> out;
    for (const auto& e : entities) {
        const auto type = exact(e, "_tb_type");
        if (!type || *type != "_tb_layer") continue;
        const auto omit = exact(e, "_tb_layer_omit_from_export");
        if (!omit) continue;
        const std::string_view t = trim_space(*omit);
        // Any text other than blank or exactly "0" switches the omission on: "1" and "yes" do, and
        // so does "00", because the value is compared as text and not as a number.
        if (t.empty() || t == "0") continue;
        // A layer without an id adds nothing.
        if (const auto id = exact(e, "_tb_id")) out.emplace(*id);
    }
    return out;
}

// Pieces that do not parse as numbers are passed over, and exactly three numbers must remain. "16
// 32 -8" gives {16, 32, -8}, while "16 32" and "1 2 3 4" give nothing.
std::optional<std::array<float, 3>> origin(const mornet::map::MapEntity& e) {
    const auto value = exact(e, "origin");
    if (!value) return std::nullopt;
    std::vector<float> numbers;
    for (auto piece : split_space(*value))
        if (auto n = parse_number_f32(piece)) numbers.push_back(*n);
    if (numbers.size() != 3) return std::nullopt;
    return std::array<float, 3>{numbers[0], numbers[1], numbers[2]};
}

}  // namespace quarrow::lib
