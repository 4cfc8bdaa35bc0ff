/*
 * Finds, loads and decodes the textures of a level. resolve lets choose_sources pick the files,
 * has load_sources read them, and shares the result through a process-wide cache keyed by the list
 * of sources and checked against their file stamps. load_sources decodes only after the last
 * source is read, because the palette may come after the WADs that need it. level_textures is the
 * other way in: it decodes pixels stored inside a compiled level with a palette it is given. Both
 * store textures under lower-cased names, which TextureSet::get relies on.
 */
#include "mornet/texture_set.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "mornet/event.hpp"
#include "mornet/installs.hpp"
#include "mornet/numeric.hpp"
#include "mornet/pak.hpp"
#include "mornet/textures.hpp"
#include "textures_utf8.hpp"

namespace mornet::textures {

namespace fs = std::filesystem;

namespace {

constexpr const char* target = "mornet::textures";

// Shared by load_sources and level_textures, so two sets decoded in this process get different
// serials even when they come from the same files. It is atomic because the two take no common
// lock.
std::atomic<std::uint64_t> next_serial{1};

// Gives the extension without its dot, so PAK0.PAK yields "pak"; a file without an extension
// yields an empty string.
std::string ext_lower(const fs::path& p) {
    auto ext = detail::path_text(p.extension());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return detail::ascii_lower(ext);
}

std::string file_name_text(const fs::path& p) { return detail::path_text(p.filename()); }

std::string join_names(const std::vector<fs::path>& paths) {
    std::string out;
    for (auto& p : paths) {
        if (!out.empty()) out += ", ";
        out += file_name_text(p);
    }
    return out;
}

// The lower-cased text of the resolved absolute path (the path itself when it cannot be resolved).
std::string canonical_key(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return detail::ascii_lower(detail::path_text(ec ? p : c));
}

tl::expected<std::vector<std::uint8_t>, std::string> read_whole(const fs::path& p) {
    auto fail = [&](const std::error_code& ec) {
        return tl::unexpected(fmt::format("could not read {}: {}", detail::path_text(p), ec.message()));
    };
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec) return fail(ec);
    // Refused here because some platforms let a directory be opened as a stream, and the failure
    // would only show on reading.
    if (fs::is_directory(st)) return fail(std::make_error_code(std::errc::is_a_directory));
    // Cleared so that a value left by an earlier call is not reported as the reason for this open.
    // If it is still 0 after a failure, a general I/O error is given.
    errno = 0;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        // The stream keeps no reason; the failed open left it in errno.
        const int reason = errno;
        return fail(reason != 0 ? std::error_code(reason, std::generic_category())
                                : std::make_error_code(std::errc::io_error));
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return fail(std::make_error_code(std::errc::io_error));
    return bytes;
}

// How many of the level's texture names a WAD holds (0 when it cannot be read or listed).
std::size_t coverage(const fs::path& wad_path, const std::set<std::string>& names) {
    std::ifstream in(wad_path, std::ios::binary);
    std::error_code ec;
    if (!in || !fs::is_regular_file(wad_path, ec)) return 0;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto listed = wad::texture_names(bytes);
    if (!listed) return 0;
    // The names passed in must already be lower case, as map_texture_names returns them; only the
    // WAD's side is folded here.
    std::size_t n = 0;
    for (auto& name : *listed)
        if (names.count(detail::ascii_lower(name))) ++n;
    return n;
}

// The WAD's stem must equal the level's name or be the part before an underscore. Stem e1m1
// matches levels E1M1 and e1m1_v2 but not e1m10, and stem e1m1_v2 does not match level e1m1. The
// size test also guards the index that follows it.
bool stem_matches(std::string_view stem, std::string_view level) {
    if (detail::ascii_iequal(stem, level)) return true;
    return level.size() > stem.size() && level[stem.size()] == '_' &&
           detail::ascii_iequal(level.substr(0, stem.size()), stem);
}

// A WAD's textures must not claim more pixels than its bytes: only overlapping lumps could,
// and decoding them would cost memory far beyond the file's size.
tl::expected<void, std::string> check_overlap(const wad::Wad& w, std::uint64_t bytes, const fs::path& source) {
    // The arithmetic saturates so that huge sizes cannot wrap round to a small total and pass. Two
    // 64 by 64 textures claim 8192 pixels, so a 5000-byte WAD holding them is refused.
    std::uint64_t pixels = 0;
    for (auto& t : w.textures) pixels = saturating_add(pixels, saturating_mul(t.width, t.height));
    if (pixels <= bytes) return {};
    return tl::unexpected(fmt::format(
        "{}: its textures claim {} pixels in {} bytes, so their lumps overlap. the file is damaged; rebuild it "
        "with a WAD tool or leave it out",
        detail::path_text(source), pixels, bytes));
}

// What load_sources gathers before it decodes. The palette and the colormap are set once, by the
// first source that has one, and the WADs stay in source order, which later decides between
// textures of the same name.
struct Loaded {
    std::optional<palette::Palette> palette;
    std::optional<palette::Colormap> colormap;
    std::vector<wad::Wad> wads;
};

void palette_from_wad(Loaded& l, const wad::Wad& w) {
    // A palette found earlier stays. The WAD's own palette is an index into its lumps, so it is
    // checked against their number before use.
    if (l.palette || !w.palette || *w.palette >= w.lumps.size()) return;
    const auto& lump = w.lumps[*w.palette].data;
    if (lump.size() < 768) return;
    // Palette::parse accepts exactly 768 bytes, so a longer lump is cut to its first 768.
    if (auto p = palette::Palette::parse(lump.span().subspan(0, 768))) l.palette = *p;
}

// Looks up each index as it is, with no transparent index and no split into albedo and emissive,
// which suits the back layer of a sky.
std::vector<palette::Linear> linear_pixels(std::span<const std::uint8_t> px, const std::array<palette::Linear, 256>& table) {
    std::vector<palette::Linear> out;
    out.reserve(px.size());
    for (auto i : px) out.push_back(table[i]);
    return out;
}

}  // namespace

