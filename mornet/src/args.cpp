/*
 * Turns the words of a command line into values checked against a declared set of options.
 * `process_args` supplies the words as UTF-8, `Command::arg` builds the set, and `Command::parse`
 * walks the words once and fills a `Matches` keyed by option id. Values stay stored as text: the
 * parsers that accept a word during parsing convert it again when a getter reads it. Bad input
 * comes back as a `ParseError`, and requests for help or the version travel the same way. Reading
 * an option as another kind than declared throws instead.
 */
#include "mornet/args.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "mornet/invariant.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#pragma comment(lib, "shell32")
#endif

namespace mornet::cli {
namespace {

// Lengths must match first, so "in" never equals "inf". The casts to unsigned char matter because
// `std::tolower` is undefined for negative values, which bytes from 0x80 up give where char is
// signed.
bool equals_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text follows the float grammar (sign, digits, point, exponent or a special word).
bool float_grammar(std::string_view s) {
    // One sign at most: in "+-1" the minus stays behind and fails below for want of a digit.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (equals_folded(s, "inf") || equals_folded(s, "infinity") || equals_folded(s, "nan")) return true;
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // A digit on either side of the point is enough: "5." and ".5" pass, while "", "-" and "."
    // stop here.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        // "1e" and "1e+" are refused. `parse_float` relies on this when it looks at the character
        // after the exponent letter.
        if (exp_digits == 0) return false;
    }
    // Anything left over, as in "1.5x", makes the whole text invalid.
    return i == s.size();
}

// Runs the same parsers as the getters, so a text accepted here converts again later. A flag
// accepts no value at all; `parse` records flags with an empty list, which never gets here.
bool value_ok(ValueKind kind, std::string_view v) {
    switch (kind) {
        case ValueKind::Float: return parse_float(v).has_value();
        case ValueKind::Unsigned: return parse_unsigned(v).has_value();
        case ValueKind::Text: return true;
        case ValueKind::Flag: return false;
    }
    return false;
}

// Meant for a value that `value_ok` has refused. Under that condition an unsigned text made only
// of digits can have failed for its size alone, as 18446744073709551616 does.
const char* kind_reason(ValueKind kind, std::string_view v) {
    if (kind == ValueKind::Unsigned) {
        std::string_view d = v;
        if (!d.empty() && d[0] == '+') d.remove_prefix(1);
        if (!d.empty() && std::all_of(d.begin(), d.end(), is_digit)) return "number too large to fit in 64 bits";
        return "not an unsigned whole number (digits with an optional leading +)";
    }
    return "not a number";
}

// Shows at least one name, and repeats the last name when there are fewer names than values: three
// values named X and Y give "<X> <Y> <Y>".
std::string value_names_text(const Arg& a) {
    std::string out;
    std::uint32_t n = std::max<std::uint32_t>(a.num_values, 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::string name = a.value_names.empty() ? std::string("VALUE")
                                                 : a.value_names[std::min<std::size_t>(i, a.value_names.size() - 1)];
        if (i) out += ' ';
        out += "<" + name + ">";
    }
    return out;
}

std::string display_name(const Arg& a) {
    if (a.positional) return value_names_text(a);
    if (!a.long_name.empty()) return "--" + a.long_name;
    return std::string("-") + a.short_name;
}

// An option with a bare value shows as "--name[=<N>]", because its value can only be attached;
// others show as "--name <N>". A positional's display name already consists of its value names.
std::string display_with_values(const Arg& a) {
    std::string s = display_name(a);
    if (!a.positional && a.takes_value()) {
        if (a.bare_value) s += "[=" + value_names_text(a) + "]";
        else s += " " + value_names_text(a);
    }
    return s;
}

ParseError fail(const Command& cmd, ErrorKind kind, std::string message) {
    return ParseError{kind, std::move(message), cmd.usage()};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value grammars

std::optional<float> parse_float(std::string_view text) {
    // The grammar runs first because `std::from_chars` is looser: it would read 1.5 from "1.5x"
    // and stop there. Passing it also means the text is not empty, which `s[0]` below needs.
    if (!float_grammar(text)) return std::nullopt;
    std::string_view s = text;
    bool negative = false;
    // `std::from_chars` takes no leading plus, so the sign is cut off here and applied at the end.
    // That also keeps the sign of "-0".
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    float v = 0;
    if (equals_folded(s, "inf") || equals_folded(s, "infinity")) {
        v = std::numeric_limits<float>::infinity();
    } else if (equals_folded(s, "nan")) {
        v = std::numeric_limits<float>::quiet_NaN();
    } else {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
        // This error does not say whether the number was too large or too small, and `v` is left
        // unset by it, so the size has to be found another way.
        if (ec == std::errc::result_out_of_range) {
            // Past the float range: infinity for a large value, zero for a tiny one.
            double d = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
            bool huge = false;
            // A double reaches further than a float and settles most cases: 1e39 reads as a value
            // above 1 and becomes infinity, 1e-60 becomes zero.
            if (r.ec == std::errc()) {
                huge = std::fabs(d) > 1.0;
            } else if (auto e = s.find_first_of("eE"); e != std::string_view::npos) {
                // Past the double range as well, the exponent's sign decides: 1e999 is infinity,
                // 1e-999 is zero.
                huge = s[e + 1] != '-';
            } else {
                // With no exponent, a non-zero digit before the point means a large number.
                // Without a point `find` gives npos, the highest position, so a very long run of
                // digits counts as large too.
                huge = s.find_first_of("123456789") < s.find('.');
            }
            v = huge ? std::numeric_limits<float>::infinity() : 0.0f;
        } else if (ec != std::errc() || ptr != s.data() + s.size()) {
            return std::nullopt;
        }
    }
    return negative ? -v : v;
}

// Accepts digits after one optional plus. "+", "-5" and " 5" give none, and so does a number past
// 64 bits, through the error from `std::from_chars`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Takes one sequence per round: the lead byte gives the count `n` of continuation bytes and the
// top bits of `cp`, and each continuation byte adds six bits. For C3 A9, `n` is 1 and `cp` goes
// from 3 to 0xE9.
bool valid_utf8(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
        auto c = static_cast<unsigned char>(t[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        // `i + n` is the index of the last continuation byte, so reaching the size means the
        // sequence is cut off. This has to come before the loop reads those bytes.
        if (i + n >= t.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(t[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The first bad argument ends the whole read. Its number in the message counts from 0, which is
// normally the program's name.
tl::expected<std::vector<std::string>, std::string> process_args(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    // The narrow `argv` on Windows depends on the code page, so the wide command line is split
    // afresh and converted. The returned array is released with `LocalFree` on the error exit as
    // well as at the end.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return tl::unexpected(std::string("cannot read the command line"));
    for (int i = 0; i < n; ++i) {
        // With a length of -1 the count includes the closing NUL, so even an empty argument gives
        // 1 and 0 means failure, such as an unpaired surrogate.
        int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (len <= 0) {
            LocalFree(wide);
            return tl::unexpected(fmt::format("argument {} is not valid Unicode text", i));
        }
        // One less than the count leaves out the NUL: "é" gives `len` 3 and a string of 2 bytes.
        // The second call then writes its NUL over the string's own terminator.
        std::string s(static_cast<std::size_t>(len - 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), len, nullptr, nullptr);
        out.push_back(std::move(s));
    }
    LocalFree(wide);
#else
    for (int i = 0; i < argc; ++i) {
        std::string s = argv[i] ? argv[i] : "";
        if (!valid_utf8(s)) return tl::unexpected(fmt::format("argument {} is not valid Unicode text", i));
        out.push_back(std::move(s));
    }
#endif
    return out;
}

// ---------------------------------------------------------------------------------------------
// Records

Arg Arg::flag(std::string id) {
    Arg a;
    // Copied before `id` is moved from; in the other order the long name would be lost.
    a.long_name = id;
    a.id = std::move(id);
    return a;
}

Arg Arg::value(std::string id, ValueKind kind, std::string value_name) {
    // Declared as a flag, the option would have every value refused by `value_ok`.
    ensure(kind != ValueKind::Flag, "a valued option needs a value kind");
    Arg a;
    a.long_name = id;
    a.id = std::move(id);
    a.kind = kind;
    a.num_values = 1;
    a.value_names = {std::move(value_name)};
    return a;
}

// No long name is set, so messages show the value name instead. The Text kind lets any word
// through `value_ok`.
Arg Arg::positional_arg(std::string id, std::string value_name) {
    Arg a;
    a.id = std::move(id);
    a.kind = ValueKind::Text;
    a.num_values = 1;
    a.value_names = {std::move(value_name)};
    a.positional = true;
    return a;
}

int ParseError::exit_code() const {
    return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayVersion ? 0 : 2;
}

// Help and version texts are returned as they stand. An error made without a command at hand, as
// in `Matches::flag`, has no usage and gets the shorter form.
std::string ParseError::report() const {
    if (exit_code() == 0) return message;
    if (usage.empty()) return fmt::format("error: {}\n\nFor more information, try '--help'.\n", message);
    return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage);
}

// ---------------------------------------------------------------------------------------------
// Matches

const Matches::Entry* Matches::find(std::string_view id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// True for a declared flag even when it was not given, because `parse` enters every flag up front.
// Use the source or the occurrences to tell the two apart.
bool Matches::contains(std::string_view id) const { return find(id) != nullptr; }

std::optional<ValueSource> Matches::source(std::string_view id) const {
    const Entry* e = find(id);
    if (!e) return std::nullopt;
    return e->source;
}

// 0 covers both an id without an entry and one that holds only its default.
std::uint32_t Matches::occurrences(std::string_view id) const {
    const Entry* e = find(id);
    return e ? e->occurrences : 0;
}

// A missing entry is reported as an error value, while an entry of another kind throws. After
// `parse`, a declared flag is missing only if it was removed.
tl::expected<bool, ParseError> Matches::flag(std::string_view id) const {
    const Entry* e = find(id);
    if (!e)
        return tl::unexpected(ParseError{ErrorKind::MissingRequired,
                                         fmt::format("the following required argument was not provided: {}", id),
                                         {}});
    if (e->kind != ValueKind::Flag) throw InvariantError(fmt::format("option {} is not a flag", id));
    return e->occurrences > 0;
}

namespace {
// The kind check shared by the getters: null when there is no entry, an exception when the kinds
// differ.
const Matches::Entry* typed(const Matches& m, std::string_view id, ValueKind kind) {
    const Matches::Entry* e = m.find(id);
    if (e && e->kind != kind) throw InvariantError(fmt::format("option {} read as another kind than declared", id));
    return e;
}
}  // namespace

// Reads the first value only; `get_floats` gives them all.
std::optional<float> Matches::get_float(std::string_view id) const {
    const Entry* e = typed(*this, id, ValueKind::Float);
    if (!e || e->values.empty()) return std::nullopt;
    return parse_float(e->values.front());
}

std::optional<std::uint64_t> Matches::get_unsigned(std::string_view id) const {
    const Entry* e = typed(*this, id, ValueKind::Unsigned);
    if (!e || e->values.empty()) return std::nullopt;
    return parse_unsigned(e->values.front());
}

std::optional<std::string> Matches::get_text(std::string_view id) const {
    const Entry* e = typed(*this, id, ValueKind::Text);
    if (!e || e->values.empty()) return std::nullopt;
    return e->values.front();
}

// Each stored text must parse, since the result is used without a test. `parse` checks the words
// of the command line, but a default is stored unchecked and has to be written in the right
// grammar.
std::vector<float> Matches::get_floats(std::string_view id) const {
    std::vector<float> out;
    if (const Entry* e = typed(*this, id, ValueKind::Float))
        for (const auto& v : e->values) out.push_back(*parse_float(v));
    return out;
}

std::vector<std::string> Matches::get_texts(std::string_view id) const {
    const Entry* e = typed(*this, id, ValueKind::Text);
    return e ? e->values : std::vector<std::string>{};
}

// Afterwards the id reads as absent, so `flag` gives an error for it rather than false. An unknown
// id is ignored.
void Matches::remove(std::string_view id) {
    auto it = entries_.find(id);
    if (it != entries_.end()) entries_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Command

Command& Command::arg(Arg a) {
    ensure(!a.id.empty(), "an option needs an id");
    // Ids are the keys of `Matches`, so two options sharing one would write into the same entry.
    ensure(find_id(a.id) == nullptr, "option ids are unique within a command");
    if (!a.positional) {
        ensure(!a.long_name.empty() || a.short_name != 0, "an option needs a name");
        if (!a.long_name.empty()) ensure(find_long(a.long_name) == nullptr, "long names are unique within a command");
        for (const auto& al : a.aliases) ensure(find_long(al.name) == nullptr, "aliases are unique within a command");
        if (a.short_name != 0)
            for (const auto& other : args_)
                ensure(other.short_name != a.short_name, "short names are unique within a command");
    }
    // With a count of 0, `take_values` would gather no following word and record the option
    // without a value.
    if (a.takes_value() && a.num_values == 0) a.num_values = 1;
    args_.push_back(std::move(a));
    return *this;
}

Command& Command::group(Group g) {
    groups_.push_back(std::move(g));
    return *this;
}

// Aliases match whether or not they are visible; that setting only affects the help text.
// Positionals are passed over, since they have no name to type.
const Arg* Command::find_long(std::string_view name) const {
    for (const auto& a : args_) {
        if (a.positional) continue;
        if (a.long_name == name) return &a;
        for (const auto& al : a.aliases)
            if (al.name == name) return &a;
    }
    return nullptr;
}

const Arg* Command::find_id(std::string_view id) const {
    for (const auto& a : args_)
        if (a.id == id) return &a;
    return nullptr;
}

// None means no option has that name or alias, which is different from false for a flag.
std::optional<bool> Command::takes_value(std::string_view long_name) const {
    const Arg* a = find_long(long_name);
    if (!a) return std::nullopt;
    return a->takes_value();
}

std::string Command::usage() const {
    std::string s = "Usage: " + (name_.empty() ? std::string("command") : name_);
    bool any_option = std::any_of(args_.begin(), args_.end(), [](const Arg& a) { return !a.positional; });
    s += " [OPTIONS]";
    (void)any_option;
    for (const auto& a : args_) {
        if (!a.positional) continue;
        // The outer angle brackets are cut off for an optional argument: "<LEVEL>" becomes "
        // [LEVEL]", while a required one stays " <LEVEL>".
        s += a.required ? " " + value_names_text(a) : " [" + value_names_text(a).substr(1, value_names_text(a).size() - 2) + "]";
    }
    return s;
}

std::string Command::help() const {
    struct Row {
        std::string left, right;
    };
    std::vector<std::pair<std::string, std::vector<Row>>> sections;
    // Finds a section by title or adds it at the end, so sections print in order of first use. The
    // reference points into a vector and may dangle once another section is added, so use it
    // before the next call.
    auto section = [&](const std::string& title) -> std::vector<Row>& {
        for (auto& s : sections)
            if (s.first == title) return s.second;
        sections.emplace_back(title, std::vector<Row>{});
        return sections.back().second;
    };

    for (const auto& a : args_) {
        if (a.hidden || !a.positional) continue;
        section("Arguments").push_back({value_names_text(a), a.help});
    }
    for (const auto& a : args_) {
        if (a.hidden || a.positional) continue;
        std::string left = a.short_name ? fmt::format("-{}, ", a.short_name) : std::string("    ");
        left += display_with_values(a);
        std::string right = a.help;
        std::vector<std::string> shown;
        for (const auto& al : a.aliases)
            if (al.visible) shown.push_back("--" + al.name);
        if (!shown.empty()) right += fmt::format(" [aliases: {}]", fmt::join(shown, ", "));
        if (a.default_value) right += fmt::format(" [default: {}]", *a.default_value);
        section(a.heading.empty() ? "Options" : a.heading).push_back({left, right});
    }
    // Taken after all other sections exist, so the reference holds for both rows. If no option
    // used this heading, the section is created here and comes last.
    auto& opts = section("Options");
    opts.push_back({"-h, --help", "Print help"});
    if (!version_.empty()) opts.push_back({"-V, --version", "Print version"});

    std::size_t width = 0;
    for (const auto& s : sections)
        for (const auto& r : s.second) width = std::max(width, r.left.size());
    // The cap keeps one long option from pushing all help texts to the right. A left text over 34
    // characters gets no padding, and its help follows after two spaces.
    width = std::min<std::size_t>(width, 34);

    std::string out;
    const std::string& about = long_about_.empty() ? about_ : long_about_;
    if (!about.empty()) out += about + "\n\n";
    out += usage() + "\n";
    for (const auto& [title, rows] : sections) {
        out += "\n" + title + ":\n";
        for (const auto& r : rows) {
            std::string line = "  " + r.left;
            if (r.left.size() < width) line += std::string(width - r.left.size(), ' ');
            line += "  " + r.right;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
    }
    if (!after_help_.empty()) out += "\n" + after_help_ + "\n";
    return out;
}

tl::expected<Matches, ParseError> Command::parse(const std::vector<std::string>& words) const {
    Matches m;
    auto& entries = m.entries();

    // Every declared flag holds a value, given or not; defaults are filled in at the end.
    for (const auto& a : args_)
        if (a.kind == ValueKind::Flag) entries[a.id] = Matches::Entry{ValueKind::Flag, ValueSource::Default, 0, {}};

    const std::string bin = name_.empty() ? std::string("command") : name_;
    // Decides whether a following word may serve as a value. A lone "-" may, "--" never does, and
    // other words with a leading hyphen need `allow_hyphen_values` or must be numbers, such as
    // "-5" or "-inf", where the command takes negative numbers.
    auto reads_as_value = [&](const Arg& a, const std::string& w) {
        if (w == "--") return false;
        if (w.size() < 2 || w[0] != '-') return true;
        if (a.allow_hyphen_values) return true;
        return negative_numbers_ && parse_float(w).has_value();
    };
    // All values are checked before the entry is touched. Only an entry from the command line
    // counts as a repeat, so the one filled in for a flag does not block its first use. Repeats
    // append: a repeatable option of two values given twice holds four.
    auto record = [&](const Arg& a, std::vector<std::string> values) -> std::optional<ParseError> {
        for (const auto& v : values)
            if (!value_ok(a.kind, v))
                return fail(*this, ErrorKind::InvalidValue,
                            fmt::format("invalid value '{}' for '{}': {}", v, display_with_values(a), kind_reason(a.kind, v)));
        auto it = entries.find(a.id);
        if (it != entries.end() && it->second.source == ValueSource::CommandLine && !a.repeatable)
            return fail(*this, ErrorKind::Repeated, fmt::format("the argument '{}' cannot be used multiple times", display_with_values(a)));
        auto& e = entries[a.id];
        e.kind = a.kind;
        e.source = ValueSource::CommandLine;
        e.occurrences += 1;
        for (auto& v : values) e.values.push_back(std::move(v));
        // An option given here takes no part in a conflict check until the end.
        return std::nullopt;
    };

    std::size_t positional_index = 0;
    std::vector<const Arg*> positionals;
    for (const auto& a : args_)
        if (a.positional) positionals.push_back(&a);
    auto take_positional = [&](const std::string& w) -> std::optional<ParseError> {
        if (positional_index >= positionals.size())
            return fail(*this, ErrorKind::UnknownArgument, fmt::format("unexpected argument '{}' found", w));
        const Arg& p = *positionals[positional_index];
        if (auto e = record(p, {w})) return e;
        // A repeatable positional keeps its place and takes every later positional word, so one
        // declared after it is never reached.
        if (!p.repeatable) ++positional_index;
        return std::nullopt;
    };

    // Values of a valued option: the attached one first, then following words.
    auto take_values = [&](const Arg& a, std::optional<std::string> attached, std::size_t& i,
                           const std::string& shown) -> std::optional<ParseError> {
        std::vector<std::string> values;
        // A bare option never takes the next word: in "--name 5" it gets its bare value and 5 is
        // read as a positional.
        if (a.bare_value) {
            values.push_back(attached ? *attached : *a.bare_value);
            return record(a, std::move(values));
        }
        if (attached) values.push_back(*attached);
        while (values.size() < a.num_values) {
            // An attached value is the only one taken, so an option of two values given as
            // "--name=1" fails with 1 supplied, even if more words follow.
            if (attached || i + 1 >= words.size() || !reads_as_value(a, words[i + 1])) {
                if (a.num_values == 1)
                    return fail(*this, ErrorKind::MissingValue,
                                fmt::format("a value is required for '{}' but none was supplied", display_with_values(a)));
                return fail(*this, ErrorKind::MissingValue,
                            fmt::format("{} values are required for '{}' but {} were supplied", a.num_values,
                                        display_with_values(a), values.size()));
            }
            // `i` is the main loop's own index, so moving it here keeps the consumed words from
            // being read again as arguments.
            values.push_back(words[++i]);
        }
        (void)shown;
        return record(a, std::move(values));
    };

    bool only_positional = false;
    // The first word is the program's name unless the command was told that there is none.
    for (std::size_t i = no_binary_name_ ? 0 : 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (only_positional) {
            if (auto e = take_positional(w)) return tl::unexpected(*e);
            continue;
        }
        if (w == "--") {
            only_positional = true;
            continue;
        }
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
            std::string body = w.substr(2);
            std::optional<std::string> attached;
            // Only the first "=" splits: "--name=a=b" gives the value "a=b", and "--name=" gives
            // an empty value rather than none.
            if (auto eq = body.find('='); eq != std::string::npos) {
                attached = body.substr(eq + 1);
                body = body.substr(0, eq);
            }
            // Declared options come first, so a command can have its own "help" or "version". The
            // built-in ones end parsing at once, before later words or required arguments are
            // checked.
            const Arg* a = find_long(body);
            if (!a) {
                if (body == "help") return tl::unexpected(ParseError{ErrorKind::DisplayHelp, help(), usage()});
                if (body == "version" && !version_.empty())
                    return tl::unexpected(ParseError{ErrorKind::DisplayVersion, fmt::format("{} {}\n", bin, version_), usage()});
                return tl::unexpected(fail(*this, ErrorKind::UnknownArgument, fmt::format("unexpected argument '{}' found", w)));
            }
            if (!a->takes_value()) {
                if (attached)
                    return tl::unexpected(fail(*this, ErrorKind::UnexpectedValue,
                                               fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                                           *attached, a->long_name)));
                if (auto e = record(*a, {})) return tl::unexpected(*e);
                continue;
            }
            if (auto e = take_values(*a, attached, i, w)) return tl::unexpected(*e);
            continue;
        }
        if (w.size() > 1 && w[0] == '-' && w != "--") {
            // Must come before the letters, or "-5" would be looked up as a short option named 5.
            // Where negative numbers are on, "-inf" is a number too and not three letters.
            if (negative_numbers_ && parse_float(w)) {
                if (auto e = take_positional(w)) return tl::unexpected(*e);
                continue;
            }
            // One or more short letters.
            for (std::size_t k = 1; k < w.size(); ++k) {
                char c = w[k];
                const Arg* a = nullptr;
                for (const auto& cand : args_)
                    if (!cand.positional && cand.short_name == c) a = &cand;
                if (!a) {
                    if (c == 'h') return tl::unexpected(ParseError{ErrorKind::DisplayHelp, help(), usage()});
                    if (c == 'V' && !version_.empty())
                        return tl::unexpected(ParseError{ErrorKind::DisplayVersion, fmt::format("{} {}\n", bin, version_), usage()});
                    return tl::unexpected(fail(*this, ErrorKind::UnknownArgument,
                                               k == 1 ? fmt::format("unexpected argument '{}' found", w)
                                                      : fmt::format("unexpected argument '-{}' found in '{}'", c, w)));
                }
                if (!a->takes_value()) {
                    if (auto e = record(*a, {})) return tl::unexpected(*e);
                    continue;
                }
                std::optional<std::string> attached;
                // Whatever follows a valued letter is its value, with or without "=": "-n5" and
                // "-n=5" both give 5. In "-abn5", a and b must be flags. With nothing left in the
                // word, `take_values` turns to the next one.
                std::string rest = w.substr(k + 1);
                if (!rest.empty() && rest[0] == '=') rest.erase(0, 1), attached = rest;
                else if (!rest.empty()) attached = rest;
                if (auto e = take_values(*a, attached, i, w)) return tl::unexpected(*e);
                // The rest of the word was the value, so its characters must not be read as
                // letters.
                break;
            }
            continue;
        }
        if (auto e = take_positional(w)) return tl::unexpected(*e);
    }

    // Conflicts between given options.
    for (const auto& a : args_) {
        // Every option is visited, so it is enough for one side of a pair to name the other. An id
        // that no option has is ignored.
        if (!m.given(a.id)) continue;
        for (const auto& other : a.conflicts_with) {
            const Arg* b = find_id(other);
            if (b && m.given(b->id))
                return tl::unexpected(fail(*this, ErrorKind::Conflict,
                                           fmt::format("the argument '{}' cannot be used with '{}'",
                                                       display_with_values(a), display_with_values(*b))));
        }
    }
    // Required arguments, then defaults.
    for (const auto& a : args_) {
        if (a.required && !m.given(a.id))
            return tl::unexpected(fail(*this, ErrorKind::MissingRequired,
                                       fmt::format("the following required argument was not provided: {}",
                                                   display_with_values(a))));
        // Applies only where nothing was recorded. Flags have had an entry since the start, so a
        // default on a flag has no effect here.
        if (a.default_value && !m.contains(a.id))
            entries[a.id] = Matches::Entry{a.kind, ValueSource::Default, 0, {*a.default_value}};
    }
    return m;
}

}  // namespace mornet::cli
