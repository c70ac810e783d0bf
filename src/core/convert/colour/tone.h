#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// Whether the tone leaves every picture as it is (each value compared
// exactly with its identity).
[[nodiscard]] bool is_identity_tone(const Tone& tone);

// Applies brightness, contrast, gamma, saturation, hue, sharpening and the
// black point in Lab and returns the picture in sRGB. The identity tone
// returns a copy without converting anything.
[[nodiscard]] RgbImage apply_tone(const RgbImage& image, const Tone& tone);

// The per-pixel step of `apply_tone`: the (sharpened) lightness and the
// pixel's a and b through the tone curve, hue turn and saturation, back to
// sRGB. `cos_hue` and `sin_hue` are of the hue angle.
[[nodiscard]] Rgb tone_curve(float l, float a, float b, const Tone& tone, float cos_hue,
                             float sin_hue);

// A separable Gaussian blur of a plane with the borders clamped (the edge
// pixel repeats); the taps reach ceil(4 sigma) each way.
[[nodiscard]] std::vector<float> gaussian_blur(std::span<const float> plane, size_t width,
                                               size_t height, float sigma);

// The two passes of `gaussian_blur` with normalised taps from -r to r.
void blur_rows(std::span<const float> plane, size_t width, size_t height,
               std::span<const float> taps, std::span<float> out);
void blur_columns(std::span<const float> plane, size_t width, size_t height,
                  std::span<const float> taps, std::span<float> out);

}  // namespace zentaril