// The pointer refers into this set and must not outlive it. Case in the name does not matter, and
// an unknown name gives null.
const DecodedTexture* TextureSet::get(std::string_view name) const {
    auto it = textures.find(detail::ascii_lower(name));
    return it == textures.end() ? nullptr : &it->second;
}

// Collects texture names from the face lines of a map's text, lower-cased, each once, in order of
// first use. The line "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) METAL1_2 0 0 0 1 1" yields metal1_2. A file
// that cannot be opened gives an empty list, not an error.
std::vector<std::string> map_texture_names(const fs::path& level) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::ifstream in;
    char buffer[8192];
    // Set before the open, because a stream may ignore a new buffer once its file is open.
    in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    in.open(level, std::ios::binary);
    if (!in) return out;
    std::string line;
    while (std::getline(in, line)) {
        // Reading stops at the first line that is not valid UTF-8; the names found up to there are
        // still returned.
        if (!detail::utf8_valid(line)) break;
        std::string_view t = line;
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\v' ||
                              t.front() == '\f'))
            t.remove_prefix(1);
        if (!t.starts_with("(")) continue;
        // Past the third ')', then the texture name up to the next white space.
        std::size_t pos = 0;
        int closes = 0;
        while (closes < 3) {
            pos = t.find(')', pos);
            if (pos == std::string_view::npos) break;
            ++pos;
            ++closes;
        }
        // Fewer than three closed points means this is not a face line.
        if (closes < 3) continue;
        auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
        while (pos < t.size() && is_ws(t[pos])) ++pos;
        std::size_t end = pos;
        while (end < t.size() && !is_ws(t[end])) ++end;
        if (end == pos) continue;
        auto name = detail::ascii_lower(t.substr(pos, end - pos));
        // The set takes a copy, so the name can still be moved into the list, which keeps the
        // order the set would lose.
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

SourceChoice choose_sources(const fs::path& level, std::span<const fs::path> art) {
    const auto& found = mornet::installs::find();
    return choose_sources(level, art, found);
}

