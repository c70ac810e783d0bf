#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/convert/conversion.h"
#include "core/flispr/fli_sprites_solution.h"

namespace zentaril {

// What the view of an FLI + sprites picture is made of, once its edited
// pixels have been split into the layer and the bands: the colour the C64
// shows at each pixel, a nonzero byte where that differs from the edited
// picture, and the FLI layer alone (no sprite), one colour a pixel.
struct FliSpritesViewParts {
    std::vector<uint8_t> shown;
    std::vector<uint8_t> unshown;
    std::vector<uint8_t> fli_layer;
};

// The picture as the C64 shows it, every cell (8 x 2 hires or 4 x 2 wide
// pixels) holding a pixel it shows otherwise, once, sorted by column and then
// line pair, and the report: "bands", "bg", "bitmap", "bytes", "frame_use",
// "kind", "owns", "shared", "sprite_use" and "unshown". Parts of another size
// than the solution's picture are a fault of the caller and throw
// std::logic_error.
[[nodiscard]] ModeView fli_sprites_view(const FliSpritesSolution& solution, FliSpritesViewParts parts);

// The sprites each line of an FLI + sprites picture has, for its report:
// the 36 bands of 42 lines on seven hardware sprites, with the lines that
// say how the sprites lie for the kind (0 hires, 1 multicolor).
[[nodiscard]] nlohmann::json fli_sprites_sprite_use(uint8_t kind);

}  // namespace zentaril
