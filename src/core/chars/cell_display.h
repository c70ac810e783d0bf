#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/chars/char_encoding.h"

namespace zentaril {

// Whether the cell's pattern selects its own colour anywhere: a multicolor
// cell when some two-bit code is 3, a hires or ECM cell when any bit is set.
[[nodiscard]] bool shows_own_color(uint8_t kind, uint64_t pattern);

// The cell's 32 or 64 pixels as the C64 shows them. A cell without an own
// colour shows `fallback` where its pattern selects the own colour;
// multicolor own colours show their low three bits.
[[nodiscard]] std::vector<uint8_t> cell_pixels(const CharsMode& mode, const CharCell& cell,
                                               uint8_t fallback);

// `cell_pixels` written into `out`, for loops that draw cell after cell
// without the heap: the returned span is the first 32 or 64 entries of it.
std::span<const uint8_t> cell_pixels_into(const CharsMode& mode, const CharCell& cell, uint8_t fallback,
                                          std::array<uint8_t, 64>& out);

// The colour given to cells that show an own colour without having one: the
// own colour most cells show (the lower on equal counts), or else the first
// of 1, 0, 2, 3, ... (up to 7 for multicolor, 15 otherwise) that is none of
// the kind's shared colours, or 1.
[[nodiscard]] uint8_t default_cell_color(const CharsMode& mode, std::span<const CharCell> cells);

}  // namespace zentaril
