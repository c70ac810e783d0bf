#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/linear_light.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/colour/palette.h"
#include "core/convert/dither/pattern.h"
#include "core/convert/dither/threshold.h"
#include "core/settings/settings.h"

namespace zentaril {

// How one conversion dithers, made once from the settings' Dither record and
// the palette and shared read-only by every worker thread.
struct DitherSetup {
    enum class Form : uint8_t { none, ordered, pattern, diffusion };
    Form form = Form::none;
    ThresholdMatrix matrix;      // ordered and pattern
    size_t pattern_length = 0;   // ordered: the mix sequence's length
    PaletteLinear linear_palette{};  // ordered
    float amount = 0.0f;         // ordered: strength x 0.5
    float spread = 0.0f;         // ordered and pattern
    std::optional<PairRamps> ramps;  // pattern
};

// Whether a method is one of the ordered ones: "bayer2", "bayer4",
// "bayer8" and "blue".
[[nodiscard]] constexpr bool is_ordered(DitherMethod m) {
    return m == DitherMethod::bayer2 || m == DitherMethod::bayer4 || m == DitherMethod::bayer8 ||
           m == DitherMethod::blue;
}

// The length of the mix sequence of an ordered method: 4 for "bayer2", 32 for
// "bayer8", 16 for "bayer4", "blue" and every other id.
[[nodiscard]] size_t ordered_pattern_length(DitherMethod method);

// The setup of a method for pixels pixel_width x pixel_height.
[[nodiscard]] DitherSetup dither_setup(const Dither& dither, const PaletteLab& palette,
                                       size_t pixel_width, size_t pixel_height);

// The colour of one pixel at picture position (x, y) under `mask`; `rgb` and
// `lab` are the same colour. Edge pixels, the none form and the diffusion
// form (whose pixels depend on their neighbours and are rendered by the
// diffusion scan instead) take the nearest allowed colour. Pure; callable
// from any thread.
[[nodiscard]] uint8_t quantize_pixel(const DitherSetup& setup, const Rgb& rgb, const Lab& lab,
                                     size_t x, size_t y, uint16_t mask, bool on_edge,
                                     const PaletteLab& palette);

// The nearest allowed colour of every pixel. `masks` holds one colour mask a
// pixel, or is empty for all 16 colours.
[[nodiscard]] std::vector<uint8_t> quantize_nearest(const RgbImage& image,
                                                    const PaletteLab& palette,
                                                    std::span<const uint16_t> masks);

// Ordered dithering of a whole picture through mix sequences: every pixel's
// colour is `pattern_color` at its threshold, with amount strength x 0.5
// (0 on pixels flagged in `edges`, which thus take their nearest colour).
[[nodiscard]] std::vector<uint8_t> quantize_ordered(const RgbImage& image,
                                                    const PaletteLab& palette,
                                                    std::span<const uint16_t> masks,
                                                    const std::optional<EdgeMask>& edges,
                                                    const ThresholdMatrix& matrix,
                                                    size_t pattern_length, float strength,
                                                    float spread);

}  // namespace zentaril
