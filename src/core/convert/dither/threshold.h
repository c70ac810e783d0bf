#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/settings/enums.h"

namespace zentaril {

// A small matrix of thresholds that tiles the picture from its top-left
// corner. Ordered and pattern dithering compare each pixel with the threshold
// under it; every value lies strictly between 0 and 1.
struct ThresholdMatrix {
    std::vector<float> thresholds;  // row by row, index = row x width + column
    size_t width = 0;
    size_t height = 0;
    // The number of threshold steps the ranks were normalised to; the pattern
    // methods build their colour-pair ramps with this many steps.
    size_t levels = 0;

    // The threshold under picture pixel (x, y).
    [[nodiscard]] float at(size_t x, size_t y) const {
        return thresholds[(y % height) * width + (x % width)];
    }
};

// The matrix of a dither method for a pixel shape. Pixels are wide when the
// pixel width exceeds the pixel height; only wide pixels read `wide`.
[[nodiscard]] ThresholdMatrix threshold_matrix(DitherMethod method, size_t pixel_width,
                                               size_t pixel_height, WidePattern wide);

// Spreads `ranks` (one a cell, width x height of them) over `levels` steps:
// threshold = (floor(rank x levels / cells) + 0.5) / levels.
[[nodiscard]] ThresholdMatrix normalize_thresholds(size_t width, size_t height,
                                                   std::span<const uint32_t> ranks,
                                                   size_t levels);

// The smallest Bayer matrix at least `size` cells wide (grown by doubling from
// 1 x 1), normalised to width x height levels.
[[nodiscard]] ThresholdMatrix bayer_matrix(size_t size);

// Ranks that band horizontally: rank(x, y) = width x rev(y) + rev(x), each
// reversal over the bits of its own side. Both sides must be powers of two.
[[nodiscard]] std::vector<uint32_t> bit_reversal_matrix(size_t width, size_t height);

// One entry of the Gaussian kernel of the blue-noise build.
struct EnergyTap {
    int dx;
    int dy;
    float weight;
};

// The Gaussian kernel of a 64 x 64 blue-noise build with horizontal scale s:
// rows dy = -6..6, columns dx = -ceil(6 / s)..ceil(6 / s), in that order.
[[nodiscard]] std::vector<EnergyTap> blue_noise_kernel(float horizontal_scale);

// Adds factor x the kernel centred on `cell` to the 64 x 64 energy table,
// wrapping round the torus. Factor +1 adds a point, -1 removes one.
void add_gaussian_energy(size_t size, std::span<const EnergyTap> kernel,
                         std::span<float> energy, size_t cell, float factor);

// The void-and-cluster relaxation moves the tightest cluster into the largest
// void until the two meet. Nothing proves that the swaps settle, so the loop
// is capped far above what a real build needs; `steps` says how many swaps ran
// and `settled` whether the pattern came to rest before the cap.
struct RelaxOutcome {
    size_t steps = 0;
    bool settled = false;
};
inline constexpr size_t blue_noise_relax_cap = 16384;
RelaxOutcome relax_pattern(size_t size, std::span<const EnergyTap> kernel,
                           std::span<uint8_t> pattern, std::span<float> energy,
                           size_t cap = blue_noise_relax_cap);

// Builds a 64 x 64 void-and-cluster blue-noise matrix (4096 levels) for
// pixels `horizontal_scale` times as wide as tall. Deterministic; `relax`
// (when given) receives how the relaxation went.
[[nodiscard]] ThresholdMatrix build_blue_noise_64(float horizontal_scale,
                                                  RelaxOutcome* relax = nullptr,
                                                  size_t cap = blue_noise_relax_cap);

// A 64 x 64 blue-noise matrix: scale 1 and 2 are copies of the tables kept for
// the process, any other scale is built for the caller.
[[nodiscard]] ThresholdMatrix blue_noise_64(float horizontal_scale);

// The two process-wide 64 x 64 tables, built once on first use by whichever
// thread gets there first and read without locks afterwards.
[[nodiscard]] const ThresholdMatrix& square_blue_noise();  // horizontal scale 1
[[nodiscard]] const ThresholdMatrix& wide_blue_noise();    // horizontal scale 2

// Blue-noise ranks 0..width x height - 1 of a small wrapping tile, ranked by
// repeatedly taking the least crowded cell under a Gaussian of `sigma`.
[[nodiscard]] std::vector<uint32_t> blue_noise_ranks(size_t width, size_t height, float x_scale,
                                                     float sigma);

// The process-wide 8 x 8 ranks for wide pixels (x scale 2, sigma 1.5).
[[nodiscard]] const std::vector<uint32_t>& wide_blue_noise_ranks();

}  // namespace zentaril
