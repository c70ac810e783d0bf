#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/convert/dither/pair_table.h"

namespace zentaril {

// The fixed sprite grid of the FLI + sprites formats. Sprite 0 (multicolor,
// double height) covers hires columns 0-23, the FLI bug, with 12 x 100
// pixels of 2 hires pixels by one line pair. Sprites 1-6 (multicolor,
// double width and height) cover hires columns 24-311 side by side: 100 rows
// of 72 sprite pixels, each 4 hires pixels (2 wide pixels) by one line pair.
// Every sprite is shown again every 42 lines; each showing is a band with an
// own colour of its own.

inline constexpr size_t fli_sprite_rows = 100;         // line pairs
inline constexpr size_t fli_sprite_columns = 72;       // sprites 1-6
inline constexpr size_t fli_sprite_pixels = 7200;      // sprites 1-6
inline constexpr size_t fli_sprite0_columns = 12;
inline constexpr size_t fli_sprite0_pixels = 1200;
inline constexpr size_t fli_band_count = 36;
inline constexpr size_t fli_band_lines = 42;

// One band: its sprite (0-6), its number within the sprite and its first
// picture line (negative where the band starts above the picture).
struct SpriteBand {
    uint8_t sprite = 0;
    uint8_t number = 0;
    int16_t first_line = 0;
};

using SpriteBands = std::array<SpriteBand, fli_band_count>;

// The 36 bands: ids 0-4 sprite 0, 5-9 sprite 1, ..., 25-29 sprite 5 and
// 30-35 sprite 6 (which needs a sixth band for the last line pair).
[[nodiscard]] const SpriteBands& sprite_bands();

// Which band's own colour each sprite pixel shows.
struct BandGrid {
    // The band of sprite pixel k of sprites 1-6 (row k / 72, column k % 72).
    std::array<uint8_t, fli_sprite_pixels> band_of{};
    // 0 where a sprite pixel can't show its band's own colour: sprite 6's
    // last two pixels on the row where the viewer changes its colour.
    std::array<uint8_t, fli_sprite_pixels> own_usable{};
    // Sprite 0's band on each line pair.
    std::array<uint8_t, fli_sprite_rows> sprite0_band{};
};

[[nodiscard]] const BandGrid& band_grid();

// The first band id of sprite s (0-6).
[[nodiscard]] constexpr size_t first_band_of_sprite(size_t s) { return 5 * s; }

// The sprite pixel that covers wide pixel x (12-155) of line y of the
// multicolor picture.
[[nodiscard]] constexpr size_t sprite_pixel_at(size_t x, size_t y) {
    return (y / 2) * fli_sprite_columns + (x - 12) / 2;
}

}  // namespace zentaril
