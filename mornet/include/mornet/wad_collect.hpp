#pragma once
// The compiler's texture list: for each texture a level uses, the first WAD texture of that name
// (letter case ignored), or a placeholder when none can be embedded: a checker board under the
// level's name, 16 x 16 (256 x 128 for a name beginning with "sky"), with all four mip levels.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mornet/bsp.hpp"
#include "mornet/wad.hpp"

namespace mornet::wad {

struct CollectedTextures {
    std::vector<bsp::TextureInput> textures;  // one per name asked for, in that order
    std::vector<std::string> missing;         // the names that could not be embedded, in order
};

// Searches the WADs in the order given and each WAD's textures in directory order; a texture
// embeds when both sides are multiples of 16 and all four mip levels are there. Names keep the
// level's spelling.
CollectedTextures collect_textures(std::span<const std::string> names, std::span<const Wad* const> wads);
CollectedTextures collect_textures(std::span<const std::string> names,
                                   std::span<const std::shared_ptr<const Wad>> wads);

}  // namespace mornet::wad
