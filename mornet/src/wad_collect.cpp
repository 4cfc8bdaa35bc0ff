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
