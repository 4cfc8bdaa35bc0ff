// UTF-8 decoding, White_Space and the quoted form used by error reports.

#include "entity_unicode.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace mornet::unicode {

namespace {

// Both ends are inclusive. The table below must stay sorted and free of overlaps, because
// escaped() searches it by halves.
struct Range {
    char32_t first, last;
};

// Characters written as \u{...}: format characters, separators other than the space, private
// use, noncharacters and the common blocks of combining marks.
constexpr Range escaped_ranges[] = {
    {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605},
    {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DD},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x070F, 0x070F}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x082D}, {0x0859, 0x085B},
    {0x08D3, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09CD}, {0x0A01, 0x0A03}, {0x0A3C, 0x0A51},
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0ACD}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B57},
    {0x0BBE, 0x0BCD}, {0x0C00, 0x0C04}, {0x0C3E, 0x0C56}, {0x0D00, 0x0D03}, {0x0D3E, 0x0D4D},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC},
    {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F71, 0x0F84}, {0x1680, 0x1680}, {0x180B, 0x180E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x20D0, 0x20FF}, {0x3000, 0x3000},
    {0x302A, 0x302F}, {0x3099, 0x309A}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0x1D165, 0x1D169}, {0x1D16D, 0x1D182}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool escaped(char32_t cp) {
    // Covers the control characters on both sides of printable ASCII, including DEL, so the table
    // need not list them.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    // The mask drops the plane bits and the lowest bit, so 0x1FFFE and 0x1FFFF both leave 0xFFFE.
    if ((cp & 0xFFFE) == 0xFFFE) return true;  // noncharacters of every plane
    // Finds the first range that starts after cp; only the range before it can hold cp. For 0x0301
    // that is 0x0300 to 0x036F, so it is escaped. If no range starts at or below cp, there is
    // nothing to step back to.
    auto it = std::upper_bound(std::begin(escaped_ranges), std::end(escaped_ranges), cp,
                               [](char32_t c, const Range& r) { return c < r.first; });
    return it != std::begin(escaped_ranges) && cp <= std::prev(it)->last;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Any malformed sequence gives U+FFFD with length 1, so a caller moves on by one byte and looks at
// the next one afresh. The length is never 0 and never reaches past the end of `s`, which the
// loops below rely on. A real U+FFFD in the text has length 3, which tells the two apart.
Decoded decode(std::string_view s, std::size_t i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp, min;
    // min is the smallest value that needs this length. 0xC0 and 0xC1 are left out because they
    // could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return {0xFFFD, 1};
    if (i + len > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if (!continuation(b)) return {0xFFFD, 1};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the last code point: E0 80 80 gives 0,
    // below its min of 0x800, and F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
}

// Zero-width characters such as U+200B and U+FEFF are not in the set, so trimming keeps them.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        // Step back to the start of the last character (at most three continuation bytes).
        std::size_t start = s.size() - 1;
        for (int k = 0; k < 3 && start > 0 && continuation(static_cast<unsigned char>(s[start])); ++k) --start;
        auto d = decode(s, start);
        // A cut-off sequence such as E3 80 decodes with length 1 and misses the end, so its last
        // byte alone stands as U+FFFD. That is not white space, and trimming stops there.
        if (start + d.length != s.size()) {  // not one whole character: a stray byte
            start = s.size() - 1;
            d = {0xFFFD, 1};
        }
        if (!is_white_space(d.cp)) break;
        s = s.substr(0, start);
    }
    return s;
}

// The end is trimmed first, so text of nothing but white space is already empty when the forward
// loop starts.
std::string_view trim(std::string_view s) {
    s = trim_end(s);
    std::size_t i = 0;
    while (i < s.size()) {
        auto d = decode(s, i);
        if (!is_white_space(d.cp)) break;
        i += d.length;
    }
    return s.substr(i);
}

// Each invalid byte counts as one character, in step with decode.
std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode(s, i).length) ++n;
    return n;
}

// Returns a view into `s` that never splits a valid character.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode(s, i).length;
    return s.substr(0, i);
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode(s, i);
        switch (d.cp) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                // Length 1 marks a failed decode. A real U+FFFD has length 3, is not in the table
                // and is copied as it stands.
                if (d.cp == 0xFFFD && d.length == 1 && static_cast<unsigned char>(s[i]) >= 0x80)
                    out += "\xEF\xBF\xBD";  // an invalid byte shows as the replacement character
                else if (escaped(d.cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.cp));
                else out.append(s.substr(i, d.length));
        }
        i += d.length;
    }
    out += '"';
    return out;
}

// Unlike decode, a broken sequence is replaced as a unit: E2 82 41 gives one U+FFFD and then "A",
// where decode would report two bad bytes before the "A".
std::string lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        std::uint8_t b0 = bytes[i];
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
        // Narrowing the second byte rules out overlong forms, surrogates and values past U+10FFFF
        // at once. In ED A0 80 the A0 is above 0x9F, so ED is replaced alone, and the two stray
        // bytes after it give one U+FFFD each.
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        // Starting at 1 means a byte that can't lead a sequence, where len stays 0, is still
        // consumed and the loop moves on.
        std::size_t k = 1;
        if (len != 0) {
            for (; k < len && i + k < n; ++k) {
                std::uint8_t b = bytes[i + k];
                bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
                if (!ok) break;
            }
        }
        // k also falls short of len when the input ends inside a sequence; the bytes matched so
        // far then become one U+FFFD.
        if (len != 0 && k == len) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += k;
    }
    return out;
}

}  // namespace mornet::unicode
