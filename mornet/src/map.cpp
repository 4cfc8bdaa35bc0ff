// Map sources: the syntax decision, the strict number grammar and the brush faces read straight
// from the file text at each sub-block's offset.

#include "mornet/map.hpp"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

#include "entity_unicode.hpp"

namespace mornet::map {

namespace {

// ASCII white space without the vertical tab; unquoted texture names end at exactly these bytes.
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Marks the bytes that may occur in a number, in any order. read_number takes the whole run of
// them and then checks its grammar, so "1-2" is one malformed number and not two good ones.
bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a literal the converter rejected as out of range is too large (else too small): the
// decimal exponent of its first significant digit decides.
bool overflows(std::string_view run) {
    // Expects a run that has already passed the grammar in read_number. "1e39" has magnitude 0 and
    // exponent 39, so it is too large; "0.001e-50" has magnitude -3 and sums to -53, so it is too
    // small.
    std::size_t i = 0;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
    std::int64_t magnitude = 0;  // exponent of the leading significant digit
    bool seen = false;
    std::int64_t int_digits = 0;
    for (; i < run.size() && is_digit(run[i]); ++i) {
        // Leading zeros carry no weight: "000123" counts three digits and gets magnitude 2.
        if (seen || run[i] != '0') {
            seen = true;
            ++int_digits;
        }
    }
    if (seen) {
        magnitude = int_digits - 1;
    } else if (i < run.size() && run[i] == '.') {
        std::int64_t zeros = 0;
        for (++i; i < run.size() && run[i] == '0'; ++i) ++zeros;
        // Each zero after the point lowers the exponent by one: "0.00012" has three zeros, giving
        // -4.
        magnitude = -zeros - 1;
    }
    while (i < run.size() && run[i] != 'e' && run[i] != 'E') ++i;
    std::int64_t exponent = 0;
    if (i < run.size()) {
        ++i;
        bool negative = false;
        if (i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
        // The cap keeps a very long exponent from overflowing the 64-bit sum, and is far beyond
        // what a float can hold. The grammar check guarantees that only digits are left here.
        for (; i < run.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (run[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    // Zero is a sufficient dividing line, because values a float cannot hold lie many powers of
    // ten away from 1 on either side.
    return magnitude + exponent >= 0;
}

// A cursor over the whole map text. The reading methods skip blanks first and move pos past what
// they accept; when a token is refused, pos stays on it, so that fail reports the offending place.
struct Parser {
    std::string_view text;
    std::size_t pos = 0;
    bool valve = true;

    void skip_blank() {
        while (pos < text.size()) {
            char c = text[pos];
            if (is_space(c)) {
                ++pos;
            } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
                auto lf = text.find('\n', pos + 2);
                // Stops on the line feed itself, which the next turn of the loop skips as white
                // space; a comment on the last line runs to the end of the text.
                pos = lf == std::string_view::npos ? text.size() : lf;
            } else {
                break;
            }
        }
    }

    tl::unexpected<entity::EntityError> fail(const char* expected) const {
        return tl::unexpected(entity::syntax_error(text, pos, expected));
    }

    tl::expected<void, entity::EntityError> token(char c, const char* expected) {
        skip_blank();
        if (pos >= text.size() || text[pos] != c) return fail(expected);
        ++pos;
        return {};
    }

    tl::expected<float, entity::EntityError> number(const char* expected) {
        skip_blank();
        auto n = read_number(text.substr(pos));
        if (!n) return fail(expected);
        // Advances only after success, which keeps the error position at the start of the bad
        // number.
        pos += n->length;
        return n->value;
    }

    tl::expected<Vec3, entity::EntityError> point() {
        if (auto t = token('(', expect::plane_point); !t) return tl::unexpected(t.error());
        Vec3 p{};
        const char* names[3] = {expect::point_x, expect::point_y, expect::point_z};
        for (int k = 0; k < 3; ++k) {
            auto v = number(names[k]);
            if (!v) return tl::unexpected(v.error());
            p[k] = *v;
        }
        if (auto t = token(')', expect::point_close); !t) return tl::unexpected(t.error());
        return p;
    }

    tl::expected<std::array<float, 4>, entity::EntityError> axis() {
        if (auto t = token('[', expect::axis_open); !t) return tl::unexpected(t.error());
        std::array<float, 4> a{};
        const char* names[4] = {expect::axis_x, expect::axis_y, expect::axis_z, expect::axis_offset};
        for (int k = 0; k < 4; ++k) {
            auto v = number(names[k]);
            if (!v) return tl::unexpected(v.error());
            a[k] = *v;
        }
        if (auto t = token(']', expect::axis_close); !t) return tl::unexpected(t.error());
        return a;
    }

    tl::expected<std::string, entity::EntityError> texture_name() {
        skip_blank();
        if (pos >= text.size()) return fail(expect::texture_name);
        // A quoted name may contain spaces and is taken as it stands, without escapes; two quotes
        // in a row give an empty name. With no closing quote the error points at the opening one.
        if (text[pos] == '"') {
            auto close = text.find('"', pos + 1);
            if (close == std::string_view::npos) return fail(entity::expect::closing_quote);
            std::string name(text.substr(pos + 1, close - pos - 1));
            pos = close + 1;
            return name;
        }
        // An unquoted name runs to the next white space, so brackets, braces and slashes inside it
        // belong to the name.
        std::size_t end = pos;
        while (end < text.size() && !is_space(text[end])) ++end;
        std::string name(text.substr(pos, end - pos));
        pos = end;
        return name;
    }

    // Reads one face in file order: three points, the texture name, the alignment in the syntax
    // chosen by valve, then the optional flags. The first failure ends the face and is passed up
    // unchanged.
    tl::expected<BrushFace, entity::EntityError> face() {
        BrushFace f;
        for (auto& p : f.points) {
            auto v = point();
            if (!v) return tl::unexpected(v.error());
            p = *v;
        }
        auto name = texture_name();
        if (!name) return tl::unexpected(name.error());
        f.texture = std::move(*name);

        // Fills the targets in list order, so the order of each list below is the order of the
        // numbers in the file.
        auto numbers = [&](std::initializer_list<std::pair<float*, const char*>> list)
            -> tl::expected<void, entity::EntityError> {
            for (auto [dst, expected] : list) {
                auto v = number(expected);
                if (!v) return tl::unexpected(v.error());
                *dst = *v;
            }
            return {};
        };
        if (valve) {
            ValveAxes a;
            auto u = axis();
            if (!u) return tl::unexpected(u.error());
            auto v = axis();
            if (!v) return tl::unexpected(v.error());
            a.u = *u;
            a.v = *v;
            if (auto r = numbers({{&a.rotation, expect::rotation}, {&a.x_scale, expect::x_scale},
                                  {&a.y_scale, expect::y_scale}});
                !r)
                return tl::unexpected(r.error());
            f.axes = a;
        } else {
            StandardAxes a;
            if (auto r = numbers({{&a.x_offset, expect::x_offset}, {&a.y_offset, expect::y_offset},
                                  {&a.rotation, expect::rotation}, {&a.x_scale, expect::x_scale},
                                  {&a.y_scale, expect::y_scale}});
                !r)
                return tl::unexpected(r.error());
            f.axes = a;
        }

        // Optional content flag, surface flag and surface value: all three or none.
        std::size_t before = pos;
        // The values are checked and dropped. If only one or two numbers follow, the position goes
        // back to before them, and brush then reports the first of them as a missing plane point.
        for (int k = 0; k < 3; ++k) {
            skip_blank();
            auto n = read_number(text.substr(pos));
            if (!n) {
                pos = before;
                break;
            }
            pos += n->length;
        }

        f.plane = plane_of(f.points);
        return f;
    }

    // The normal is the unit cross product of the edges from the first point to the second and
    // third. Points (0,0,0), (1,0,0), (0,1,0) give (0,0,1); swapping the last two turns it round,
    // so the order in the file matters.
    static FacePlane plane_of(const std::array<Vec3, 3>& p) {
        Vec3 a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        Vec3 b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        Vec3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // Float additions round at each step, so another order of these sums can change the last
        // bits of the normal.
        float sum = n[1] * n[1] + n[0] * n[0];
        sum = sum + n[2] * n[2];
        float inv = 1.0f / std::sqrt(sum);
        return FacePlane{p[0], {n[0] * inv, n[1] * inv, n[2] * inv}};
    }

    // start must lie past the opening brace, since the first thing accepted is a closing brace or
    // a face. A brush without faces is allowed; text that ends before the brace fails in face,
    // which also ends the loop.
    tl::expected<Brush, entity::EntityError> brush(std::size_t start) {
        pos = start;
        Brush b;
        for (;;) {
            skip_blank();
            if (pos < text.size() && text[pos] == '}') return b;
            auto f = face();
            if (!f) return tl::unexpected(f.error());
            b.faces.push_back(std::move(*f));
        }
    }
};

}  // namespace

// Reads a number at the very start of the text and returns its value with the count of bytes used.
// No blanks are skipped, and an empty or malformed run gives nothing.
std::optional<Number> read_number(std::string_view text) {
    std::size_t len = 0;
    while (len < text.size() && is_number_byte(text[len])) ++len;
    auto run = text.substr(0, len);

    // optional sign, digits with an optional fraction (one digit at least), optional exponent
    std::size_t i = 0;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
    std::size_t digits = 0;
    std::uint32_t integer = 0;
    while (i < run.size() && is_digit(run[i])) {
        // Only the first seven digits are gathered, so the integer cannot overflow; longer numbers
        // go to the converter below.
        if (digits < 7) integer = integer * 10 + static_cast<std::uint32_t>(run[i] - '0');
        ++i, ++digits;
    }
    // A plain integer of up to seven digits is below 2^24, so its float is exact.
    if (i == run.size() && digits != 0 && digits <= 7) {
        float v = static_cast<float>(integer);
        // The sign is put on the float and not on the integer, so "-0" keeps its negative zero.
        return Number{run[0] == '-' ? -v : v, len};
    }
    if (i < run.size() && run[i] == '.') {
        ++i;
        while (i < run.size() && is_digit(run[i])) ++i, ++digits;
    }
    // Digits on both sides of the point are counted together: ".5" and "5." pass, a lone "." or
    // "-" does not.
    if (digits == 0) return std::nullopt;
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
        ++i;
        if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < run.size() && is_digit(run[i])) ++i, ++exp_digits;
        // Refuses "1e" and "1e+", which the converter would accept as 1 with the rest left over.
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != run.size()) return std::nullopt;

    // Straight to the nearest f32; the converter takes no leading '+'.
    auto body = run;
    bool negative = body[0] == '-';
    if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // The converter leaves value untouched when the literal is out of range, so the result is
        // chosen here: "1e39" becomes infinity and "1e-60" zero, with the sign added at the end.
        value = overflows(body) ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return Number{negative ? -value : value, len};
}

// The first line that settles the question wins: a format comment matching exactly after trimming,
// or else a line starting with '(', which counts as Valve if it contains '['. Text with neither is
// taken as Valve.
bool is_valve(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto lf = text.find('\n', start);
        auto line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        line = unicode::trim(line);
        if (line == "// Format: Valve") return true;
        if (line == "// Format: Standard") return false;
        if (!line.empty() && line[0] == '(') return line.find('[') != std::string_view::npos;
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return true;
}

// Works in two passes: entity::parse finds the entities and the offsets of their blocks, then one
// Parser reads the faces at those offsets. Both must see the same text, because the offsets index
// into it.
tl::expected<MapFile, MapError> parse_map(std::string_view text) {
    MapFile file;
    file.valve = is_valve(text);
    auto parsed = entity::parse(text);
    if (!parsed) return tl::unexpected(MapError{parsed.error().text()});

    Parser parser{text, 0, file.valve};
    file.entities.reserve(parsed->size());
    for (auto& e : *parsed) {
        MapEntity m;
        m.brushes.reserve(e.blocks.size());
        for (auto& block : e.blocks) {
            // brush sets the position itself, so one parser serves all blocks. Any error drops the
            // whole map; no partial result is returned.
            auto b = parser.brush(block.start);
            if (!b) return tl::unexpected(MapError{b.error().text()});
            m.brushes.push_back(std::move(*b));
        }
        m.properties = std::move(e.properties);
        file.entities.push_back(std::move(m));
    }
    return file;
}

}  // namespace mornet::map
