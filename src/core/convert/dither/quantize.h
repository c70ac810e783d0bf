#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/convert/dither/threshold.h"
#include "core/settings/settings.h"

namespace zentaril {

// The two entries through which every solver turns a prepared target (sRGB
// 0-255) into one colour number a pixel under per-pixel colour masks (one a
// pixel, or empty for all 16 colours), with pixels flagged in `edges` kept
// free of dither.

// Follows the format's pixel shape: wide-pixel threshold patterns and
// blue-noise tables, mix sequences for the ordered methods, colour-pair
// ramps for pair2 and pair4, and distance-corrected kernels with jitter for
// diffusion, whose error is carried in linear light. Method none ignores the
// pixel shape and the edges.
// `lab`, when not empty, is the target's own Lab (`colors_to_lab` of its
// pixels, one a pixel), which a solver holds already: the methods that
// read the target as Lab take it from there instead of converting again.
[[nodiscard]] std::vector<uint8_t> quantize(const RgbImage& target, const PaletteLab& palette,
                                            const Dither& dither, std::span<const uint16_t> masks,
                                            const std::optional<EdgeMask>& edges, size_t px_w,
                                            size_t px_h, std::span<const Lab> lab = {});

// Treats pixels as square: square matrices with a plain threshold offset for
// the ordered methods, a per-pixel pair search for pair2 and pair4, and the
// published kernels without jitter for diffusion, whose error is carried in
// Lab. Diffusion ids past the table take Floyd-Steinberg. `lab` as for
// `quantize`.
[[nodiscard]] std::vector<uint8_t> quantize_plain(const RgbImage& target,
                                                  const PaletteLab& palette, const Dither& dither,
                                                  std::span<const uint16_t> masks,
                                                  const std::optional<EdgeMask>& edges,
                                                  std::span<const Lab> lab = {});

// Every pixel offset by (threshold - 0.5) x 48 x strength in each channel,
// clamped, then its nearest allowed colour. Edge pixels take no offset.
[[nodiscard]] std::vector<uint8_t> quantize_ordered_plain(const RgbImage& target,
                                                          const PaletteLab& palette,
                                                          std::span<const uint16_t> masks,
                                                          const std::optional<EdgeMask>& edges,
                                                          const ThresholdMatrix& matrix,
                                                          float strength);

// For every pixel the pair of allowed colours and the mix step (rounded to
// the matrix's levels) that show its colour best, `spread` charging for
// mixing far-apart colours; the pixel shows the pair's second colour where
// the step exceeds its threshold. Edge pixels take their nearest colour.
// `lab`, when not empty, is the target's Lab, as for `quantize`. The search
// prices sixteen of a pixel's pairs at a time where the processor has
// AVX-512, unless `lanes` asks for one at a time (as it runs on other
// processors); the picture is the same, bit for bit.
enum class PairLanes { widest, one };
[[nodiscard]] std::vector<uint8_t> quantize_pattern_plain(const RgbImage& target,
                                                          const PaletteLab& palette,
                                                          std::span<const uint16_t> masks,
                                                          const std::optional<EdgeMask>& edges,
                                                          const ThresholdMatrix& matrix,
                                                          float spread, std::span<const Lab> lab = {},
                                                          PairLanes lanes = PairLanes::widest);

// The pair search's choice among a pixel's prices (at least one): the
// first price below every one before it, so the first of equal prices,
// a price that is not a number never chosen unless it is the first, and
// then kept. `first_cheapest` takes sixteen prices at a time where the
// processor has AVX-512; `first_cheapest_one_lane` one at a time.
[[nodiscard]] size_t first_cheapest(std::span<const float> costs);
[[nodiscard]] size_t first_cheapest_one_lane(std::span<const float> costs);

// `std::round` of `v`, to the bit, for every float: halfway cases away from
// zero. Without fast-math the library's round is a call; a pixel's pair
// search rounds a mix step for each of its pairs, and for the steps it sees
// (a positive float below 2^23) the whole part is the truncation, which the
// processor converts exactly, and the fraction left over is exact too.
[[nodiscard]] inline float round_half_away(float v) {
    if (!(v > 0.0f && v < 0x1p23f)) return std::round(v);
    const auto whole = static_cast<float>(static_cast<int32_t>(v));
    // Added as 0 or 1 rather than chosen by a branch: the fraction is as
    // often above a half as below it.
    return whole + static_cast<float>(v - whole >= 0.5f);
}

}  // namespace zentaril