// Picks WADs in steps and stops at the first that gives something: those the map's wad key names,
// then one that matches the level's own name, then those of a single folder, then none. The step
// taken is recorded in the choice. PAK and .lmp files from the candidate folders are added
// whichever step applies.
SourceChoice choose_sources(const fs::path& level, std::span<const fs::path> art,
                            std::span<const fs::path> installs) {
    const auto search = search_folders(level, art, installs);

    // Every PAK, WAD and .lmp of the candidate folders.
    std::vector<fs::path> found;
    for (auto& folder : search.folders)
        for (auto& entry : list_entries(folder)) {
            const auto ext = ext_lower(entry);
            if (ext == "pak" || ext == "wad" || ext == "lmp") found.push_back(entry);
        }

    const std::string level_name = detail::path_text(level.stem());
    const auto key_entries = wad_key(level);
    const auto key = resolve_wad_key(level, key_entries);

    std::vector<fs::path> wads;
    for (auto& f : found)
        if (ext_lower(f) == "wad") wads.push_back(f);

    // WADs the key names that are not at the named place but lie in a candidate folder.
    std::vector<std::string> missing_names;
    // Only the file name is compared from here on, without case, because the folder written in the
    // key did not lead to the file.
    for (auto& m : key.missing) missing_names.push_back(detail::ascii_lower(file_name_text(wad_entry_path(m))));
    std::vector<fs::path> by_name;
    for (auto& w : wads) {
        const auto name = detail::ascii_lower(file_name_text(w));
        if (std::find(missing_names.begin(), missing_names.end(), name) != missing_names.end()) by_name.push_back(w);
    }

    // One WAD per repeated file name: the one that covers more of the map's textures.
    std::map<std::string, std::size_t> name_count;
    for (auto& w : by_name) ++name_count[detail::ascii_lower(file_name_text(w))];
    // Measuring coverage reads the map and whole WADs, so it is done only when a file name really
    // repeats.
    const bool repeats = std::any_of(name_count.begin(), name_count.end(), [](auto& kv) { return kv.second > 1; });
    if (repeats) {
        const auto names_list = map_texture_names(level);
        const std::set<std::string> names(names_list.begin(), names_list.end());
        // If the map yields no names there is nothing to compare by, and the repeated WADs all
        // stay.
        if (!names.empty()) {
            std::vector<fs::path> kept;
            std::map<std::string, std::pair<std::size_t, std::size_t>> slot;  // name -> (index, coverage)
            for (auto& w : by_name) {
                const auto name = detail::ascii_lower(file_name_text(w));
                auto it = slot.find(name);
                const bool repeated = name_count[name] > 1;
                if (it == slot.end()) {
                    // The index points into kept. A name that occurs once gets coverage 0 without
                    // its WAD being read, since nothing will be compared with it.
                    slot[name] = {kept.size(), repeated ? coverage(w, names) : 0};
                    kept.push_back(w);
                    continue;
                }
                const std::size_t c = coverage(w, names);
                // A later copy must cover strictly more to win, so a tie keeps the earlier one. If
                // two copies cover 10 and 25 names, the second is used.
                if (c > it->second.second) {
                    event::info(target, fmt::format("textures: {} covers more of this map than {}, so it is the {} used",
                                                    detail::path_text(w), detail::path_text(kept[it->second.first]),
                                                    name));
                    // The winner takes the loser's place in the list, so the order of the WADs
                    // does not shift.
                    kept[it->second.first] = w;
                    it->second.second = c;
                }
            }
            by_name = std::move(kept);
        }
    }

    SourceChoice out;
    std::vector<fs::path> chosen = key.found;
    chosen.insert(chosen.end(), by_name.begin(), by_name.end());
    if (!chosen.empty()) {
        out.choice = WadChoice::FromKey;
        event::info(target, fmt::format("textures: {} from the map's wad key", join_names(chosen)));
    } else {
        std::optional<fs::path> matched;
        for (auto& w : wads) {
            const auto native_stem = w.stem();
#ifdef _WIN32
            const std::string stem = detail::path_text(native_stem);
#else
            // A stem that is not valid UTF-8 cannot be compared as text, so that WAD is passed
            // over for the name match. The folder fallback can still take it.
            if (!detail::utf8_valid(native_stem.native())) continue;
            const std::string stem = native_stem.native();
#endif
            if (stem_matches(stem, level_name)) {
                // The first match ends the search, so the order of the candidate folders decides
                // between several.
                matched = w;
                break;
            }
        }
        if (matched) {
            out.choice = WadChoice::MatchedName;
            chosen.push_back(*matched);
            event::info(target, fmt::format("textures: {}, matched to the map's own name, because the {} wads it "
                                            "names are not here",
                                            file_name_text(*matched), key_entries.size()));
        } else if (!wads.empty()) {
            out.choice = WadChoice::FolderFallback;
            // The fallback is limited to the folder of the first WAD found; WADs in other
            // candidate folders are left out so that unrelated sets do not mix. A path without a
            // folder part lifts that limit.
            const fs::path folder = wads.front().parent_path();
            for (auto& w : wads)
                if (folder.empty() || w.parent_path() == folder) chosen.push_back(w);
            event::info(target, fmt::format("textures: the map names no wad that is present, so falling back to all "
                                            "{} beside it ({}). textures may come from the wrong art, so pass "
                                            "--textures to be explicit",
                                            chosen.size(), join_names(chosen)));
        } else {
            out.choice = WadChoice::NoWads;
        }
    }

    // The sources, each file once by its resolved path.
    std::set<std::string> added;
    // Duplicates are judged by the resolved path, so a link and its target count as one file, but
    // the path stored is the one first given.
    auto add = [&](const fs::path& p) {
        if (added.insert(canonical_key(p)).second) out.sources.push_back(p);
    };
    // This order is a priority. load_sources keeps the first palette, the first colormap and the
    // first texture of each name, so the files listed by the search win over the chosen WADs, and
    // those over what the PAKs contain.
    for (auto& f : search.files) add(f);
    for (auto& w : chosen) add(w);
    for (auto& f : found) {
        const auto ext = ext_lower(f);
        if (ext == "pak" || ext == "lmp") add(f);
    }
    return out;
}

