#pragma once
#include <cstdint>
#include <optional>

#include "core/flispr/fli_sprites_params.h"

namespace zentaril {

// The multicolor FLI + sprites search ("koalafli"): a 160 x 200 multicolor
// FLI layer with sprite 0 over columns 0-11 and the grid of sprites 1-6 over
// columns 12-155. Three times over it asks which sprite pixels are worth
// showing in which colours over the layer beneath, then what layer best
// serves the pixels the sprites leave; it renders the picture under
// per-pixel masks, refines it at best quality (final pass) and keeps the
// better of a masked and a plain rendering. `background` is the settings'
// choice (0-15 or none); one that isn't allowed is ignored.
[[nodiscard]] FliSpritesSearchResult fli_sprites_search_mc(const FliSpritesParams& params,
                                                           std::optional<uint8_t> background);

}  // namespace zentaril
