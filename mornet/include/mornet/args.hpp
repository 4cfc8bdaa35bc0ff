#pragma once
// The command-line parser shared by the programs and the settings records: a command is a list of
// declarative option records; parsing a word list gives the matched values or a `ParseError`.
//
// Rules (the same for every command):
// - "--name" and "--name=value" match a long name or an alias exactly: no abbreviation, letter case
//   counts. "-x" is a one-letter short name; letters may be combined ("-vt 3"); a valued short
//   takes the rest of the word ("-t3", "-t=3") or the next word.
// - A flag takes no value ("--flag=1" is an error). A valued option takes `num_values` values: an
//   attached "=value" counts as one, the others are the following words. A following word is taken
//   as a value unless it begins with "-" and has more characters after it; such a word is read as an
//   option, except for an option with `allow_hyphen_values`, or a word that reads as a number when the
//   command has `allow_negative_numbers`.
// - An option with a `bare_value` is given alone (its value is then the bare value) or with
//   "=value"; it never takes the next word.
// - An option given twice is an error unless it is `repeatable` (its values then append).
// - Number values follow a strict grammar: `Float` is an optional sign, digits with an optional point
//   and fraction (digits on at least one side), an optional exponent, or inf/infinity/nan in any
//   case, rounded to the nearest 32-bit float; `Unsigned` is an optional "+" and decimal digits that
//   fit 64 bits. Nothing may come before or after.
// - "--" ends the options: every later word is positional.
// - "-h"/"--help" and, for a command with a version, "-V"/"--version" end the parse with a help or
//   version request (exit status 0); every other failure is a usage error (exit status 2).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace mornet::cli {

enum class ValueKind : std::uint8_t {
    Flag,      // no value; reads true when given, false otherwise
    Float,     // a 32-bit float
    Unsigned,  // an unsigned 64-bit whole number
    Text,      // any text
};

struct Alias {
    std::string name;
    bool visible = false;  // shown in help as "[aliases: --name]"
};

// One option or positional argument.
struct Arg {
    std::string id;
    std::string long_name;  // without dashes; empty for a positional
    char short_name = 0;    // 0: none
    std::vector<Alias> aliases;
    ValueKind kind = ValueKind::Flag;
    std::uint32_t num_values = 0;  // values per occurrence: 0 for a flag, else 1 or more
    std::vector<std::string> value_names;
    std::string help;
    std::string heading;  // help heading; empty: "Options"
    std::optional<std::string> bare_value;  // value when given alone; a value only with "="
    std::optional<std::string> default_value;
    std::vector<std::string> conflicts_with;  // ids
    bool repeatable = false;
    bool allow_hyphen_values = false;
    bool positional = false;
    bool required = false;
    bool hidden = false;

    static Arg flag(std::string id);
    static Arg value(std::string id, ValueKind kind, std::string value_name);
    static Arg positional_arg(std::string id, std::string value_name);

    Arg& with_long(std::string name) { long_name = std::move(name); return *this; }
    Arg& with_short(char c) { short_name = c; return *this; }
    Arg& alias(std::string name) { aliases.push_back({std::move(name), false}); return *this; }
    Arg& visible_alias(std::string name) { aliases.push_back({std::move(name), true}); return *this; }
    Arg& with_help(std::string text) { help = std::move(text); return *this; }
    Arg& with_heading(std::string text) { heading = std::move(text); return *this; }
    Arg& values(std::uint32_t n, std::vector<std::string> names) {
        num_values = n;
        value_names = std::move(names);
        return *this;
    }
    Arg& bare(std::string v) { bare_value = std::move(v); return *this; }
    Arg& default_to(std::string v) { default_value = std::move(v); return *this; }
    Arg& conflicts(std::string other_id) { conflicts_with.push_back(std::move(other_id)); return *this; }
    Arg& append() { repeatable = true; return *this; }
    Arg& hyphen_values() { allow_hyphen_values = true; return *this; }
    Arg& require() { required = true; return *this; }
    Arg& hide() { hidden = true; return *this; }

    bool takes_value() const { return kind != ValueKind::Flag; }
};

// A named set of ids (any number of them may be given together); kept for the record's users.
struct Group {
    std::string name;
    std::vector<std::string> ids;
    bool multiple = true;
};

