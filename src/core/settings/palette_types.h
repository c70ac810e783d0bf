#pragma once
#include <array>
#include <cstdint>

namespace zentaril {

// The colour types the settings share with the code that only works with
// colours, kept apart so that such code needs none of the settings records.

// One sRGB colour, red, green, blue.
using Rgb8 = std::array<uint8_t, 3>;

// The 16 colours of a palette, entry n for C64 colour number n.
using PaletteRgb = std::array<Rgb8, 16>;

// A custom palette as the settings carry it.
struct Palette {
    PaletteRgb rgb{};

    bool operator==(const Palette&) const = default;
};

}  // namespace zentaril
