#pragma once
// Finding a Quake installation without the user naming a folder: the Steam libraries, the GOG
// folders and a few fixed folders are tried, and every folder whose `id1` holds `pak0.pak` counts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mornet::installs {

enum class PathStyle { Windows, Posix };

// What the candidate search reads of the machine. The native environment reads the real one;
// tests give their own so that an installation on the machine never changes a result.
struct Environment {
    PathStyle style = PathStyle::Windows;
    // An environment variable's value, or none when unset.
    std::function<std::optional<std::string>(const std::string&)> variable;
    // A file's whole text, or none when it is missing or not UTF-8 text.
    std::function<std::optional<std::string>(const std::string&)> read_text;
    // A folder with its links resolved, or the path itself when it cannot be resolved. Used on
    // POSIX systems only, where the Steam roots are usually links to one folder.
    std::function<std::string(const std::string&)> resolve;
};

// The environment of this machine: Windows folders and variables on Windows, the Linux Steam,
// GOG and Games folders under the home folder elsewhere.
Environment native_environment();

// Two paths are equal component by component; a slash and a backslash both separate and a
// trailing separator does not count. Letter case counts.
bool same_path(std::string_view a, std::string_view b);

// The library paths a `libraryfolders.vdf` text names, in order.
std::vector<std::string> library_lines(std::string_view text);

// Candidate installation folders, in order.
std::vector<std::string> search(const Environment& env);
std::vector<std::string> search();

// The `id1` folder and the installation folder of every candidate that holds `id1/pak0.pak`.
std::vector<std::filesystem::path> check(const std::vector<std::string>& candidates);

// The entry of `folder` called `name`, letter case ignored (ASCII); the first in byte order
// when several match, none when nothing does.
std::optional<std::filesystem::path> find_child(const std::filesystem::path& folder, std::string_view name);

// The installations of this machine, searched once per process.
const std::vector<std::filesystem::path>& find();

}  // namespace mornet::installs
