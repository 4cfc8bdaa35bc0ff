// Entity text: the one-pass parser, the position report, and the two writers.

#include "mornet/entity.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "mornet/map.hpp"
#include "entity_unicode.hpp"

namespace mornet::entity {

namespace {

// Vertical tab is not in this set, so one between tokens ends skip_blank and is reported as an
// unexpected character.
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The parser's read position. pos moves only forward and stays at or below text.size(), which
// skip_blank and quoted both keep to.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    // Call only when at_end() is false, since the index is not checked.
    char peek() const { return text[pos]; }

    // White space and line comments.
    void skip_blank() {
        while (pos < text.size()) {
            char c = text[pos];
            if (is_space(c)) {
                ++pos;
            } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
                auto lf = text.find('\n', pos + 2);
                // Stops on the newline, not after it; the next turn skips it as white space. A
                // comment on the last line without a newline runs to the end of the text.
                pos = lf == std::string_view::npos ? text.size() : lf;
            } else {
                break;
            }
        }
    }
};

// The bytes between the quote at `open` and the next quote; `end` gets the position after it.
tl::expected<std::string_view, EntityError> quoted(std::string_view text, std::size_t open, std::size_t& end) {
    // There are no escapes: a backslash is an ordinary byte, and a string may span lines because
    // only the next quote ends it.
    auto close = text.find('"', open + 1);
    // The error points at the opening quote, since the missing one has no position. `end` is left
    // untouched on this path.
    if (close == std::string_view::npos) return tl::unexpected(syntax_error(text, open, expect::closing_quote));
    end = close + 1;
    return text.substr(open + 1, close - open - 1);
}

}  // namespace

std::string EntityError::text() const {
    return fmt::format("line {}, column {}: expected {}, found {}", line, column, expected, found);
}

EntityError syntax_error(std::string_view text, std::size_t position, const char* expected) {
    // A position at the end points just after the last visible character.
    if (position >= text.size()) position = unicode::trim_end(text).size();

    // The search starts one byte before position, so a newline at position itself counts as the
    // end of its line and not as the start of the next.
    auto line_start = text.rfind('\n', position == 0 ? 0 : position - 1);
    // Position 0 is tested as well because the search then looks at byte 0 and could match a
    // newline there, which would put line_start past position.
    if (position == 0 || line_start == std::string_view::npos) line_start = 0;
    else line_start += 1;

    EntityError error;
    error.expected = expected;
    error.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    // Columns count characters, not bytes, so a multi-byte character before the position moves the
    // column by one.
    error.column = 1 + unicode::count_chars(text.substr(line_start, position - line_start));

    // When position was moved back to the trimmed end, only white space follows it, so the rest
    // becomes empty and reads as end of input.
    auto rest = text.substr(position);
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    rest = unicode::trim_end(rest);
    if (rest.empty()) {
        error.found = "end of input";
    } else {
        // The cut falls between characters, and the dots go outside the quotes so they can't be
        // taken for input.
        auto head = unicode::first_chars(rest, 32);
        error.found = unicode::quoted(head);
        if (head.size() < rest.size()) error.found += "...";
    }
    return error;
}

// The outer loop takes one entity per turn and the inner loop one property or sub-block. The first
// error ends the parse and drops the entities read so far; blank text gives an empty list.
tl::expected<std::vector<Entity>, EntityError> parse(std::string_view text) {
    std::vector<Entity> entities;
    Cursor in{text};
    for (;;) {
        in.skip_blank();
        if (in.at_end()) return entities;
        if (in.peek() != '{') return tl::unexpected(syntax_error(text, in.pos, expect::entity));
        ++in.pos;

        Entity entity;
        for (;;) {
            in.skip_blank();
            if (in.at_end()) return tl::unexpected(syntax_error(text, in.pos, expect::property));
            char c = in.peek();
            if (c == '}') {
                ++in.pos;
                break;
            }
            if (c == '"') {
                // in.pos is passed twice: `open` is a copy, while `end` refers to the cursor and
                // moves it past the closing quote only on success.
                auto key = quoted(text, in.pos, in.pos);
                if (!key) return tl::unexpected(key.error());
                in.skip_blank();
                if (in.at_end() || in.peek() != '"') return tl::unexpected(syntax_error(text, in.pos, expect::value));
                auto value = quoted(text, in.pos, in.pos);
                if (!value) return tl::unexpected(value.error());
                // A repeated key keeps its last value. Key and value are copied into strings of
                // their own here.
                entity.properties.insert_or_assign(std::string(*key), std::string(*value));
                continue;
            }
            if (c != '{') return tl::unexpected(syntax_error(text, in.pos, expect::property));

            // A sub-block runs to the first closing brace outside quotes and comments; braces
            // inside it do not nest.
            std::size_t start = in.pos + 1;
            std::size_t p = start;
            bool closed = false;
            while (p < text.size()) {
                char b = text[p];
                if (b == '}') {
                    closed = true;
                    break;
                }
                // Quoted text is skipped whole, so a closing brace inside a string does not end
                // the block.
                if (b == '"') {
                    auto close = text.find('"', p + 1);
                    if (close == std::string_view::npos)
                        return tl::unexpected(syntax_error(text, p, expect::closing_quote));
                    p = close + 1;
                } else if (b == '/' && p + 1 < text.size() && text[p + 1] == '/') {
                    auto lf = text.find('\n', p + 2);
                    p = lf == std::string_view::npos ? text.size() : lf;
                } else {
                    ++p;
                }
            }
            if (!closed) return tl::unexpected(syntax_error(text, text.size(), expect::closing_brace));
            // The text leaves out both braces, and start is its offset in the input. In "{ {ab} }"
            // the inner brace is at 2, so start is 3, p is 5, the text is "ab" and the cursor goes
            // on at 6.
            entity.blocks.push_back(SubBlock{text.substr(start, p - start), start});
            in.pos = p + 1;
        }
        entities.push_back(std::move(entity));
    }
}

