#pragma once
// Property lookup on a parsed map entity and the value-text rules every property reader shares:
// Unicode white space, trimming, splitting and the number grammar.

#include <optional>
#include <string_view>
#include <vector>

#include <mornet/map.hpp>

namespace quarrow::lib {

// The value of the property named `key`: a key equal to it byte for byte wins; otherwise, among
// the keys that equal it (or it without its leading underscores) once trimmed of white space, the
// lowest in byte order. The value is returned as stored. Same answer every run.
std::optional<std::string_view> get(const mornet::map::MapEntity& entity, std::string_view key);

// The value of the property whose key is exactly `key`.
std::optional<std::string_view> exact(const mornet::map::MapEntity& entity, std::string_view key);

// The entity's "classname" (exact key), or nothing.
std::optional<std::string_view> classname(const mornet::map::MapEntity& entity);

// Whether the code point is Unicode white space (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool is_space(char32_t c);

// The text without white space at either end (UTF-8; invalid bytes are never white space).
std::string_view trim_space(std::string_view text);

// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_space(std::string_view text);

// A whole decimal floating-point text after trimming: optional sign, digits with an optional
// fraction, optional exponent, or inf, infinity, nan in any letter case. Anything else: nothing.
std::optional<double> parse_number(std::string_view text);
std::optional<float> parse_number_f32(std::string_view text);

}  // namespace quarrow::lib
