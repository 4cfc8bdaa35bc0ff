// The texture phase and the process-wide WAD cache.

#include "quarrow/texture_phase.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include <mornet/event.hpp>
#include <mornet/files.hpp>
#include <mornet/textures.hpp>
#include <mornet/wad_collect.hpp>

#include "quarrow/entities.hpp"
#include "quarrow/map_entity.hpp"

namespace quarrow::lib {
namespace {

constexpr const char* target = "quarrow";

struct CacheEntry {
    // Empty when the file's time could not be read; such an entry never satisfies a lookup in
    // load_wad.
    std::optional<std::filesystem::file_time_type> modified;
    // Shared with callers, so replacing an entry does not invalidate an archive someone still
    // holds.
    std::shared_ptr<const mornet::wad::Wad> wad;
};

// Parsed archives by exact path, kept for the life of the process.
struct WadCache {
    // Guards `entries`; load_wad holds it for its whole lookup, read and insert.
    std::mutex lock;
    std::map<std::filesystem::path::string_type, CacheEntry> entries;
};

WadCache& cache() {
    // A function-local static is built on first use, and the language makes that safe across
    // threads.
    static WadCache c;
    return c;
}

std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return t;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : items[i]) {
            // Quotes and backslashes are escaped, so a"b is shown as "a\"b" and the item
            // boundaries stay clear.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

std::vector<std::string> with_animation_frames(const std::vector<std::string>& names,
                                               std::span<const std::shared_ptr<const mornet::wad::Wad>> wads) {
    // An animated texture ("+0lava", "+1lava", ..., "+alava" for the alternate run) only moves when
    // every frame of its run is in the level: engines refuse a run whose first frame is missing.
    static constexpr std::string_view frames = "0123456789abcdefghij";
    auto animated = [](std::string_view name) {
        // The length test must come first, because the later tests read characters 0 and 1.
        return name.size() >= 2 && name[0] == '+' && frames.find(ascii_lower(name.substr(1, 1))[0]) != std::string_view::npos;
    };
    std::vector<std::string> out = names;
    // Holds lower-case names, so "+0LAVA" and "+0lava" count as one texture when deciding what to
    // add.
    std::unordered_set<std::string> present;
    for (const auto& n : names) present.insert(ascii_lower(n));
    for (const auto& n : names) {
        if (!animated(n)) continue;
        const std::string stem = n.substr(2);
        // For "+0lava" the stem is "lava", and "+0lava" to "+9lava" and "+alava" to "+jlava" are
        // tried. Both runs are covered whichever frame the level names.
        for (char f : frames) {
            std::string frame = std::string("+") + f + stem;
            if (present.count(ascii_lower(frame))) continue;
            // Only frames that some archive has are added, so the search creates no new missing
            // textures. Null archives are skipped.
            const bool found = std::any_of(wads.begin(), wads.end(), [&](const auto& w) { return w && w->find(frame); });
            if (!found) continue;
            // Recorded at once, so a later "+1lava" in `names` does not add the same frame again.
            // The insert must precede the move, which empties `frame`.
            present.insert(ascii_lower(frame));
            out.push_back(std::move(frame));
        }
    }
    return out;
}

std::vector<std::string> wad_list(const std::vector<mornet::map::MapEntity>& entities) {
    std::vector<std::string> out;
    if (entities.empty()) return out;
    // Only the first entity is consulted; a map without entities or without this key gives an
    // empty list.
    const auto value = exact(entities.front(), "wad");
    if (!value) return out;
    std::string_view rest = *value;
    while (true) {
        const std::size_t cut = rest.find_first_of(";,");
        std::string_view piece = rest.substr(0, cut);
        // Both slash kinds are cut on every platform: "C:\q\Base.wad;/x/b.wad;" gives "base.wad"
        // and "b.wad", and the empty piece after the last separator is dropped.
        if (const std::size_t slash = piece.find_last_of("/\\"); slash != std::string_view::npos)
            piece = piece.substr(slash + 1);
        piece = trim_space(piece);
        if (!piece.empty()) out.push_back(ascii_lower(piece));
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 1);
    }
    return out;
}

std::vector<std::filesystem::path> order_wads(std::vector<std::filesystem::path> found,
                                              const std::vector<std::string>& wads) {
    auto rank = [&](const std::filesystem::path& p) {
        const std::string name = ascii_lower(p.filename().string());
        const auto it = std::find(wads.begin(), wads.end(), name);
        // An archive the map does not name ranks as wads.size(), behind all named ones. Names in
        // `wads` must already be lower case, as wad_list returns them.
        return static_cast<std::size_t>(it - wads.begin());
    };
    // Stability keeps the search order among equal ranks. With wads {b.wad, a.wad}, found a, c, b
    // becomes b, a, c.
    std::stable_sort(found.begin(), found.end(),
                     [&](const std::filesystem::path& a, const std::filesystem::path& b) { return rank(a) < rank(b); });
    return found;
}

bool under_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator leaves an empty last component, which every path matches.
        if (f->empty() && std::next(f) == folder.end()) return true;
        // Whole components are compared, so "/x/wads2" is not under "/x/wads". A path equal to the
        // folder counts as under it.
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::shared_ptr<const mornet::wad::Wad> load_wad(const std::filesystem::path& path) {
    // The time is taken before the read. If the file changes in between, the entry keeps the older
    // time and the next call loads it again.
    const auto time = modified(path);
    WadCache& c = cache();
    std::lock_guard guard(c.lock);
    auto it = c.entries.find(path.native());
    // A hit needs both times known and equal; otherwise the archive is read and parsed afresh.
    if (it != c.entries.end() && time && it->second.modified && *it->second.modified == *time) return it->second.wad;
    auto bytes = mornet::files::read(path);
    // Failures return null and are not cached, so the next call tries again.
    if (!bytes) return nullptr;
    auto wad = mornet::wad::read(std::move(*bytes));
    if (!wad) return nullptr;
    auto shared = std::make_shared<const mornet::wad::Wad>(std::move(*wad));
    c.entries[path.native()] = CacheEntry{time, shared};
    return shared;
}

tl::expected<void, std::string> texture_phase(mornet::bsp::Bsp& level,
                                              const std::vector<mornet::map::MapEntity>& entities,
                                              const std::vector<std::string>& texture_names,
                                              const std::filesystem::path& map_path, const Options& options) {
    const std::vector<std::string> wads = wad_list(entities);
    std::vector<std::filesystem::path> search = options.wadpath;
    // The xwadpath folders join the search here, after the wadpath ones, so that their archives
    // appear in `found`.
    search.insert(search.end(), options.xwadpath.begin(), options.xwadpath.end());
    const auto found = order_wads(mornet::textures::find_wads(map_path, search), wads);
    if (!wads.empty())
        mornet::event::debug(target, "the map names wads", {{"kind", "stat"}, {"wads", mornet::event::Display{debug_list(wads)}}});

    // Archives under an xwadpath folder are searched but never embedded.
    std::vector<std::shared_ptr<const mornet::wad::Wad>> embedded;
    if (!options.notex) {
        for (const auto& path : found) {
            // Tested before loading, so an excluded archive is neither read nor parsed.
            const bool excluded = std::any_of(options.xwadpath.begin(), options.xwadpath.end(),
                                              [&](const std::filesystem::path& x) { return under_folder(path, x); });
            if (excluded) continue;
            if (auto wad = load_wad(path)) embedded.push_back(std::move(wad));
        }
    }

    // Frames are looked up in the embedded archives only. With -notex there are none, so the names
    // pass through unchanged.
    const std::vector<std::string> names = with_animation_frames(texture_names, embedded);
    auto collected = mornet::wad::collect_textures(names, embedded);
    // A failure ends the phase before any statistics are reported.
    if (auto set = level.set_textures(collected.textures); !set)
        return tl::unexpected("cannot embed a texture: " + set.error().message());

    if (options.notex) {
        mornet::event::stat(target, "placeholder textures, none embedded (-notex)",
                            {{"textures", static_cast<std::uint64_t>(texture_names.size())}});
    } else {
        mornet::event::stat(target, "textures embedded",
                            {{"textures", static_cast<std::uint64_t>(names.size() - collected.missing.size())},
                             {"archives", static_cast<std::uint64_t>(embedded.size())},
                             {"missing", static_cast<std::uint64_t>(collected.missing.size())}});
        if (found.size() > embedded.size())
            mornet::event::stat(target, "searched and not embedded (-xwadpath)",
                                {{"archives", static_cast<std::uint64_t>(found.size() - embedded.size())}});
    }
    if (!collected.missing.empty() && mornet::event::enabled(mornet::event::Level::Debug, target)) {
        // At most 20 missing names are listed; the statistic above carries the full count.
        const std::size_t shown = std::min<std::size_t>(collected.missing.size(), 20);
        for (std::size_t i = 0; i < shown; ++i)
            mornet::event::debug(target, "missing", {{"kind", "stat"}, {"texture", collected.missing[i]}});
    }
    return {};
}

}  // namespace quarrow::lib
