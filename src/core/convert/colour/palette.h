#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/convert/colour/colour.h"

namespace zentaril {

// A palette in Lab, index = C64 colour number; PaletteRgb, the same in RGB
// bytes, belongs to the settings.
using PaletteLab = std::array<Lab, 16>;

// The number of colours of the C64; every colour number is below it.
inline constexpr size_t c64_colour_count = 16;

// Whether `value` names one of the 16 C64 colours. Numbers that come from
// settings or files pass through this before they index a colour table.
[[nodiscard]] constexpr bool is_c64_colour(unsigned value) { return value < c64_colour_count; }

// One of the palettes the program ships: its settings id, the name the user
// interface lists and its colours.
struct BuiltinPalette {
    std::string_view id;
    std::string_view name;
    PaletteRgb colors;
};

// The built-in palettes in the order the user interface lists them:
// "colodore", then "pepto".
[[nodiscard]] std::span<const BuiltinPalette> builtin_palettes();
[[nodiscard]] const PaletteRgb& colodore_palette();
[[nodiscard]] const PaletteRgb& pepto_palette();

// The palette a conversion uses for the settings' palette text: exactly
// "pepto" gives Pepto, exactly "custom" gives `custom` when there is one, and
// every other text gives Colodore.
[[nodiscard]] PaletteRgb choose_palette(std::string_view name, const PaletteRgb* custom);

// Every colour of the palette through `srgb_to_lab`.
[[nodiscard]] PaletteLab palette_to_lab(const PaletteRgb& palette);

}  // namespace zentaril
