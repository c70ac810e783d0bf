#pragma once
#include <array>
#include <cstdint>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The palette in linear light, index = colour number: each Lab colour back to
// sRGB (clamped into the cube) and decoded. Mixes of palette colours are
// averaged here, where light adds up as it does on the screen.
using PaletteLinear = std::array<Rgb, 16>;
[[nodiscard]] PaletteLinear linear_palette(const PaletteLab& palette);

// The L* of a linear-light colour (its luminance through the Lab curve).
[[nodiscard]] float linear_lightness(float r, float g, float b);

}  // namespace zentaril