// Turns one indexed texture into linear colours, averages and flags. The size and pixels may come
// from a sky's composite, but the fence, sky and warp tests use the original texture's name.
DecodedTexture decode_texture(const wad::WadTexture& texture, const palette::Palette& palette) {
    DecodedTexture out;
    const auto table = palette.linear_table();

    // A sky splits into its two layers; its pixels are then the composite of both.
    std::optional<wad::WadTexture> composite;
    if (auto layers = texture.sky_layers()) {
        DecodedSky sky;
        sky.size = layers->front.width;
        sky.front.reserve(layers->front.pixels.size());
        for (auto i : layers->front.pixels) {
            const auto& c = table[i];
            // Index 0 in the front layer is a hole through which the back layer shows, so it gets
            // alpha 0 while keeping its colour.
            sky.front.push_back({c[0], c[1], c[2], i == 0 ? 0.0f : 1.0f});
        }
        sky.back = linear_pixels(layers->back.pixels, table);
        out.sky = std::move(sky);
        composite = texture.sky_composite();
    }
    // This refers to the local composite or to the caller's texture, so the composite must stay in
    // place until the pixels have been used.
    const wad::WadTexture& source = composite ? *composite : texture;
    const bool fence = texture.name.starts_with("{");

    // Only a texture whose name starts with "{" treats index 255 as transparent; elsewhere 255 is
    // an ordinary colour.
    auto expanded = palette.expand_with_averages(source.pixels, fence);
    out.albedo = std::make_shared<const std::vector<palette::Linear>>(std::move(expanded.pixels.albedo));
    out.emissive = std::move(expanded.pixels.emissive);
    out.average_albedo = expanded.average_albedo;
    out.average_emissive = expanded.average_emissive;
    out.average_colour = expanded.average_colour;

    std::vector<float> alpha;
    // For other textures the alpha stays empty, so code that reads it must take empty as opaque
    // and not index it.
    if (fence) {
        alpha.reserve(source.pixels.size());
        for (auto i : source.pixels) alpha.push_back(i == 255 ? 0.0f : 1.0f);
    }
    out.alpha = std::make_shared<const std::vector<float>>(std::move(alpha));
    // Width and height are never zero here, even when the texture has no pixels.
    out.width = source.width == 0 ? 1u : source.width;
    out.height = source.height == 0 ? 1u : source.height;
    out.is_sky = wad::TextureKind::of(texture.name) == wad::TextureKind::Sky;
    out.is_warp = texture.name.starts_with("*");
    return out;
}

