#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/settings/enums.h"

namespace zentaril {

// The prepared target: the framed source resampled into the picture's pixel
// grid, over the matte where the source does not reach, with the tone
// applied. Every solver tries to match it.

// The target of width x height for the job. The majority filter votes a
// palette colour a pixel; every other filter resamples directly.
[[nodiscard]] RgbImage prepare_target(const ConvertJob& job, size_t width, size_t height);

// The majority filter: a 6 x 6 supersampled render whose samples vote, one
// palette colour index and one uncovered flag (0 or 1) a target pixel.
struct MajorityRender {
    std::vector<uint8_t> indices;
    std::vector<uint8_t> uncovered;
};
[[nodiscard]] MajorityRender render_majority(const ConvertJob& job, size_t width, size_t height);

// 1 for each target pixel the framed source leaves uncovered (coverage
// below one half), else 0.
[[nodiscard]] std::vector<uint8_t> uncovered_mask(const ConvertJob& job, size_t width,
                                                  size_t height);

// The tone applied so that it does not change the matte around the picture:
// partly covered pixels are mixed back towards the matte by their coverage.
// The identity tone returns the image untouched.
[[nodiscard]] RgbImage apply_tone_and_matte(const ConvertJob& job, RgbImage image);

// The share (0-1) of each of width x height target pixels that the framed
// source covers, with soft edges half a target pixel wide (hard for
// `nearest`). W x H is the rendered source, W0 x H0 its size before
// rotation, `rect` the frame rectangle in rendered pixels. With an alpha
// picture the coverage is the resampled opacity instead.
[[nodiscard]] std::vector<float> frame_coverage(size_t W, size_t H, const SourceView& alpha,
                                                size_t W0, size_t H0, const Rect& rect,
                                                double angle, size_t width, size_t height,
                                                Filter filter);
[[nodiscard]] std::vector<float> frame_coverage(const ConvertJob& job, size_t width,
                                                size_t height, Filter filter);

// The row job of the closed-form coverage: writes row `y` of `out`.
void frame_rect_coverage(size_t y, size_t W, size_t H, size_t W0, size_t H0, const Rect& rect,
                         double c, double s, double bx, double by, size_t width, size_t height,
                         float* out);

// The row job of the majority vote: target row `y` from the 6 x 6 sample
// colours (`samples`, 6 width a row) and their uncovered flags (empty when
// every sample is covered).
void majority_blocks(size_t y, size_t width, const uint8_t* samples, const uint8_t* flags,
                     uint8_t* indices, uint8_t* uncovered);

}  // namespace zentaril
