#include "mornet/wad_collect.hpp"

#include "textures_utf8.hpp"

namespace mornet::wad {

namespace {

// Level 0 and the three smaller levels, each of the size its dimensions ask for.
bool has_all_levels(const WadTexture& t) {
    const std::uint64_t w = t.width, h = t.height;
    if (t.pixels.size() != w * h || t.pixels.empty()) return false;
    for (int k = 1; k <= 3; ++k) {
        const std::uint64_t want = (w >> k) * (h >> k);
        if (want == 0 || t.mips[k - 1].size() != want) return false;
    }
    return true;
}

// A texture that cannot be embedded still gets pixels: an entry without them is drawn as a flat
// blank by some engines (0 x 0) or read from whatever bytes follow it (any other size), while a
// small checker board shows plainly in every engine and keeps the name, so that replacement
// textures and the sky and liquid kinds the engines see in names still apply.
constexpr std::uint8_t checker_dark = 2;     // near black
constexpr std::uint8_t checker_light = 144;  // pink, outside the full-bright range
constexpr std::uint32_t checker_square = 8;  // texels of level 0

bool is_sky_name(const std::string& name) {
    return name.size() >= 3 && detail::ascii_iequal(std::string_view(name).substr(0, 3), "sky");
}

void fill_placeholder(bsp::TextureInput& input) {
    // Engines expect a sky texture to be 256 x 128 (two 128 x 128 layers).
    const bool sky = is_sky_name(input.name);
    input.width = sky ? 256 : 16;
    input.height = sky ? 128 : 16;
    input.mips.clear();
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t w = input.width >> k, h = input.height >> k;
        std::vector<std::uint8_t> level(std::size_t(w) * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                level[std::size_t(y) * w + x] =
                    (((x << k) / checker_square + (y << k) / checker_square) % 2) ? checker_light : checker_dark;
        input.mips.push_back(std::move(level));
    }
}

}  // namespace

CollectedTextures collect_textures(std::span<const std::string> names, std::span<const Wad* const> wads) {
    CollectedTextures out;
    out.textures.reserve(names.size());
    for (auto& name : names) {
        // The first texture of that name in the order given; the WADs' own index (where the
        // last of two equal names wins) is not used.
        const WadTexture* found = nullptr;
        for (const Wad* w : wads) {
            if (!w) continue;
            for (auto& t : w->textures)
                if (detail::ascii_iequal(t.name, name)) {
                    found = &t;
                    break;
                }
            if (found) break;
        }
        bsp::TextureInput input;
        input.name = name;
        if (found && found->width % 16 == 0 && found->height % 16 == 0 && has_all_levels(*found)) {
            input.width = found->width;
            input.height = found->height;
            input.mips.reserve(4);
            input.mips.push_back(found->pixels.to_vector());
            for (auto& m : found->mips) input.mips.push_back(m.to_vector());
        } else {
            out.missing.push_back(name);
            fill_placeholder(input);
        }
        out.textures.push_back(std::move(input));
    }
    return out;
}

CollectedTextures collect_textures(std::span<const std::string> names,
                                   std::span<const std::shared_ptr<const Wad>> wads) {
    std::vector<const Wad*> raw;
    raw.reserve(wads.size());
    for (auto& w : wads) raw.push_back(w.get());
    return collect_textures(names, std::span<const Wad* const>(raw));
}

}  // namespace mornet::wad
