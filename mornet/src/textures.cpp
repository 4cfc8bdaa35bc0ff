/*
 * Finds the WAD and PAK files that may hold a level's textures. The level's "wad" value comes from
 * a quick line scan, with a parse of the whole map when the scan gives no answer; it is then split
 * at semicolons and resolved against the level's folder. find_wads joins the results by priority:
 * files named in the art list, then files from the key, then archives listed in the search
 * folders. Paths that cannot be read are left out or reported as missing entries, not raised as
 * errors.
 */
#include "mornet/textures.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "mornet/installs.hpp"
#include "mornet/map.hpp"
#include "textures_utf8.hpp"

namespace mornet::textures {

namespace fs = std::filesystem;

namespace {

// A fixed set, unlike std::isspace, which depends on the locale and is undefined for negative char
// values such as bytes of UTF-8 text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Makes a relative level absolute so that search_folders can climb above the folder the caller
// typed. The path comes back unchanged when the working directory cannot be read.
fs::path absolute_level(const fs::path& level) {
    if (level.is_absolute()) return level;
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) return level;
    return cwd / level;
}

// Equality is by spelling, not by file: "a/./b" and "a/b" count as two entries.
bool contains(const std::vector<fs::path>& list, const fs::path& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
}

std::string extension_lower(const fs::path& p) {
    auto ext = detail::path_text(p.extension());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return detail::ascii_lower(ext);
}

std::vector<std::string> split_key(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test is <= so that the text after the last semicolon is also taken; start then becomes
    // size + 1 and ends the loop. "a.wad;; b.wad;" gives "a.wad" and "b.wad", since empty pieces
    // are dropped.
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        auto piece = trim(value.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

// The fast path: the first entity's keys from a line scan. None when the scan cannot decide.
std::optional<std::string> wad_key_by_lines(const fs::path& level) {
    std::ifstream in;
    char buffer[8192];
    // Set before open, because libstdc++ ignores a buffer given to a file that is already open.
    in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    in.open(level, std::ios::binary);
    if (!in) return std::nullopt;

    std::string line;
    bool opened = false;
    std::optional<std::string> wad, classname;
    while (std::getline(in, line)) {
        if (!detail::utf8_valid(line)) return std::nullopt;
        auto t = trim(line);
        if (!opened) {
            if (t.empty() || t.starts_with("//")) continue;
            // Anything but blank lines and // comments ahead of the first brace is left to the
            // parser.
            if (!t.starts_with("{")) return std::nullopt;
            opened = true;
            continue;
        }
        // The first brush or the end of the entity stops the scan, so a large map is not read to
        // its end.
        if (t.starts_with("{") || t.starts_with("}")) break;
        // "key" "value": the second and fourth pieces between double quotes.
        std::vector<std::string_view> pieces;
        // The line "wad" "a.wad" splits into an empty piece, wad, a space, a.wad and an empty
        // piece, which puts the key at 1 and the value at 3.
        std::size_t start = 0;
        while (true) {
            auto q = t.find('"', start);
            if (q == std::string_view::npos) {
                pieces.push_back(t.substr(start));
                break;
            }
            pieces.push_back(t.substr(start, q - start));
            start = q + 1;
        }
        if (pieces.size() < 4) continue;
        if (pieces[1] == "wad") wad = std::string(pieces[3]);
        else if (pieces[1] == "classname") classname = std::string(pieces[3]);
    }
    if (in.bad()) return std::nullopt;
    // A missing classname also compares unequal here, so an entity written on one line with its
    // brace falls through to the parser.
    if (!opened || classname != "worldspawn") return std::nullopt;
    // A worldspawn without the key gives an empty string, not nullopt: the answer is known, and
    // wad_key need not parse the map.
    return wad.value_or(std::string());
}

// The fallback: the whole file parsed as a map; the first worldspawn's "wad" value.
std::optional<std::string> wad_key_by_parse(const fs::path& level) {
    std::ifstream in(level, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad() || !detail::utf8_valid(text)) return std::nullopt;
    auto parsed = map::parse_map(text);
    if (!parsed) return std::nullopt;
    for (auto& e : parsed->entities) {
        auto cls = e.properties.find("classname");
        if (cls == e.properties.end() || cls->second != "worldspawn") continue;
        auto wad = e.properties.find("wad");
        // The first worldspawn decides; later ones are not consulted.
        if (wad == e.properties.end()) return std::nullopt;
        return wad->second;
    }
    return std::nullopt;
}

}  // namespace

// Works on the text alone, without touching the disk or following links. "/q/maps/../wads/./a.wad"
// becomes "/q/wads/a.wad", while leading ".." parts with nothing to cancel are kept.
fs::path normalise(const fs::path& p) {
    fs::path root = p.root_path();
    std::vector<fs::path> parts;
    for (auto& c : p.relative_path()) {
        if (c == ".") continue;
        if (c == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else parts.push_back(c);
            continue;
        }
        if (c.empty()) continue;
        parts.push_back(c);
    }
    fs::path out = root;
    for (auto& c : parts) out /= c;
    return out;
}

// Sorted by the raw file name because directory order is unspecified; "Z.wad" comes before
// "a.wad". An unreadable folder gives an empty list, and an error midway keeps what was read so
// far.
std::vector<fs::path> list_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        // Regular files and folders, links followed: a pipe or a device named x.wad would make
        // a read that never ends. A folder stays, and fails when it is read.
        std::error_code sec;
        const auto st = fs::status(it->path(), sec);
        if (sec || (!fs::is_regular_file(st) && !fs::is_directory(st))) continue;
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

bool has_drive_letter(std::string_view entry) {
    return entry.size() >= 2 && entry[1] == ':' &&
           ((entry[0] >= 'A' && entry[0] <= 'Z') || (entry[0] >= 'a' && entry[0] <= 'z'));
}

fs::path wad_entry_path(std::string_view entry) {
#ifdef _WIN32
    return detail::utf8_path(entry);
#else
    // Outside Windows a backslash is an ordinary name character, so "gfx\base.wad" would otherwise
    // name a single file.
    std::string s(entry);
    std::replace(s.begin(), s.end(), '\\', '/');
    return fs::path(s);
#endif
}

SearchFolders search_folders(const fs::path& level, std::span<const fs::path> art) {
    const auto& found = installs::find();
    return search_folders(level, art, found);
}

SearchFolders search_folders(const fs::path& level, std::span<const fs::path> art,
                             std::span<const fs::path> installs) {
    SearchFolders out;
    // Art entries first, in order.
    for (auto& entry : art) {
        std::error_code ec;
        if (fs::is_directory(entry, ec)) out.folders.push_back(entry);
        else if (fs::is_regular_file(entry, ec)) out.files.push_back(entry);
    }
    // The level's folder and three above it, each with its usual art subfolders.
    std::vector<fs::path> near;
    fs::path folder = absolute_level(level).parent_path();
    // For /q/id1/maps/e.map the folders are /q/id1/maps, /q/id1, /q and /, five candidates each.
    for (int depth = 0; depth < 4 && !folder.empty(); ++depth) {
        for (const char* sub : {"", "id1", "wads", "wad", "textures"}) {
            fs::path p = *sub ? folder / sub : folder;
            std::error_code ec;
            // /q/id1 turns up both as a parent and as /q plus "id1"; only its first, nearer place
            // is kept.
            if (fs::is_directory(p, ec) && !contains(near, p)) near.push_back(p);
        }
        fs::path up = folder.parent_path();
        // The parent of a root is the root itself, so the climb has to stop here.
        if (up == folder) break;
        folder = up;
    }
    out.folders.insert(out.folders.end(), near.begin(), near.end());
    out.folders.insert(out.folders.end(), installs.begin(), installs.end());
    return out;
}

std::vector<std::string> wad_key(const fs::path& level) {
    auto value = wad_key_by_lines(level);
    if (!value) value = wad_key_by_parse(level);
    if (!value) return {};
    return split_key(*value);
}

ResolvedWadKey resolve_wad_key(const fs::path& level, std::span<const std::string> entries) {
    ResolvedWadKey out;
    const fs::path folder = absolute_level(level).parent_path();
    for (auto& raw : entries) {
        const auto entry = trim(raw);
        std::optional<fs::path> candidate;
#ifndef _WIN32
        // A drive on another system: nothing here can be it.
        if (!has_drive_letter(entry))
#endif
        {
            // On Windows this block runs for every entry; elsewhere it is the body of the drive
            // letter test.
            const fs::path p = wad_entry_path(entry);
            if (p.is_absolute()) candidate = p;
            else if (!folder.empty()) candidate = folder / p;
        }
        std::error_code ec;
        if (candidate && fs::is_regular_file(*candidate, ec)) out.found.push_back(normalise(*candidate));
        else out.missing.emplace_back(entry);
    }
    return out;
}

std::vector<fs::path> find_wads(const fs::path& level, std::span<const fs::path> art) {
    const auto& found = installs::find();
    return find_wads(level, art, found);
}

std::vector<fs::path> find_wads(const fs::path& level, std::span<const fs::path> art,
                                std::span<const fs::path> installs) {
    const auto search = search_folders(level, art, installs);
    std::vector<fs::path> out = search.files;
    const auto key = resolve_wad_key(level, wad_key(level));
    for (auto& p : key.found)
        if (!contains(out, p)) out.push_back(p);
    for (auto& folder : search.folders)
        for (auto& file : list_entries(folder)) {
            const auto ext = extension_lower(file);
            // Key paths were normalised, so one written as "../wads/a.wad" matches the same file
            // listed from its folder and is not added twice.
            if ((ext == "wad" || ext == "pak") && !contains(out, file)) out.push_back(file);
        }
    return out;
}

}  // namespace mornet::textures
