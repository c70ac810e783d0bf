#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/linear_light.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The longest mix sequence an ordered method builds for one pixel.
inline constexpr size_t max_mix_length = 64;

// Fills `out` (at least one entry) with allowed colours whose running mix in
// linear light follows `target`: each step takes the colour nearest to the
// target pushed by `amount` x the error carried so far, then adds the
// difference between the target and that colour to the error. Amount 0 gives
// one colour repeated.
void mix_sequence(const Rgb& target, uint16_t mask, const PaletteLab& palette,
                  const PaletteLinear& linear, float amount, std::span<uint8_t> out);

// How well a sequence shows `target`: the distance from the target to the
// mean of the sequence in linear light, plus `weight` x the mean squared
// distance of the sequence's colours from their mean Lab (how far apart the
// mixed colours lie, which shows as grain).
[[nodiscard]] float mix_error(const Lab& target, std::span<const uint8_t> sequence,
                              const PaletteLab& palette, const PaletteLinear& linear,
                              float weight);

// The colour of one pixel under an ordered method: a mix sequence of
// `pattern_length` colours for the pixel's colour (retried over the colours
// near it when that scores better), sorted dark to light, indexed by the
// pixel's threshold. With one allowed colour, a length below 2 or no amount
// the pixel takes its nearest allowed colour. Allocates nothing.
[[nodiscard]] uint8_t pattern_color(const Rgb& rgb, uint16_t mask, const PaletteLab& palette,
                                    const PaletteLinear& linear, size_t pattern_length,
                                    float amount, float spread, float threshold);

}  // namespace zentaril