// A source is recognised by its content and size, not by its extension. One that cannot be read or
// recognised fails the whole load, and the error names the file.
tl::expected<TextureSet, std::string> load_sources(std::span<const fs::path> sources) {
    Loaded l;
    for (auto& source : sources) {
        auto read = read_whole(source);
        if (!read) return tl::unexpected(read.error());
        const auto& bytes = *read;
        const std::string path = detail::path_text(source);
        auto starts = [&](const char* magic) {
            return bytes.size() >= 4 && std::equal(magic, magic + 4, bytes.begin());
        };

        // The magics are tested before the sizes, because a PAK or WAD can have any length.
        // Without a magic, exactly 768 bytes is a palette, 16384 or more is a colormap, and
        // something between, such as 5000 bytes, is an error.
        if (starts("PACK")) {
            auto pak = pak::read(bytes);
            if (!pak) return tl::unexpected(fmt::format("{}: {}", path, pak.error().text()));
            // A palette entry of the wrong size is passed over without an error, so a later source
            // can still supply one.
            if (!l.palette)
                if (auto p = pak->read_file("gfx/palette.lmp"); p && p->size() == 768)
                    if (auto parsed = palette::Palette::parse(*p)) l.palette = *parsed;
            if (!l.colormap)
                if (auto c = pak->read_file("gfx/colormap.lmp"); c && c->size() >= 16384)
                    l.colormap = palette::Colormap::parse(*c);
            for (auto& entry : pak->entries) {
                if (!detail::ascii_lower(entry.name).ends_with(".wad")) continue;
                // This entry's own bytes: a lookup by name would give the first of two entries
                // whose names differ only in case.
                if (entry.offset + entry.size > bytes.size()) continue;
                auto data = std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(entry.offset),
                                                                        static_cast<std::size_t>(entry.size));
                auto w = wad::read(data);
                // A WAD inside a PAK that cannot be parsed is skipped, while one given as a file
                // of its own is an error.
                if (!w) continue;
                // Measured against the entry's own length, not the whole PAK's, which would let
                // overlapping lumps through.
                if (auto ok = check_overlap(*w, data.size(), source); !ok) return tl::unexpected(ok.error());
                palette_from_wad(l, *w);
                l.wads.push_back(std::move(*w));
            }
        } else if (starts("WAD2")) {
            auto w = wad::read(bytes);
            if (!w) return tl::unexpected(fmt::format("{}: {}", path, w.error().text()));
            if (auto ok = check_overlap(*w, bytes.size(), source); !ok) return tl::unexpected(ok.error());
            palette_from_wad(l, *w);
            l.wads.push_back(std::move(*w));
        } else if (bytes.size() == 768) {
            if (!l.palette)
                if (auto parsed = palette::Palette::parse(bytes)) l.palette = *parsed;
        } else if (bytes.size() >= 16384) {
            if (!l.colormap) l.colormap = palette::Colormap::parse(bytes);
        } else {
            return tl::unexpected(fmt::format(
                "{}: {} bytes is not a WAD, a PAK, a {}-byte palette or a colormap, so nothing here can read it", path,
                bytes.size(), 768));
        }
    }

    // WADs without a palette cannot be decoded, so that is an error. With no WADs either, the
    // result is an empty set; it draws no serial and drops a colormap that was found.
    if (!l.palette) {
        if (!l.wads.empty())
            return tl::unexpected(fmt::format("found {} WADs but no palette to read them with. Quake keeps the palette "
                                              "in pak0.pak, so pass --textures <quake>/id1",
                                              l.wads.size()));
        return TextureSet{};
    }

    TextureSet set;
    set.palette = l.palette;
    set.colormap = l.colormap;
    for (auto& w : l.wads)
        for (auto& t : w.textures) {
            auto name = detail::ascii_lower(t.name);
            // The first texture of a name wins, in the order of the sources. Testing before the
            // decode saves the work for the ones that lose.
            if (set.textures.count(name)) continue;
            set.textures.emplace(std::move(name), decode_texture(t, *l.palette));
        }
    set.serial = next_serial.fetch_add(1);
    return set;
}

namespace {

// A file's modification time and length, or none when its metadata cannot be read.
struct Stamp {
    fs::file_time_type time;
    std::uintmax_t length = 0;
    bool operator==(const Stamp&) const = default;
};

// Never fails loudly: a file whose time or length cannot be read has no stamp, and resolve then
// loads again.
std::optional<Stamp> stamp_of(const fs::path& p) {
    std::error_code ec;
    auto time = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    auto length = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return Stamp{time, length};
}

// The stamps stand in the same order as the paths in the entry's key, so the two lists can be
// compared place by place.
struct CacheEntry {
    std::vector<std::optional<Stamp>> stamps;
    std::shared_ptr<const TextureSet> set;
};

// Guards the map that cache() returns; take it before calling and hold it while an iterator or
// reference is in use.
std::mutex cache_lock;
// The key is the exact list of paths in order, since another order can choose other textures. The
// map is built on first use.
std::map<std::vector<fs::path>, CacheEntry>& cache() {
    static std::map<std::vector<fs::path>, CacheEntry> entries;
    return entries;
}

}  // namespace

tl::expected<std::shared_ptr<const TextureSet>, std::string> resolve(const fs::path& level,
                                                                     std::span<const fs::path> art) {
    const auto& found = mornet::installs::find();
    return resolve(level, art, found);
}

