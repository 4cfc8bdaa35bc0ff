#pragma once
// The bits of Unicode that error positions need: UTF-8 decoding (an invalid byte reads as one
// U+FFFD), White_Space, character counts and the quoted form of a piece of text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

namespace mornet::unicode {

struct Decoded {
    char32_t cp;
    std::size_t length;
};
// The scalar value starting at byte `i` of `s` (i < s.size()).
Decoded decode(std::string_view s, std::size_t i);

bool is_white_space(char32_t cp);
// `s` without its trailing White_Space characters.
std::string_view trim_end(std::string_view s);
// `s` without its leading and trailing White_Space characters.
std::string_view trim(std::string_view s);
std::size_t count_chars(std::string_view s);
// The first `n` characters of `s` (all of it when it has fewer).
std::string_view first_chars(std::string_view s, std::size_t n);
// Between double quotes, with backslash, double quote, tab, CR, LF and NUL escaped, and control,
// non-printing and combining characters written as \u{hex}.
std::string quoted(std::string_view s);
// Bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD.
std::string lossy(std::span<const std::uint8_t> bytes);

}  // namespace mornet::unicode
