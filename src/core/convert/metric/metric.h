#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"
#include "core/convert/colour/image.h"

namespace zentaril {

// The perceptual metric: how far an indexed picture, seen through its
// palette, is from the prepared target as the eye sees it at a distance.
// Both pictures go into an opponent colour space (luminance, red-green,
// blue-yellow), each plane is blurred by two Gaussians whose spreads are in
// C64 hires pixels, the planes come back to L*a*b*, and the pictures are
// compared pixel by pixel by the Euclidean distance. Lower is better.

// One Gaussian of a plane's filter: its share of the plane and its spread in
// hires pixels.
struct MetricFilter {
    float weight;
    float spread;
};

// For each opponent plane (O1, O2, O3) its two Gaussians.
using MetricFilters = std::array<std::array<MetricFilter, 2>, 3>;

// The filters every caller passes. The weights of a plane sum to 1: a wide
// Gaussian with a small weight lets large areas of a wrong colour count even
// where the narrow one has already blurred a fine dither into its mean.
inline constexpr MetricFilters metric_filters = {{
    {{{0.9f, 0.6f}, {0.1f, 2.5f}}},
    {{{0.75f, 0.8f}, {0.25f, 3.0f}}},
    {{{0.7f, 1.0f}, {0.3f, 3.0f}}},
}};

// From linear-light XYZ (white Y = 1) to the opponent planes, row = plane.
inline constexpr std::array<float, 9> opponent_matrix = {
    0.279f, 0.72f, -0.107f,   //
    -0.449f, 0.29f, -0.077f,  //
    0.086f, -0.59f, 0.501f,
};

// The inverse of `opponent_matrix`, rows X, Y, Z, columns O1, O2, O3.
inline constexpr std::array<float, 9> opponent_inverse = {
    0.62655443f, -1.86717772f, -0.153156385f,  //
    1.3698554f,  0.934755862f, 0.43622902f,    //
    1.50565064f, 1.42132378f,  2.53602123f,
};

// The three opponent values of one pixel.
using Opponent = std::array<float, 3>;

// A plane: width x height floats, row by row.
using Plane = std::vector<float>;

// The mean perceptual distance between the target and the picture seen
// through the palette. An empty target gives 0. A picture index above 15 is
// an internal error.
[[nodiscard]] float picture_error(const RgbImage& target, const Picture& picture,
                                  const PaletteRgb& palette, size_t px_w, size_t px_h);

// `picture_error` of a bare index buffer holding the target's width x height
// indices.
[[nodiscard]] float score_indices(const RgbImage& target, std::span<const uint8_t> indices,
                                  const PaletteRgb& palette, size_t px_w, size_t px_h);

// Scores many pictures against one target: the target is filtered once.
// `score` gives exactly what `picture_error` gives for the same picture.
class PictureScorer {
public:
    PictureScorer(const RgbImage& target, size_t px_w, size_t px_h);
    [[nodiscard]] float score(std::span<const uint8_t> indices, const PaletteRgb& palette) const;

private:
    size_t width_, height_, px_w_, px_h_;
    std::vector<Lab> target_lab_;
};

// The distance of every pixel between the two filtered images; as long as
// the smaller of the two pixel counts.
[[nodiscard]] std::vector<float> error_map(const RgbImage& a, const RgbImage& b, size_t px_w,
                                           size_t px_h, const MetricFilters& filters);

// The image as the eye sees it, one Lab colour a pixel.
[[nodiscard]] std::vector<Lab> filtered_lab(const RgbImage& image, size_t px_w, size_t px_h,
                                            const MetricFilters& filters);

// The taps of a Gaussian of `spread` hires pixels sampled on pixels `px`
// hires pixels wide: 2r + 1 taps summing to 1, centred on index r. A spread
// of 0 or less gives the single tap [1].
[[nodiscard]] std::vector<float> gaussian_kernel(float spread, float px);

// The separable blur of a plane. Taps falling outside the plane are left
// out and the rest renormalised, so a constant plane stays constant up to
// its borders.
[[nodiscard]] Plane filter_plane(std::span<const float> plane, size_t width, size_t height,
                                 std::span<const float> horizontal,
                                 std::span<const float> vertical);

// Per position of a line of n, 1 / the sum of the taps that land inside
// 0 .. n - 1, summed in tap order: the renormalisation `filter_plane`
// applies at the borders.
[[nodiscard]] std::vector<float> border_norms(std::span<const float> taps, size_t n);

// One sRGB pixel (0-255) in the opponent planes.
[[nodiscard]] Opponent srgb_to_opponent(const float* rgb);

// Plane `index` (0-2) of the opponent pixels, filtered by its two Gaussians
// at the given pixel shape.
[[nodiscard]] Plane filter_channel(std::span<const Opponent> pixels, size_t width,
                                   size_t height, size_t index, size_t px_w, size_t px_h,
                                   const MetricFilters& filters);

// Pixel `i` of the three filtered planes back in Lab through `inverse`.
[[nodiscard]] Lab opponent_to_lab(const std::array<Plane, 3>& planes,
                                  const std::array<float, 9>& inverse, size_t i);

// `opponent_to_lab` of pixels `first` to before `last` into the same places
// of `out`, eight at a time: each lane does the one-pixel form's
// operations in its order, so every pixel holds its bits.
void opponent_to_lab_run(const std::array<Plane, 3>& planes, const std::array<float, 9>& inverse,
                         size_t first, size_t last, Lab* out);

// The metric's error of pixels `first` to before `last`, each
// sqrt(lab_distance(opponent_to_lab(planes, inverse, i), target[i])), into
// the same places of `out`, eight at a time with the one-pixel form's bits.
void opponent_errors_run(const std::array<Plane, 3>& planes, const std::array<float, 9>& inverse,
                         const Lab* target, size_t first, size_t last, float* out);

// The Euclidean distance of every pixel, over the shorter sequence.
[[nodiscard]] std::vector<float> distance_map(std::span<const Lab> a, std::span<const Lab> b);

}  // namespace zentaril
