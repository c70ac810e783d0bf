#pragma once
// Matching the few colours of an image to the 16 colours of a C64 palette.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/settings/palette_types.h"

namespace zentaril {

// The largest of |dR|, |dG|, |dB| between `colour` and its nearest palette
// colour (smallest squared distance, the lowest number among equals).
[[nodiscard]] int nearest_palette_distance(const PaletteRgb& palette, Rgb8 colour);

// Each image colour's palette colour, and the largest distance found.
struct PaletteMatch {
    std::array<uint8_t, 16> index{};
    int largest = 0;
};

// Every colour within 6 of its nearest palette colour, no two on the same
// one. At most 16 colours.
[[nodiscard]] std::optional<PaletteMatch> match_palette_strict(std::span<const Rgb8> colours,
                                                               const PaletteRgb& palette);

// No two colours on the same palette colour; a colour farther than 6 must
// be clearly nearest: d1 x 144 < d2 x 100, d1 its squared distance to the
// nearest, d2 to the next nearest. At most 16 colours.
[[nodiscard]] std::optional<PaletteMatch> match_palette_loose(std::span<const Rgb8> colours,
                                                              const PaletteRgb& palette);

}  // namespace zentaril
