/*
 * Finds folders on this machine that hold Quake game data. search() turns environment variables
 * and Steam's library lists into an ordered list of candidate path texts, and check() keeps those
 * whose folder really has an id1 folder with a pak0.pak in it. The search reaches the outside
 * world just through the callbacks of an Environment, and native_environment() supplies the ones
 * for the running system. Order matters throughout: a duplicate is dropped in favour of the
 * earlier entry, and find() caches the final list for the whole process.
 */
#include "mornet/installs.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "mornet/event.hpp"
#include "textures_utf8.hpp"

namespace mornet::installs {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The non-empty components of a path text; a leading separator is kept as a component of its
// own so that "/a" and "a" differ.
std::vector<std::string_view> components(std::string_view p) {
    // Both slash kinds split in either path style and a run of them counts as one, so
    // C:\Games//Quake/ gives C:, Games and Quake. The views point into the argument and must not
    // outlive it.
    std::vector<std::string_view> out;
    if (!p.empty() && is_separator(p[0])) out.emplace_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_separator(p[i])) ++i;
        std::size_t j = i;
        while (j < p.size() && !is_separator(p[j])) ++j;
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j;
    }
    return out;
}

// Keeps the first spelling and the order of arrival: /a/b/ is dropped when /a/b is already in the
// list.
void append_unique(std::vector<std::string>& list, std::string path) {
    for (auto& p : list)
        if (same_path(p, path)) return;
    list.push_back(std::move(path));
}

std::string join(std::string_view folder, std::string_view name, PathStyle style) {
    // Without this return, out.back() below would run on an empty string.
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    if (!is_separator(out.back())) out.push_back(style == PathStyle::Windows ? '\\' : '/');
    out += name;
    return out;
}

std::string join(std::string_view folder, std::initializer_list<std::string_view> names, PathStyle style) {
    std::string out(folder);
    for (auto n : names) out = join(out, n, style);
    return out;
}

bool ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Roots and libraries, then each library's store candidates.
void steam_candidates(const Environment& env, const std::vector<std::string>& roots, std::vector<std::string>& out) {
    std::vector<std::string> libraries;
    for (auto& root : roots) {
        // A root is itself a library, so it goes in ahead of those its list file names. If that
        // file or the callback is missing, the root still counts.
        append_unique(libraries, root);
        auto text = env.read_text ? env.read_text(join(root, {"steamapps", "libraryfolders.vdf"}, env.style))
                                  : std::nullopt;
        if (!text) continue;
        for (auto& lib : library_lines(*text)) {
            // Resolved in the same way as the POSIX roots in search(), so that a library listed
            // through a link merges with the root it leads to.
            if (env.style == PathStyle::Posix && env.resolve) lib = env.resolve(lib);
            append_unique(libraries, lib);
        }
    }
    for (auto& lib : libraries) {
        auto quake = join(lib, {"steamapps", "common", "Quake"}, env.style);
        append_unique(out, quake);
        // The rerelease folder lies inside the normal install but is tried as an install of its
        // own.
        append_unique(out, join(quake, "rerelease", env.style));
    }
}

}  // namespace

// Ignores the kind, the doubling and the trailing use of separators. Letter case still counts, and
// neither links nor ".." are resolved here.
bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

// Reads the library folders out of libraryfolders.vdf line by line, without following its nested
// blocks. Both "path" "D:\\Games" and "1" "D:\\Games" give a library; results keep the order of
// the lines and may repeat.
std::vector<std::string> library_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;

        // The quoted pieces of the line; an opening quote without a partner is ignored.
        std::vector<std::string_view> pieces;
        std::size_t i = 0;
        while (true) {
            const std::size_t open = line.find('"', i);
            if (open == std::string_view::npos) break;
            const std::size_t close = line.find('"', open + 1);
            if (close == std::string_view::npos) break;
            pieces.push_back(line.substr(open + 1, close - open - 1));
            i = close + 1;
        }
        // A line that opens a block has one quoted piece and a brace has none, so this leaves the
        // key and value pairs.
        if (pieces.size() != 2) continue;
        if (pieces[0] != "path" && !ascii_digits(pieces[0])) continue;
        const std::string_view value = pieces[1];
        // A number key can also carry a plain number, as in "10" "2048"; demanding a slash or
        // colon keeps such values from being taken for folders.
        if (value.empty() || value.find_first_of("/\\:") == std::string_view::npos) continue;

        std::string lib;
        for (std::size_t k = 0; k < value.size(); ++k) {
            lib.push_back(value[k]);
            // Undoes the doubled backslashes of the file format: D:\\Games becomes D:\Games, while
            // a single backslash stays as it is.
            if (value[k] == '\\' && k + 1 < value.size() && value[k + 1] == '\\') ++k;
        }
        out.push_back(std::move(lib));
        if (end == text.size()) break;
    }
    return out;
}

