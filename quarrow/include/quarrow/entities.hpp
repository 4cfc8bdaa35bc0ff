#pragma once
// The fixed classname and texture-name lists that classify brushes, and the tests built on them.
// Classnames compare exactly (case-sensitive); texture names are ASCII-lower-cased first.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <mornet/map.hpp>

namespace quarrow::lib {

struct EntityClasses {
    std::vector<std::string> trigger_prefixes;      // classname begins with one
    std::vector<std::string> world_classes;         // classname equals one
    std::vector<std::string> solid_detail_classes;  // classname equals one
    std::vector<std::string> detail_prefixes;       // classname begins with one
    std::vector<std::string> world_model_classes;   // classname equals one
    std::vector<std::string> illusionary_classes;
    std::vector<std::string> wall_classes;
    std::vector<std::string> fence_classes;
    std::vector<std::string> tool_textures;         // lower-cased name equals one
    std::vector<std::string> clip_texture_parts;    // lower-cased name contains one
    std::string nodraw_part;                        // lower-cased name contains it

    // The compile's lists.
    static EntityClasses standard();

    // Entity tests; an entity without classname is of world class and world-model class.
    bool world_class(const mornet::map::MapEntity& e) const;
    bool world_model_class(const mornet::map::MapEntity& e) const;
    bool trigger(const mornet::map::MapEntity& e) const;
    bool detail(const mornet::map::MapEntity& e) const;
    bool collision_class(const mornet::map::MapEntity& e) const;
    bool illusionary(const mornet::map::MapEntity& e) const;
    bool wall(const mornet::map::MapEntity& e) const;
    bool fence(const mornet::map::MapEntity& e) const;

    // Texture tests.
    bool tool_texture(std::string_view name) const;
    bool clip_texture(std::string_view name) const;
    bool nodraw(std::string_view name) const;
};

// "skip", "*waterskip", "*slimeskip", "!waterskip", "!slimeskip", "*lavaskip", "!lavaskip".
bool skip_texture(std::string_view name);

// ASCII letters lower-cased.
std::string ascii_lower(std::string_view text);

// The ids of the layers the map marks as omitted from export.
std::set<std::string> omitted_layers(const std::vector<mornet::map::MapEntity>& entities);

// The entity's origin: exactly three numbers among the pieces of its "origin" value.
std::optional<std::array<float, 3>> origin(const mornet::map::MapEntity& e);

}  // namespace quarrow::lib
