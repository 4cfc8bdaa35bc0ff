// Property lookup on parsed map entities and the shared rules of property value text.

#include "quarrow/map_entity.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace quarrow::lib {
namespace {

// Decodes one UTF-8 scalar at `i`; invalid bytes decode as U+FFFD taking one byte.
char32_t decode(std::string_view s, std::size_t i, std::size_t& length) {
    // Reads s[i] without a bounds check, so `i` must be below s.size(). The loops that call this
    // keep to that.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the six payload bits of the byte `k` places on, or -1 when the text ends first or the
    // byte is not a continuation byte.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    // Set before any check, so each rejection below leaves a length of one: the caller moves past
    // the bad byte and tries again at the next.
    length = 1;
    if (b0 < 0x80) return b0;
    if ((b0 & 0xE0) == 0xC0) {
        const int c1 = cont(1);
        if (c1 < 0) return 0xFFFD;
        const char32_t c = (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
        // Overlong form: C0 A0 would give 0x20, a space hidden in two bytes, and is refused.
        if (c < 0x80) return 0xFFFD;
        length = 2;
        return c;
    }
    if ((b0 & 0xF0) == 0xE0) {
        // A failed c1 passes its -1 on to c2, so testing c2 alone covers both bytes. The four-byte
        // case chains c3 the same way.
        const int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2);
        if (c2 < 0) return 0xFFFD;
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
        // Refuses overlong forms and the surrogate range, which is not valid in UTF-8.
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
        length = 3;
        return c;
    }
    if ((b0 & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2), c3 = c2 < 0 ? -1 : cont(3);
        if (c3 < 0) return 0xFFFD;
        const char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
        // The upper bound matters too: F4 90 80 80 would come out as 0x110000, one past the last
        // code point.
        if (c < 0x10000 || c > 0x10FFFF) return 0xFFFD;
        length = 4;
        return c;
    }
    return 0xFFFD;
}

// Length of the white-space scalar ending at byte `end` (exclusive), or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        // Walk back over continuation bytes to the scalar's first byte.
        if ((static_cast<unsigned char>(s[end - len]) & 0xC0) == 0x80) continue;
        std::size_t got = 0;
        const char32_t c = decode(s, end - len, got);
        // The decoded length must reach exactly to `end`. For a space followed by a stray 0x80,
        // the walk stops at the space with len 2, but decode takes 1 byte, so the stray byte is
        // not trimmed as part of a space.
        return got == len && is_space(c) ? len : 0;
    }
    return 0;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds `a` alone, so `b` must already be lower case.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Whether the text (sign already taken) is digits with an optional fraction and exponent.
bool decimal_text(std::string_view s) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && ascii_digit(s[i])) ++i, ++digits;
    }
    // Counts digits on both sides of the point together: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && ascii_digit(s[i])) ++i, ++exp;
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" fail.
        if (exp == 0) return false;
    }
    return i == s.size();
}

// Trims, takes one sign, then reads a named value or a decimal. The sign is removed here because
// from_chars does not accept a leading plus. A second sign, as in "+-5", stays in the text and
// fails decimal_text.
template <class F>
std::optional<F> parse_as(std::string_view text) {
    std::string_view s = trim_space(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    F value{};
    if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity")) {
        value = std::numeric_limits<F>::infinity();
    } else if (ascii_iequal(s, "nan")) {
        value = std::numeric_limits<F>::quiet_NaN();
    } else {
        // from_chars alone would take more than plain decimals, such as "nan(1)", so the shape is
        // checked first.
        if (!decimal_text(s)) return std::nullopt;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
        if (r.ptr != s.data() + s.size()) return std::nullopt;
        // Out of range: overflow goes to an infinity, underflow to zero, as correct rounding would.
        if (r.ec == std::errc::result_out_of_range) {
            std::size_t e = s.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
            value = tiny ? F(0) : std::numeric_limits<F>::infinity();
        } else if (r.ec != std::errc()) {
            return std::nullopt;
        }
    }
    // Negating at the end lets one line serve numbers and infinities alike, and "-0" keeps its
    // sign as negative zero.
    return negative ? -value : value;
}

}  // namespace

// U+FFFD is not in the set, so a malformed byte counts as text: it stops trimming and belongs to a
// piece when splitting.
bool is_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The result is a view into `text` and lives no longer than it does. In blank text the first loop
// runs to the end, the second does not start, and the view is empty.
std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        const char32_t c = decode(text, begin, len);
        if (!is_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t len = space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

// Runs of white space yield no empty pieces: "  a  b " gives "a" and "b". The pieces are views
// into `text`.
std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_piece = false;
    while (i < text.size()) {
        std::size_t len = 0;
        const char32_t c = decode(text, i, len);
        if (is_space(c)) {
            if (in_piece) out.push_back(text.substr(start, i - start));
            in_piece = false;
        } else if (!in_piece) {
            in_piece = true;
            start = i;
        }
        i += len;
    }
    if (in_piece) out.push_back(text.substr(start));
    return out;
}

// The float version parses straight to float instead of narrowing a double, which avoids rounding
// twice. The ranges differ as well: "1e39" is finite here and infinite there.
std::optional<double> parse_number(std::string_view text) { return parse_as<double>(text); }
std::optional<float> parse_number_f32(std::string_view text) { return parse_as<float>(text); }

// The view points into the entity's own string, so it must not outlive the entity or a change to
// that property.
std::optional<std::string_view> exact(const mornet::map::MapEntity& entity, std::string_view key) {
    auto it = entity.properties.find(std::string(key));
    if (it == entity.properties.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string_view> classname(const mornet::map::MapEntity& entity) { return exact(entity, "classname"); }

// An exact key wins outright. Otherwise stored keys are compared after trimming, with the asked
// key or with that key less its leading underscores: "_light" finds " light ", while "light" does
// not find "_light".
std::optional<std::string_view> get(const mornet::map::MapEntity& entity, std::string_view key) {
    if (auto hit = exact(entity, key)) return hit;
    std::string_view bare = key;
    while (!bare.empty() && bare.front() == '_') bare.remove_prefix(1);
    const std::string* best_key = nullptr;
    const std::string* best_value = nullptr;
    for (const auto& [k, v] : entity.properties) {
        const std::string_view t = trim_space(k);
        if (t != key && t != bare) continue;
        // Several stored keys can trim to the same text. Taking the smallest raw key makes the
        // answer independent of the container's order.
        if (!best_key || k < *best_key) {
            best_key = &k;
            best_value = &v;
        }
    }
    if (!best_value) return std::nullopt;
    return std::string_view(*best_value);
}

}  // namespace quarrow::lib