enum class ErrorKind : std::uint8_t {
    DisplayHelp,
    DisplayVersion,
    UnknownArgument,
    InvalidValue,
    MissingValue,     // too few values for an option
    UnexpectedValue,  // a value attached to a flag
    Repeated,
    MissingRequired,
    Conflict,
};

struct ParseError {
    ErrorKind kind = ErrorKind::UnknownArgument;
    std::string message;  // one line; for help and version requests the text to print
    std::string usage;    // the command's usage line, for the report

    // 0 for help and version, 2 for a usage error.
    int exit_code() const;
    // Help and version requests go to standard output, usage errors to standard error.
    bool to_stdout() const { return exit_code() == 0; }
    // What a program prints: the help or version text, or "error: {message}" with the usage and a
    // pointer to --help.
    std::string report() const;
};

enum class ValueSource : std::uint8_t { Default, CommandLine };

// The values a parse matched, by id.
class Matches {
public:
    struct Entry {
        ValueKind kind = ValueKind::Flag;
        ValueSource source = ValueSource::Default;
        std::uint32_t occurrences = 0;
        std::vector<std::string> values;  // every value, already checked against `kind`
    };

    bool contains(std::string_view id) const;
    std::optional<ValueSource> source(std::string_view id) const;
    bool given(std::string_view id) const { return source(id) == ValueSource::CommandLine; }
    std::uint32_t occurrences(std::string_view id) const;

    // A flag's value; an id the matches do not hold (a command without that flag) fails with
    // "the following required argument was not provided: {id}".
    tl::expected<bool, ParseError> flag(std::string_view id) const;
    // The first value, or none when absent. Reading an id as another kind than declared is a broken
    // invariant of the program (InvariantError naming the id).
    std::optional<float> get_float(std::string_view id) const;
    std::optional<std::uint64_t> get_unsigned(std::string_view id) const;
    std::optional<std::string> get_text(std::string_view id) const;
    // Every value in command-line order (empty when absent).
    std::vector<float> get_floats(std::string_view id) const;
    std::vector<std::string> get_texts(std::string_view id) const;
    // Removes an id's entry (reading a value "out" of the matches).
    void remove(std::string_view id);

    const Entry* find(std::string_view id) const;
    std::map<std::string, Entry, std::less<>>& entries() { return entries_; }
    const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, Entry, std::less<>> entries_;
};

class Command {
public:
    explicit Command(std::string name = {}) : name_(std::move(name)) {}

    Command& version(std::string text) { version_ = std::move(text); return *this; }
    Command& about(std::string text) { about_ = std::move(text); return *this; }
    Command& long_about(std::string text) { long_about_ = std::move(text); return *this; }
    Command& after_help(std::string text) { after_help_ = std::move(text); return *this; }
    // The word list has no program name in front.
    Command& no_binary_name(bool on = true) { no_binary_name_ = on; return *this; }
    // A word that reads as a negative number ("-1", "-2.5") is a value, never an option.
    Command& allow_negative_numbers(bool on = true) { negative_numbers_ = on; return *this; }
    Command& arg(Arg a);
    Command& group(Group g);

    const std::string& name() const { return name_; }
    const std::string& version_text() const { return version_; }
    const std::string& about_text() const { return about_; }
    const std::string& long_about_text() const { return long_about_; }
    const std::vector<Arg>& args() const { return args_; }
    const std::vector<Group>& groups() const { return groups_; }

    // The option with this long name or alias (visible or hidden), or null.
    const Arg* find_long(std::string_view name) const;
    const Arg* find_id(std::string_view id) const;
    // Whether the option of this long name takes a value; none when there is no such option.
    std::optional<bool> takes_value(std::string_view long_name) const;

    // Parses the words (the program's name first unless `no_binary_name`).
    tl::expected<Matches, ParseError> parse(const std::vector<std::string>& words) const;

    std::string usage() const;
    std::string help() const;

private:
    std::string name_, version_, about_, long_about_, after_help_;
    bool no_binary_name_ = false;
    bool negative_numbers_ = false;
    std::vector<Arg> args_;
    std::vector<Group> groups_;
};

// The process's arguments as UTF-8 text, the program's path first (on Windows from the wide
// command line). Fails naming the first argument that is not valid text.
tl::expected<std::vector<std::string>, std::string> process_args(int argc, char** argv);

// Whether the bytes are valid UTF-8.
bool valid_utf8(std::string_view text);

// The value grammars of the parser, for callers that read numbers the same way.
std::optional<float> parse_float(std::string_view text);
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace mornet::cli