tl::expected<std::shared_ptr<const TextureSet>, std::string> resolve(const fs::path& level,
                                                                     std::span<const fs::path> art,
                                                                     std::span<const fs::path> installs) {
    // Choosing and stamping the sources happens outside the lock.
    auto choice = choose_sources(level, art, installs);
    // Stamps are taken before the files are read. If a file changes during the load, the entry
    // carries the older stamp, and the next call sees the difference and loads again.
    std::vector<std::optional<Stamp>> stamps;
    stamps.reserve(choice.sources.size());
    for (auto& s : choice.sources) stamps.push_back(stamp_of(s));

    // Held through the load too, so two callers that want the same sources do not decode them
    // twice; callers for other levels wait as well.
    std::lock_guard<std::mutex> guard(cache_lock);
    auto& entries = cache();
    if (auto it = entries.find(choice.sources); it != entries.end()) {
        // A missing stamp counts as changed, because two missing stamps would otherwise compare
        // equal and keep an old set in use.
        const bool unchanged = std::all_of(stamps.begin(), stamps.end(), [](auto& s) { return s.has_value(); }) &&
                               it->second.stamps == stamps;
        if (unchanged) return it->second.set;
    }
    auto loaded = load_sources(choice.sources);
    // A failure is not stored. An older entry for the same sources stays, but it is used only if
    // the stamps match it again.
    if (!loaded) return tl::unexpected(loaded.error());
    auto set = std::make_shared<const TextureSet>(std::move(*loaded));
    // Replaces an outdated entry. Callers that still hold the old set keep it alive through their
    // own pointer.
    entries[choice.sources] = CacheEntry{std::move(stamps), set};
    return set;
}

tl::expected<TextureSet, std::string> level_textures(const bsp::Bsp& level, const palette::Palette& palette,
                                                     std::optional<palette::Colormap> colormap) {
    const auto& lump_bytes = level.raw_lumps[bsp::lump::textures];
    // One copy of the lump is shared by the jobs, whose pixels are views into it, so no texture
    // copies its own bytes.
    auto lump = std::make_shared<const std::vector<std::uint8_t>>(lump_bytes);

    // The entries whose pixels lie within the lump, first of each lower-cased name.
    struct Job {
        std::string key;
        wad::WadTexture texture;
    };
    std::vector<Job> jobs;
    std::set<std::string> taken;
    std::uint64_t pixels = 0;
    for (auto& slot : level.textures) {
        if (!slot || !slot->pixel_offset) continue;
        const std::uint64_t offset = *slot->pixel_offset;
        // Widened to 64 bits before multiplying, so large sizes do not wrap.
        const std::uint64_t count = std::uint64_t(slot->width) * slot->height;
        // Compares the count with the room left instead of adding it to the offset, so nothing can
        // overflow. In a 1000-byte lump, 100 pixels at 900 fit and 101 do not.
        if (offset > lump->size() || count > lump->size() - offset) continue;
        auto key = detail::ascii_lower(slot->name);
        // A name is taken only after its range has passed, so an entry with a bad range does not
        // hide a later good one of the same name.
        if (!taken.insert(key).second) continue;
        pixels = saturating_add(pixels, count);
        // Each counted entry fits by itself, so a total above the lump's size means that some of
        // them share bytes.
        if (pixels > lump->size())
            return tl::unexpected(fmt::format(
                "the level's textures claim more pixels than its {}-byte textures lump holds, so their entries overlap. "
                "the level is damaged; compile it again",
                lump->size()));
        wad::WadTexture t;
        t.name = slot->name;
        t.width = slot->width;
        t.height = slot->height;
        t.pixels = wad::SharedBytes(lump, std::span<const std::uint8_t>(lump->data() + offset, count));
        jobs.push_back({std::move(key), std::move(t)});
    }

    // Decoded on the worker pool, entered in input order.
    std::vector<DecodedTexture> decoded(jobs.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        // Each index is written by one task into a slot that already exists, so the tasks need no
        // lock. They only read the palette and the lump.
        for (std::size_t i = r.begin(); i != r.end(); ++i) decoded[i] = decode_texture(jobs[i].texture, palette);
    });

    TextureSet set;
    set.palette = palette;
    set.colormap = std::move(colormap);
    // The keys are already unique, so no decoded texture is dropped here.
    for (std::size_t i = 0; i < jobs.size(); ++i) set.textures.emplace(std::move(jobs[i].key), std::move(decoded[i]));
    set.serial = next_serial.fetch_add(1);
    return set;
}

}  // namespace mornet::textures
