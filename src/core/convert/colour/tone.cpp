#include "core/convert/colour/tone.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/colour/srgb_lanes.h"

namespace zentaril {

namespace {

// The taps of a Gaussian of `sigma` from -r to r, normalised; a sigma that
// is not a number gives the single tap of r = 0.
std::vector<float> gaussian_taps(float sigma) {
    const float reach = std::ceil(4.0f * sigma);
    const size_t r = reach > 0.0f ? size_t(reach) : 0;  // NaN and negatives give 0
    std::vector<float> taps(2 * r + 1);
    float sum = 0.0f;
    for (size_t k = 0; k < taps.size(); ++k) {
        const float i = float(k) - float(r);
        taps[k] = std::exp(-(i * i) / (2.0f * sigma * sigma));
        sum += taps[k];
    }
    for (float& t : taps) t /= sum;
    return taps;
}

// The unbounded tone values held to a range far beyond any that changes a
// picture visibly: past it a lightness or a colour axis overflows the float
// range, and infinities meeting (an infinite lightness times a contrast of
// 0, an infinite a* in the conversion back) would make the target NaN.
constexpr float tone_value_bound = 1.0e6f;

Tone bounded_tone(const Tone& tone) {
    Tone out = tone;
    for (float* v : {&out.brightness, &out.saturation, &out.hue, &out.sharpen})
        *v = std::clamp(*v, -tone_value_bound, tone_value_bound);
    return out;
}

}  // namespace

bool is_identity_tone(const Tone& tone) {
    return tone.brightness == 0.0f && tone.contrast == 1.0f && tone.gamma == 1.0f &&
           tone.saturation == 1.0f && tone.hue == 0.0f && tone.sharpen == 0.0f &&
           tone.black == 0.0f;
}

namespace {

// `tone_curve`'s colour before its encode back to sRGB: linear light, or
// black (0) where the toned lightness is at or below 0.
Rgb toned_linear(float l, float a, float b, const Tone& tone, float cos_hue, float sin_hue) {
    float lg = l;
    if (tone.gamma != 1.0f)
        lg = 100.0f * std::pow(std::fmin(std::fmax(l, 0.0f), 100.0f) / 100.0f, 1.0f / tone.gamma);
    float m = tone.brightness * 50.0f + ((lg - 50.0f) * tone.contrast + 50.0f);
    if (tone.black > 0.0f) {
        const float p = tone.black * 100.0f;
        m = p > m ? 0.0f : (m - p) * 100.0f / (100.0f - p);
    }
    float a2 = a, b2 = b;
    if (tone.hue != 0.0f) {
        a2 = a * cos_hue - b * sin_hue;
        b2 = a * sin_hue + b * cos_hue;
    }
    if (m <= 0.0f) return Rgb{0.0f, 0.0f, 0.0f};
    return lab_to_linear(Lab{std::fmin(m, 100.0f), a2 * tone.saturation, b2 * tone.saturation});
}

}  // namespace

Rgb tone_curve(float l, float a, float b, const Tone& tone, float cos_hue, float sin_hue) {
    const Rgb linear = toned_linear(l, a, b, tone, cos_hue, sin_hue);
    return Rgb{linear_to_srgb255(linear[0]), linear_to_srgb255(linear[1]), linear_to_srgb255(linear[2])};
}

void blur_rows(std::span<const float> plane, size_t width, size_t height,
               std::span<const float> taps, std::span<float> out) {
    assert(plane.size() == width * height && out.size() == plane.size());
    const ptrdiff_t r = ptrdiff_t(taps.size() / 2);
    const ptrdiff_t last = ptrdiff_t(width) - 1;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height, rows_per_piece(width)), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y) {
            const float* src = plane.data() + y * width;
            float* dst = out.data() + y * width;
            for (ptrdiff_t x = 0; x <= last; ++x) {
                float sum = 0.0f;
                if (x >= r && x + r <= last) {
                    for (ptrdiff_t i = -r; i <= r; ++i) sum += taps[size_t(i + r)] * src[x + i];
                } else {
                    for (ptrdiff_t i = -r; i <= r; ++i)
                        sum += taps[size_t(i + r)] * src[std::clamp<ptrdiff_t>(x + i, 0, last)];
                }
                dst[x] = sum;
            }
        }
    });
}

