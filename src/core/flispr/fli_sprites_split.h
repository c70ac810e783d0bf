#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/palette.h"

namespace zentaril {

// An FLI + sprites picture taken apart into what the C64 shows: the FLI
// bitmap with its cell colours, the grid of sprites 1-6 in its 36 bands and
// sprite 0 over the FLI bug. Hand edits change pixels freely, so the split
// works the layers out again from the pixels and the solution's colours
// alone; it uses all 16 colours, whatever the conversion allowed.

inline constexpr size_t fli_band_rows = 21;
inline constexpr size_t fli_band_codes = fli_band_rows * 12;  // 252

// The layers the encoder, the report and the viewer read.
struct FliSpritesLayers {
    // One code a picture pixel. Hires: 1 the cell's first colour (a set
    // bitmap bit), 0 its second colour or the sprite behind. Multicolor: 0
    // background, 1 first colour, 2 second colour, 3 colour RAM. Always 0
    // under sprite 0 (x 0-23).
    std::vector<uint8_t> codes;
    // (first, second) of every cell, 40 a line pair; line pair 99 repeats
    // line pair 98 and columns 0-2 are (0, 0).
    std::vector<std::array<uint8_t, 2>> cells;
    // Per band, in `sprite_bands` order, 21 rows of 12 sprite codes (0
    // transparent, 1 $D025, 2 own colour, 3 $D026), top row first.
    std::array<std::array<uint8_t, fli_band_codes>, 36> bands{};
    // Multicolor: a colour a character cell, row by row; hires: none.
    std::optional<std::vector<uint8_t>> color_ram;
    bool multicolor = false;
};

struct FliSpritesSplit {
    std::vector<uint8_t> shown;    // the colour the C64 shows, one a pixel
    std::vector<uint8_t> unshown;  // 1 where `shown` differs from the edited picture
    FliSpritesLayers layers;
};

// Splits `pixels` (64,000 hires or 32,000 multicolor, each 0-15). `shared`
// holds $D025 in its low byte and $D026 in its high byte; `band_colors` are
// the 36 own colours in `sprite_bands` order; `background` is the
// multicolor layer's (none counts as 0). Hires solves every cell again with
// the sprites behind it and then each sprite pixel by cost; multicolor keeps
// a sprite pixel only where one of its colours matches all four of its wide
// pixels exactly and solves the layer again for the rest.
[[nodiscard]] FliSpritesSplit split_fli_sprites(std::span<const uint8_t> pixels, bool multicolor,
                                                uint16_t shared, const std::array<uint8_t, 36>& band_colors,
                                                std::optional<uint8_t> background, const PaletteRgb& palette);

// The FLI layer alone, without any sprite: one colour a pixel.
[[nodiscard]] std::vector<uint8_t> render_fli_layer(const FliSpritesLayers& layers,
                                                    std::optional<uint8_t> background);

// The steps of the split, each of its own.

// The 16 x 16 plain Lab distances of the palette's colours, worked out in
// double precision and kept as floats.
using ColorDistances = std::array<std::array<float, 16>, 16>;
[[nodiscard]] ColorDistances fli_split_distances(const PaletteRgb& palette);

// The multicolor layer's cost table for background `background`: row 16s
// + t (colour RAM colour s, a pixel painted t) holds for each of the 136
// pairs (a, b) the squared distance of t to the nearest of {background, s,
// a, b}.
[[nodiscard]] std::vector<float> mc_split_cost_table(const ColorDistances& d, uint8_t background);

// The multicolor cell search's per-pixel cost adder: adds the table's row
// of a pixel painted `color` under colour RAM colour `color_ram` to `sum`.
void add_mc_pixel_costs(std::span<const float> table, uint8_t color, uint8_t color_ram, std::span<float> sum);

// Sprite 0 always drawn: for each of its 1200 sprite pixels (row by row)
// the code (1 $D025, 2 own, 3 $D026) and the colour it shows.
struct SpriteZero {
    std::vector<uint8_t> codes;
    std::vector<uint8_t> colors;
};
[[nodiscard]] SpriteZero solve_sprite_zero(std::span<const uint8_t> pixels, bool multicolor,
                                           const ColorDistances& d, uint8_t d025, uint8_t d026,
                                           const std::array<uint8_t, 36>& band_colors);

// The 36 bands' codes from sprite 0's 1200 codes and the grid's 7200.
[[nodiscard]] std::array<std::array<uint8_t, fli_band_codes>, 36> collect_band_codes(
    std::span<const uint8_t> sprite0_codes, std::span<const uint8_t> grid_codes);

}  // namespace zentaril