// The pairs are views into `properties`, which must outlive the result and stay unchanged while it
// is used.
std::vector<std::pair<std::string_view, std::string_view>> sorted_properties(const Properties& properties) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    pairs.reserve(properties.size());
    for (auto& [k, v] : properties) pairs.emplace_back(k, v);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        bool ac = a.first == "classname", bc = b.first == "classname";
        // Exactly one key is classname here, and it goes first. When neither or both are, the byte
        // order below decides, which keeps the comparison a valid strict ordering for std::sort.
        if (ac != bc) return ac;
        return a.first < b.first;  // string_view compares bytes as unsigned char
    });
    return pairs;
}

// Keys and values go out unfiltered; those from parse can't hold a quote, since a quote ends the
// string there. Blocks follow all properties, whatever their order in the input was.
std::string write_sorted(const std::vector<Entity>& entities) {
    std::string out;
    for (auto& e : entities) {
        out += "{\n";
        for (auto& [k, v] : sorted_properties(e.properties)) {
            out += '"';
            out += k;
            out += "\" \"";
            out += v;
            out += "\"\n";
        }
        for (auto& b : e.blocks) {
            out += '{';
            // A block from parse ended at a brace outside any comment, so the brace added after it
            // can't be swallowed by a line comment in the text.
            out += b.text;
            out += "}\n";
        }
        out += "}\n";
    }
    return out;
}

namespace {
// Drops quotes because the format has no escape for them: a"b is written as ab, where the quote
// would otherwise end the string early.
void append_unquoted(std::string& out, std::string_view s) {
    for (char c : s)
        if (c != '"') out += c;
}
void append_line(std::string& out, std::string_view key, std::string_view value) {
    out += '"';
    append_unquoted(out, key);
    out += "\" \"";
    append_unquoted(out, value);
    out += "\"\n";
}
}  // namespace

// Model references come from an entity's place in `models`, not from its own properties: with
// models {7, 3}, entity 3 gets "*2". Sub-blocks are not written.
std::string write_entities(const std::vector<map::MapEntity>& entities, std::span<const std::uint32_t> models,
                           std::span<const std::uint32_t> omitted) {
    // Model number (1-based, 0 for none) and omission per entity; the first listing wins.
    std::vector<std::size_t> model_of(entities.size(), 0);
    std::vector<bool> left_out(entities.size(), false);
    // Walking backwards lets the lowest index write last: for models {5, 5} entity 5 first gets 2,
    // then 1. Indexes beyond the entity list are ignored here and below.
    for (std::size_t k = models.size(); k-- > 0;)
        if (models[k] < entities.size()) model_of[models[k]] = k + 1;
    for (auto i : omitted)
        if (i < entities.size()) left_out[i] = true;

    std::string out;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        // Entity 0 is written even when it is listed as omitted. Leaving others out does not
        // renumber models, as the numbers were fixed above.
        if (i != 0 && left_out[i]) continue;
        out += "{\n";
        bool brush_model = model_of[i] != 0;
        // The generated reference comes before the sorted properties, so even classname follows
        // it.
        if (brush_model) append_line(out, "model", fmt::format("*{}", model_of[i]));
        for (auto& [k, v] : sorted_properties(entities[i].properties)) {
            // The entity's own model value is dropped so that the key does not appear twice.
            if (brush_model && k == "model") continue;
            append_line(out, k, v);
        }
        out += "}\n";
    }
    return out;
}

}  // namespace mornet::entity
