#pragma once
// Entity text: the brace-delimited key/value blocks of a level's entities lump and the outer
// syntax of a .map file. The parser keeps nested blocks (brushes in a .map) as views into the
// text; the writers order properties "classname" first, then by key bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace mornet::map {
struct MapEntity;
}

namespace mornet::entity {

// Key to value, one entry per distinct key (exact, case-sensitive bytes). Iteration order means
// nothing: writers go through `sorted_properties`.
using Properties = std::unordered_map<std::string, std::string>;

// A nested block, kept as the bytes strictly between its braces. Valid while the parsed text is.
struct SubBlock {
    std::string_view text;
    std::size_t start = 0;  // byte offset in the parsed text of the first byte after '{'
};

struct Entity {
    std::vector<SubBlock> blocks;
    Properties properties;
};

// A syntax error of entity or map text: where it is, what was expected there, what stands there.
struct EntityError {
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in Unicode scalar values
    const char* expected = "";
    std::string found;

    // "line {}, column {}: expected {}, found {}"
    std::string text() const;
};

// Parses a whole text into its entities, in text order. The first error ends the parse.
tl::expected<std::vector<Entity>, EntityError> parse(std::string_view text);

// The error for a byte position in `text` (a position at or past the end points just after the
// last visible character).
EntityError syntax_error(std::string_view text, std::size_t position, const char* expected);

// The (key, value) pairs of one entity in write order: "classname" first, then ascending bytes.
std::vector<std::pair<std::string_view, std::string_view>> sorted_properties(const Properties& properties);

// Parsed entities written again with sorted keys, sub-blocks unchanged.
std::string write_sorted(const std::vector<Entity>& entities);

// The entities lump of a compile. `models` lists the entities that become brush models 1, 2, ...
// (their "model" key is replaced by "*N", written first); `omitted` lists entities left out
// (entity 0, the world, is always written). Quotes are removed from keys and values.
std::string write_entities(const std::vector<map::MapEntity>& entities, std::span<const std::uint32_t> models,
                           std::span<const std::uint32_t> omitted);

// The expectation texts of entity text.
namespace expect {
inline constexpr const char* entity = "an entity, opening with '{'";
inline constexpr const char* property = "a property, a sub-block, or '}'";
inline constexpr const char* value = "a property value";
inline constexpr const char* closing_quote = "a closing quote";
inline constexpr const char* closing_brace = "a closing '}'";
}  // namespace expect

}  // namespace mornet::entity