void blur_columns(std::span<const float> plane, size_t width, size_t height,
                  std::span<const float> taps, std::span<float> out) {
    assert(plane.size() == width * height && out.size() == plane.size());
    const ptrdiff_t r = ptrdiff_t(taps.size() / 2);
    const ptrdiff_t last = ptrdiff_t(height) - 1;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height, rows_per_piece(width)), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y) {
            float* dst = out.data() + y * width;
            std::fill(dst, dst + width, 0.0f);
            // Whole rows at a time, taps in ascending order: the same sums as
            // pixel by pixel, read in memory order.
            for (ptrdiff_t i = -r; i <= r; ++i) {
                const size_t row = size_t(std::clamp<ptrdiff_t>(ptrdiff_t(y) + i, 0, last));
                const float* src = plane.data() + row * width;
                const float t = taps[size_t(i + r)];
                for (size_t x = 0; x < width; ++x) dst[x] += t * src[x];
            }
        }
    });
}

std::vector<float> gaussian_blur(std::span<const float> plane, size_t width, size_t height,
                                 float sigma) {
    const std::vector<float> taps = gaussian_taps(sigma);
    std::vector<float> tmp(plane.size()), out(plane.size());
    if (plane.empty()) return out;
    blur_rows(plane, width, height, taps, tmp);
    blur_columns(tmp, width, height, taps, out);
    return out;
}

RgbImage apply_tone(const RgbImage& image, const Tone& given) {
    if (is_identity_tone(given)) return image;
    const Tone tone = bounded_tone(given);
    RgbImage out{std::vector<float>(image.pixels.size()), image.width, image.height};
    const size_t n = image.pixel_count();
    if (n == 0) return out;
    // The frame's Lab values come from the conversions' memo: a drag of a
    // tone slider converts the same frame every step.
    const std::vector<Lab> lab = colors_to_lab(image.pixels);
    const float h = tone.hue * (std::numbers::pi_v<float> / 180.0f);
    const float s = std::sin(h), c = std::cos(h);
    // Each pixel's toned colour in linear light first, then the run's
    // encode back to sRGB: its powers go several lanes at once, to
    // `linear_to_srgb255`'s bits, so the run holds `tone_curve`'s colours.
    // A lightness at or below 0 is black, which linear 0 encodes to.
    const auto curve = [&](const float* l, size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i) {
            const Rgb linear = toned_linear(l ? l[i] : lab[i].l, lab[i].a, lab[i].b, tone, c, s);
            out.pixels[3 * i] = linear[0];
            out.pixels[3 * i + 1] = linear[1];
            out.pixels[3 * i + 2] = linear[2];
        }
        thread_local SrgbEncodeMemo memo;
        float* run = out.pixels.data() + 3 * begin;
        encode_linear_row(run, 3 * (end - begin), run, memo);
    };
    if (tone.sharpen == 0.0f) {
        // Unsharpened, the lightness is the Lab value's own: one pass, with
        // no plane of it to copy out first.
        for_pieces(n, 4096, [&](size_t begin, size_t end) { curve(nullptr, begin, end); });
        return out;
    }
    // The lightness plane is written whole by parallel tasks before anything
    // reads it, so it is not cleared first.
    const auto l = std::make_unique_for_overwrite<float[]>(n);
    for_pieces(n, piece_items, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i) l[i] = lab[i].l;
    });
    const std::vector<float> taps = gaussian_taps(1.0f);
    const auto tmp = std::make_unique_for_overwrite<float[]>(n);
    const auto blurred = std::make_unique_for_overwrite<float[]>(n);
    blur_rows({l.get(), n}, image.width, image.height, taps, {tmp.get(), n});
    blur_columns({tmp.get(), n}, image.width, image.height, taps, {blurred.get(), n});
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 8192), [&](const auto& range) {
        for (size_t i = range.begin(); i != range.end(); ++i)
            l[i] = (l[i] - blurred[i]) * tone.sharpen + l[i];
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096),
                      [&](const auto& range) { curve(l.get(), range.begin(), range.end()); });
    return out;
}

}  // namespace zentaril
