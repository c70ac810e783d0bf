#pragma once
// The plain forms the error diffusion's fast pick and scan are held to,
// bit for bit, by the tests and the benchmarks; the conversion never calls
// them.
#include <cstdint>
#include <span>

#include "core/convert/dither/diffusion.h"

namespace zentaril {

// The same pick written plainly, one colour after another: the slow twin the
// tests hold `diffusion_pick` to, bit for bit.
[[nodiscard]] DiffusionPick diffusion_pick_plain(const DiffusionContext& context,
                                                 const Rgb& wanted, const ColorBounds& bounds,
                                                 uint16_t mask, const PaletteLab& palette,
                                                 float jitter, uint16_t pair_mask,
                                                 const Rgb& source);

// The same scan written plainly, pixel by pixel through the plain pick: the
// slow twin the tests hold `error_diffuse` to, bit for bit.
[[nodiscard]] DiffusionResult error_diffuse_plain(const RgbImage& image, const PaletteLab& palette,
                                                  std::span<const uint16_t> masks,
                                                  std::span<const uint8_t> no_diffusion,
                                                  const DiffusionKernel& kernel, float strength,
                                                  bool serpentine, bool linear,
                                                  std::span<const uint16_t> near);

}  // namespace zentaril
