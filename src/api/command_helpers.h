#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/colour/palette.h"

namespace zentaril_api {

// Small helpers of the editing services' commands.

// For one sprite column of a multicolor sheet, the colour it shows for each
// C64 colour: the colour itself when the column can show it (role colours
// 0, 1 and 3 and its own colour), its own colour for another column's own
// colour, else the nearest of its four by Lab distance (the lower colour
// number on a tie).
using SpriteLut = std::array<uint8_t, 16>;

// The lookups of columns [first, end); `owns` is one own colour a column,
// columns past the eighth taking the eighth's.
[[nodiscard]] std::vector<SpriteLut> sprite_luts(const std::array<uint8_t, 4>& colors,
                                                 const std::array<uint8_t, 8>& owns,
                                                 const zentaril::PaletteLab& lab, size_t first, size_t end);

// The little-endian 32-bit floats of every whole group of 4 bytes.
[[nodiscard]] std::vector<float> f32_values(std::span<const uint8_t> bytes);

}  // namespace zentaril_api
