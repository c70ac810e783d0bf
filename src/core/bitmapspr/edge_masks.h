#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bitmapspr/placed_sprite.h"

namespace zentaril {

// Which of a sprite's 12 x 21 wide pixels it shows, row by row: 1 shown, 0
// left to the bitmap. Where a sprite's edge meets bitmap no other sprite
// covers, the blend fades it out in an ordered pattern so that its block
// edge does not show.
using SpriteEdgeMask = std::array<uint8_t, 12 * 21>;

// One mask a sprite, in list order.
[[nodiscard]] std::vector<SpriteEdgeMask> sprite_edge_masks(std::span<const PlacedSprite> sprites,
                                                      float blend);

// One entry of the sprite-cover map: the sprite (list number) over a wide
// pixel and whether its mask shows it (1), leaves it to the bitmap (0), or
// no sprite is there (2, the sprite number is then meaningless).
struct SpriteCover {
    enum State : uint8_t { hidden = 0, shown = 1, none = 2 };
    uint8_t sprite = 0;
    uint8_t state = none;

    friend bool operator==(const SpriteCover&, const SpriteCover&) = default;
};

// The width and height of the cover map: the picture's wide pixels.
inline constexpr size_t cover_width = 160;
inline constexpr size_t cover_height = 200;

// 160 x 200 entries, row by row: the masks of the sprites laid over the
// picture in list order, a later sprite over an earlier one. As many
// sprites count as both lists hold.
[[nodiscard]] std::vector<SpriteCover> sprite_owner_map(std::span<const PlacedSprite> sprites,
                                                        std::span<const SpriteEdgeMask> masks);

// Whether the cover map shows a sprite flagged in `flagged` (one entry a
// sprite) in the cell `cell` (40 x 25 cells of 4 x 8 wide pixels).
[[nodiscard]] bool cell_shows_flagged(std::span<const SpriteCover> cover, std::span<const uint8_t> flagged,
                                      size_t cell);

}  // namespace zentaril
