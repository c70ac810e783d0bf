#include "core/flispr/fli_sprites_geometry.h"

#include "core/convert/dither/pair_table.h"

namespace zentaril {
namespace {

// Rounds towards minus infinity: a band that starts above the picture still
// counts the lines from its first one.
constexpr int floor_div(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

SpriteBands build_sprite_bands() {
    // The first line of each sprite's first band; a sprite's bands follow
    // every 42 lines, and sprite 6 has one more for line pair 99.
    constexpr std::array<int, 7> first{-2, 0, -4, -6, -8, -10, -12};
    SpriteBands out{};
    size_t id = 0;
    for (size_t s = 0; s < 7; ++s) {
        const size_t count = s == 6 ? 6 : 5;
        for (size_t n = 0; n < count; ++n)
            out[id++] = SpriteBand{uint8_t(s), uint8_t(n), int16_t(first[s] + int(fli_band_lines * n))};
    }
    return out;
}

BandGrid build_band_grid() {
    const SpriteBands& bands = sprite_bands();
    BandGrid grid;
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        const size_t p = k / fli_sprite_columns, c = k % fli_sprite_columns;
        const size_t s = 1 + c / 12;
        const int f = bands[first_band_of_sprite(s)].first_line;
        grid.band_of[k] = uint8_t(first_band_of_sprite(s) + size_t(floor_div(int(2 * p) - f, int(fli_band_lines))));
        // On the last line pair of each of sprite 6's bands the viewer
        // changes the sprite's colour while its last two pixels are drawn.
        grid.own_usable[k] = (p + 7) % 21 == 0 && c >= 70 ? 0 : 1;
    }
    const int f0 = bands[0].first_line;
    for (size_t p = 0; p < fli_sprite_rows; ++p)
        grid.sprite0_band[p] = uint8_t(floor_div(int(2 * p) - f0, int(fli_band_lines)));
    return grid;
}

}  // namespace

// Function-local statics: built once by whichever thread needs them first.
const SpriteBands& sprite_bands() {
    static const SpriteBands bands = build_sprite_bands();
    return bands;
}

const BandGrid& band_grid() {
    static const BandGrid grid = build_band_grid();
    return grid;
}

}  // namespace zentaril