// Lists places worth looking at without testing that they exist, which is left to check(). In
// either style the Steam libraries come before the other folders.
std::vector<std::string> search(const Environment& env) {
    std::vector<std::string> out;
    auto var = [&](const char* name) -> std::optional<std::string> {
        return env.variable ? env.variable(name) : std::nullopt;
    };

    if (env.style == PathStyle::Windows) {
        const auto pf86 = var("ProgramFiles(x86)");
        const auto pf = var("ProgramFiles");
        std::vector<std::string> roots;
        if (pf86) append_unique(roots, join(*pf86, "Steam", env.style));
        if (pf) append_unique(roots, join(*pf, "Steam", env.style));
        append_unique(roots, "C:\\Steam");
        steam_candidates(env, roots, out);
        // Both variables may name the same folder; append_unique then drops the second set.
        for (const auto& v : {pf86, pf}) {
            if (!v) continue;
            append_unique(out, join(*v, {"GOG Galaxy", "Games", "Quake"}, env.style));
            append_unique(out, join(*v, "Quake", env.style));
        }
        for (const char* drive : {"C:\\", "D:\\"}) {
            append_unique(out, join(drive, {"GOG Games", "Quake"}, env.style));
            append_unique(out, join(drive, {"GOG Games", "Quake The Offering"}, env.style));
            append_unique(out, join(drive, {"Games", "Quake"}, env.style));
            append_unique(out, join(drive, "Quake", env.style));
        }
        return out;
    }

    // POSIX: the usual Steam roots (native, the legacy links, the Flatpak one), compared after
    // resolving links, then the GOG and Games folders in the home folder.
    const auto home = var("HOME");
    const auto xdg = var("XDG_DATA_HOME");
    std::vector<std::string> roots;
    auto add_root = [&](const std::string& p) {
        append_unique(roots, env.resolve ? env.resolve(p) : p);
    };
    // XDG_DATA_HOME replaces the .local/share default instead of adding to it, and a value that is
    // set but empty counts as unset.
    if (xdg && !xdg->empty()) add_root(join(*xdg, "Steam", env.style));
    else if (home) add_root(join(*home, {".local", "share", "Steam"}, env.style));
    if (home) {
        add_root(join(*home, {".steam", "steam"}, env.style));
        add_root(join(*home, {".steam", "root"}, env.style));
        add_root(join(*home, {".var", "app", "com.valvesoftware.Steam", ".local", "share", "Steam"}, env.style));
    }
    steam_candidates(env, roots, out);
    if (home) {
        append_unique(out, join(*home, {"GOG Games", "Quake"}, env.style));
        append_unique(out, join(*home, {"Games", "Quake"}, env.style));
    }
    return out;
}

Environment native_environment() {
    Environment env;
#ifdef _WIN32
    env.style = PathStyle::Windows;
#else
    env.style = PathStyle::Posix;
#endif
    env.variable = [](const std::string& name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name.c_str())) return std::string(v);
        return std::nullopt;
    };
    env.read_text = [](const std::string& path) -> std::optional<std::string> {
        std::error_code ec;
        // Turns away directories and missing paths before opening; with the error code a failed
        // lookup reads as false instead of throwing.
        if (!fs::is_regular_file(detail::utf8_path(path), ec)) return std::nullopt;
        std::ifstream in(detail::utf8_path(path), std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // One invalid byte sequence rejects the whole text, because paths taken from it are later
        // handed to utf8_path.
        if (in.bad() || !detail::utf8_valid(text)) return std::nullopt;
        return text;
    };
    env.resolve = [](const std::string& path) {
        std::error_code ec;
        auto p = fs::canonical(detail::utf8_path(path), ec);
        // canonical fails for a path that does not exist. The text then comes back unchanged,
        // stays a candidate and is dropped later by check().
        if (ec) return path;
        return detail::path_text(p);
    };
    return env;
}

std::vector<std::string> search() { return search(native_environment()); }

// Looks for the exact name first, then for one that differs only in ASCII letter case. Gives
// nothing when the folder can't be listed or has no match.
std::optional<fs::path> find_child(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    const fs::path direct = folder / detail::utf8_path(name);
    if (fs::exists(fs::status(direct, ec))) return direct;

    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    // A case-sensitive file system can hold several matches. All are gathered so that the choice
    // does not depend on listing order: PAK0.PAK wins over Pak0.pak.
    std::vector<fs::path> kept;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        const std::string entry = detail::path_text(it->path().filename());
        if (detail::ascii_iequal(entry, name)) kept.push_back(it->path());
    }
    if (kept.empty()) return std::nullopt;
    // Byte order of the names: upper-case letters sort first.
    return *std::min_element(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
}

// Each accepted candidate adds its id1 folder and then the folder itself, so one install normally
// yields two entries. Comparing by same_path keeps repeats out.
std::vector<fs::path> check(const std::vector<std::string>& candidates) {
    std::vector<fs::path> out;
    auto add = [&](const fs::path& p) {
        const std::string text = detail::path_text(p);
        for (auto& q : out)
            if (same_path(detail::path_text(q), text)) return;
        out.push_back(p);
    };
    for (auto& candidate : candidates) {
        const fs::path folder = detail::utf8_path(candidate);
        auto id1 = find_child(folder, "id1");
        std::error_code ec;
        // A plain file called id1 is not enough; it must be a directory before pak0.pak is looked
        // for inside it.
        if (!id1 || !fs::is_directory(*id1, ec)) continue;
        if (!find_child(*id1, "pak0.pak")) continue;
        add(*id1);
        add(folder);
    }
    return out;
}

const std::vector<fs::path>& find() {
    // Runs on the first call only, and the language makes concurrent first calls wait for it.
    // Installs added later are not seen until the process restarts, and the returned reference
    // stays valid.
    static const std::vector<fs::path> found = [] {
        auto list = check(search());
        for (auto& p : list)
            event::debug("mornet::installs", fmt::format("game data: found an install at {}", detail::path_text(p)));
        return list;
    }();
    return found;
}

}  // namespace mornet::installs
