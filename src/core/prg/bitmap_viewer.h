#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/prg/program.h"
#include "core/result.h"

namespace zentaril {

// The C64 program that shows a hires or multicolor bitmap on any C64, PAL or
// NTSC: the screen at $4000 and the bitmap at $6000 in VIC bank 1, the colour
// RAM (multicolor only) copied from behind the code. The code is the same for
// every picture; only the data and the two colour constants change.
//
// Fails unless the bitmap is 8,000 bytes, the screen 1,000 and the colour
// RAM, when given, 1,000. Only the low four bits of the colours are used.
[[nodiscard]] Result<Program> build_bitmap_viewer(std::span<const uint8_t> bitmap,
                                                  std::span<const uint8_t> screen,
                                                  std::optional<std::span<const uint8_t>> colors,
                                                  uint8_t background, uint8_t border);

}  // namespace zentaril
