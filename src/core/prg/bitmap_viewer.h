#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The C64 program that shows a hires or multicolor bitmap on any C64, PAL or
// NTSC: the screen at $4000 and the bitmap at $6000 in VIC bank 1, the colour
// RAM (multicolor only) copied from behind the code. The code is the same for
// every picture; only the data and the two colour constants change.
//
// With a tune, the viewer calls its init before the display comes on and
// its play from a raster interrupt below the picture (or CIA 1's timer A);
// the code moves to the first of $080D, behind the tune, $4400, $8000,
// $C000 and $E000 where it clears the tune.
//
// Fails unless the bitmap is 8,000 bytes, the screen 1,000 and the colour
// RAM, when given, 1,000, and when the tune overlaps the screen, the
// bitmap or the BASIC line, or leaves the code nowhere to go. Only the low
// four bits of the colours are used.
[[nodiscard]] Result<Program> build_bitmap_viewer(std::span<const uint8_t> bitmap,
                                                  std::span<const uint8_t> screen,
                                                  std::optional<std::span<const uint8_t>> colors,
                                                  uint8_t background, uint8_t border,
                                                  const ViewerTune* tune = nullptr);

// What the bitmap viewer keeps for its picture whatever the tune: the screen
// and the bitmap.
[[nodiscard]] std::vector<KeptRange> bitmap_viewer_kept();

}  // namespace zentaril
