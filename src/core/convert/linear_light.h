#pragma once
#include <array>
#include <cstdint>

#include "core/convert/colour.h"
#include "core/convert/palette.h"

namespace zentaril {

// The palette in linear light, index = colour number: each Lab colour back to
// sRGB (clamped into the cube) and decoded. Mixes of palette colours are
// averaged here, where light adds up as it does on the screen.
using PaletteLinear = std::array<Rgb, 16>;
[[nodiscard]] PaletteLinear linear_palette(const PaletteLab& palette);

// A linear-light colour to Lab with the same matrix, white and curve as
// `srgb_to_lab` after its decoding step. Values outside 0-1 are not clamped:
// a mix with carried error may leave the cube.
[[nodiscard]] Lab linear_to_lab(float r, float g, float b);
[[nodiscard]] inline Lab linear_to_lab(const Rgb& c) { return linear_to_lab(c[0], c[1], c[2]); }

// The L* of a linear-light colour (its luminance through the Lab curve).
[[nodiscard]] float linear_lightness(float r, float g, float b);

// A Lab colour into linear light without clamping: back to XYZ through the
// inverse curve, then the sRGB matrix. Errors measured against clamped
// colours are carried in this form.
[[nodiscard]] Rgb lab_to_linear(const Lab& lab);

// The L* of a relative luminance Y (116 f(Y) - 16); the curve's straight
// part also serves values below 0.
[[nodiscard]] float luminance_to_lightness(float y);

// The relative luminance Y (0-1) of an L* value.
[[nodiscard]] float lightness_to_luminance(float l);

}  // namespace zentaril
