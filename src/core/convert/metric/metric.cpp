#include "core/convert/metric/metric.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "core/convert/metric/blur_loops.h"
#include "core/convert/colour/colour_lanes.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/lanes/parallel_rows.h"

namespace zentaril {
namespace {

// Linear light of one sRGB channel on the 0-255 scale, by the transfer
// function itself rather than the byte table: the metric's inputs are
// unrounded floats.
float srgb_channel_to_linear(float value) { return srgb_unit_to_linear(value / 255.0f); }

// The classic five-term rational approximation of erf for z >= 0: within
// 1.5e-7 of the true value, below what a 32-bit tap can tell apart, and the
// same on every platform, which a library erf need not be.
double erf_rational(double z) {
    constexpr double p = 0.3275911;
    constexpr double a1 = 0.254829592, a2 = -0.284496736, a3 = 1.421413741,
                     a4 = -1.453152027, a5 = 1.061405429;
    const double t = 1.0 / (1.0 + p * z);
    const double poly = t * (a1 + t * (a2 + t * (a3 + t * (a4 + t * a5))));
    return 1.0 - poly * std::exp(-z * z);
}

float normal_cdf(double x) {
    const double z = std::abs(x) / std::sqrt(2.0);
    const double e = x < 0 ? -erf_rational(z) : erf_rational(z);
    return static_cast<float>((1.0 + e) / 2.0);
}

// Linear light in the opponent planes.
Opponent linear_to_opponent(float r, float g, float b) {
    const float x = 0.4124f * r + 0.3576f * g + 0.1805f * b;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float z = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    const auto& m = opponent_matrix;
    return {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z,
            m[6] * x + m[7] * y + m[8] * z};
}

// The image's pixels in the opponent planes. A target's linear light is
// what its conversion to Lab reads too, and a solve converts the same
// target both ways: taken from `colors_to_linear`, the channels' transfer
// is worked out once for both. Those values are `srgb_channel_to_linear`'s
// bits but at -0, which they take to +0; every filtered value is a sum
// that starts at +0, so the zero's sign never reaches one.
std::vector<Opponent> opponent_pixels(const RgbImage& image) {
    const size_t n = image.pixel_count();
    const std::vector<float> linear = colors_to_linear(image.pixels);
    std::vector<Opponent> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i)
                              out[i] = linear_to_opponent(linear[3 * i], linear[3 * i + 1], linear[3 * i + 2]);
                      });
    return out;
}

// The opponent pixels of a picture: only 16 colours occur, so each is
// transformed once and looked up.
std::vector<Opponent> opponent_pixels(std::span<const uint8_t> indices, const PaletteRgb& palette) {
    std::array<Opponent, 16> table;
    for (size_t c = 0; c < 16; ++c) {
        const float rgb[3] = {float(palette[c][0]), float(palette[c][1]), float(palette[c][2])};
        table[c] = srgb_to_opponent(rgb);
    }
    std::vector<Opponent> out(indices.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, indices.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i) {
                              assert(indices[i] < 16 && "a picture index above 15");
                              out[i] = table[indices[i] & 15];
                          }
                      });
    return out;
}

// One Gaussian of a channel's filter made ready: its taps both ways, their
// renormalisations at the borders and its share of the channel.
struct PreparedFilter {
    std::vector<float> horizontal, vertical, norm_x, norm_y;
    float weight = 0.0f;
};

// What the filtering of one channel reads and works in, all of it made
// before the channels are filtered side by side.
struct ChannelWork {
    std::array<PreparedFilter, 2> filters;
    Plane plane, tmp, filtered;
};

ChannelWork channel_work(size_t width, size_t height, size_t index, size_t px_w, size_t px_h,
                         const MetricFilters& filters) {
    ChannelWork work;
    for (size_t k = 0; k < 2; ++k) {
        const MetricFilter& f = filters[index][k];
        PreparedFilter& p = work.filters[k];
        p.horizontal = gaussian_kernel(f.spread, float(px_w));
        p.vertical = gaussian_kernel(f.spread, float(px_h));
        p.norm_x = border_norms(p.horizontal, width);
        p.norm_y = border_norms(p.vertical, height);
        p.weight = f.weight;
    }
    work.plane.resize(width * height);
    work.tmp.resize(width * height);
    work.filtered.resize(width * height);
    return work;
}

// `filter_plane` into `result`, with the norms of its taps and `tmp` (both
// planes width x height) made by the caller.
void filter_plane_into(std::span<const float> plane, size_t width, size_t height,
                       std::span<const float> horizontal, std::span<const float> vertical,
                       std::span<const float> norm_x, std::span<const float> norm_y, float* tmp,
                       float* result) {
    assert(plane.size() == width * height);
    const size_t kx = horizontal.size(), ky = vertical.size();
    const size_t rx = kx / 2, ry = ky / 2;

    // Columns whose every tap lands inside the row; the rest are the borders.
    const size_t inner_lo = std::min(rx, width);
    const size_t inner_hi = width >= kx - rx ? std::max(inner_lo, width - (kx - 1 - rx)) : inner_lo;

    for_rows(height, width, [&](size_t y) {
        const float* in = plane.data() + y * width;
        float* out = tmp + y * width;
        auto border = [&](size_t x) {
            float sum = 0.0f;
            for (size_t j = 0; j < kx; ++j) {
                const ptrdiff_t src = ptrdiff_t(x + j) - ptrdiff_t(rx);
                if (src >= 0 && src < ptrdiff_t(width)) sum += horizontal[j] * in[src];
            }
            out[x] = sum * norm_x[x];
        };
        for (size_t x = 0; x < inner_lo; ++x) border(x);
        // The same sums in the same order, several columns side by side.
        tap_sums_across(out + inner_lo, in + inner_lo - rx, horizontal.data(), kx, norm_x.data() + inner_lo,
                        inner_hi - inner_lo);
        for (size_t x = inner_hi; x < width; ++x) border(x);
    });

    for_rows(height, width, [&](size_t y) {
        const auto [first, end] = taps_inside(y, height, ky);
        float* out = result + y * width;
        tap_sums_down(out, tmp + (y + first - ry) * width, width, vertical.data() + first, end - first, norm_y[y],
                      width);
    });
}

// `filter_channel` into `out` (width x height), in the buffers of `work`.
void filter_channel_into(std::span<const Opponent> pixels, size_t width, size_t height, size_t index,
                         ChannelWork& work, float* out) {
    assert(index < 3 && pixels.size() == width * height);
    Plane& plane = work.plane;
    for (size_t i = 0; i < pixels.size(); ++i) plane[i] = pixels[i][index];
    std::fill_n(out, pixels.size(), 0.0f);
    for (const PreparedFilter& f : work.filters) {
        filter_plane_into(plane, width, height, f.horizontal, f.vertical, f.norm_x, f.norm_y, work.tmp.data(),
                          work.filtered.data());
        const float* filtered = work.filtered.data();
        for (size_t i = 0; i < pixels.size(); ++i) out[i] += filtered[i] * f.weight;
    }
}

float mean_of(const std::vector<float>& distances, size_t pixel_count) {
    double sum = 0.0;
    for (float d : distances) sum += d;
    return static_cast<float>(sum / double(pixel_count == 0 ? 1 : pixel_count));
}

}  // namespace

std::vector<float> border_norms(std::span<const float> taps, size_t n) {
    const ptrdiff_t r = ptrdiff_t(taps.size() / 2);
    std::vector<float> norms(n);
    for (size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (size_t j = 0; j < taps.size(); ++j) {
            const ptrdiff_t src = ptrdiff_t(i) + ptrdiff_t(j) - r;
            if (src >= 0 && src < ptrdiff_t(n)) sum += taps[j];
        }
        norms[i] = 1.0f / sum;
    }
    return norms;
}

Opponent srgb_to_opponent(const float* rgb) {
    return linear_to_opponent(srgb_channel_to_linear(rgb[0]), srgb_channel_to_linear(rgb[1]),
                              srgb_channel_to_linear(rgb[2]));
}

std::vector<float> gaussian_kernel(float spread, float px) {
    if (!(spread > 0.0f)) return {1.0f};
    const float s = spread / px;
    const float reach = std::ceil(s * 3.0f);
    // Saturating: a pixel far smaller than the spread must not wrap around.
    int32_t r = reach >= float(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                : reach >= 1.0f                                      ? int32_t(reach)
                                                                     : 1;
    std::vector<float> taps(size_t(2) * size_t(r) + 1);
    for (int32_t i = -r; i <= r; ++i) {
        const float hi = normal_cdf((double(i) + 0.5) / double(s));
        const float lo = normal_cdf((double(i) - 0.5) / double(s));
        taps[size_t(i + r)] = hi - lo;
    }
    float sum = 0.0f;
    for (float t : taps) sum += t;
    for (float& t : taps) t /= sum;
    return taps;
}

Plane filter_plane(std::span<const float> plane, size_t width, size_t height,
                   std::span<const float> horizontal, std::span<const float> vertical) {
    const std::vector<float> norm_x = border_norms(horizontal, width);
    const std::vector<float> norm_y = border_norms(vertical, height);
    Plane tmp(width * height);
    Plane result(width * height);
    filter_plane_into(plane, width, height, horizontal, vertical, norm_x, norm_y, tmp.data(), result.data());
    return result;
}

Plane filter_channel(std::span<const Opponent> pixels, size_t width, size_t height,
                     size_t index, size_t px_w, size_t px_h, const MetricFilters& filters) {
    assert(index < 3 && pixels.size() == width * height);
    ChannelWork work = channel_work(width, height, index, px_w, px_h, filters);
    Plane out(pixels.size());
    filter_channel_into(pixels, width, height, index, work, out.data());
    return out;
}

Lab opponent_to_lab(const std::array<Plane, 3>& planes, const std::array<float, 9>& inverse,
                    size_t i) {
    const float o1 = planes[0][i], o2 = planes[1][i], o3 = planes[2][i];
    const float x = (inverse[0] * o1 + inverse[1] * o2 + inverse[2] * o3) / 0.9505f;
    const float y = inverse[3] * o1 + inverse[4] * o2 + inverse[5] * o3;
    const float z = (inverse[6] * o1 + inverse[7] * o2 + inverse[8] * o3) / 1.089f;
    // The library's cube root to the bit, without its calls.
    const float fx = colour_detail::lab_f(x), fy = colour_detail::lab_f(y), fz = colour_detail::lab_f(z);
    return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

namespace {

// The Lab planes of the eight pixels from i, each lane by `opponent_to_lab`'s
// operations in its order. Always inlined, so that it is built into each
// build of the loops that call it (see `lanes.h`).
[[gnu::always_inline]] inline void lab_of_eight(const std::array<Plane, 3>& planes, const std::array<float, 9>& m,
                                                size_t i, float (&lab)[3][8]) {
    using lanes::F8;
    using lanes::F8u;
    const F8 o1 = *(const F8u*)(planes[0].data() + i), o2 = *(const F8u*)(planes[1].data() + i),
             o3 = *(const F8u*)(planes[2].data() + i);
    float xyz[3][8], f[3][8];
    *(F8u*)xyz[0] = (m[0] * o1 + m[1] * o2 + m[2] * o3) / 0.9505f;
    *(F8u*)xyz[1] = m[3] * o1 + m[4] * o2 + m[5] * o3;
    *(F8u*)xyz[2] = (m[6] * o1 + m[7] * o2 + m[8] * o3) / 1.089f;
    for (size_t c = 0; c < 3; ++c) lanes::lab_f8(xyz[c], f[c]);
    const F8 fx = *(const F8u*)f[0], fy = *(const F8u*)f[1], fz = *(const F8u*)f[2];
    *(F8u*)lab[0] = 116.0f * fy - 16.0f;
    *(F8u*)lab[1] = 500.0f * (fx - fy);
    *(F8u*)lab[2] = 200.0f * (fy - fz);
}

}  // namespace

ZENTARIL_WIDE void opponent_to_lab_run(const std::array<Plane, 3>& planes, const std::array<float, 9>& inverse,
                                       size_t first, size_t last, Lab* out) {
    size_t i = first;
    for (; i + 8 <= last; i += 8) {
        float lab[3][8];
        lab_of_eight(planes, inverse, i, lab);
        for (size_t k = 0; k < 8; ++k) out[i + k] = Lab{lab[0][k], lab[1][k], lab[2][k]};
    }
    for (; i < last; ++i) out[i] = opponent_to_lab(planes, inverse, i);
}

ZENTARIL_WIDE void opponent_errors_run(const std::array<Plane, 3>& planes, const std::array<float, 9>& inverse,
                                       const Lab* target, size_t first, size_t last, float* out) {
    using lanes::F8;
    using lanes::F8u;
    size_t i = first;
    for (; i + 8 <= last; i += 8) {
        float lab[3][8];
        lab_of_eight(planes, inverse, i, lab);
        F8 tl, ta, tb;
        for (size_t k = 0; k < 8; ++k) {
            tl[k] = target[i + k].l;
            ta[k] = target[i + k].a;
            tb[k] = target[i + k].b;
        }
        const F8 dl = *(const F8u*)lab[0] - tl, da = *(const F8u*)lab[1] - ta, db = *(const F8u*)lab[2] - tb;
        float d[8];
        *(F8u*)d = dl * dl + da * da + db * db;
        lanes::sqrt8(d, out + i);
    }
    for (; i < last; ++i) out[i] = std::sqrt(lab_distance(opponent_to_lab(planes, inverse, i), target[i]));
}

namespace {

std::vector<Lab> filtered_lab_of(std::span<const Opponent> pixels, size_t width, size_t height,
                                 size_t px_w, size_t px_h, const MetricFilters& filters) {
    const size_t n = width * height;
    std::array<ChannelWork, 3> work;
    std::array<Plane, 3> planes;
    for (size_t p = 0; p < 3; ++p) {
        work[p] = channel_work(width, height, p, px_w, px_h, filters);
        planes[p].resize(n);
    }
    tbb::parallel_for(size_t(0), size_t(3), [&](size_t p) {
        filter_channel_into(pixels, width, height, p, work[p], planes[p].data());
    });
    std::vector<Lab> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          opponent_to_lab_run(planes, opponent_inverse, range.begin(), range.end(), out.data());
                      });
    return out;
}

}  // namespace

std::vector<float> distance_map(std::span<const Lab> a, std::span<const Lab> b) {
    const size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i) {
                              const float dl = a[i].l - b[i].l, da = a[i].a - b[i].a,
                                          db = a[i].b - b[i].b;
                              out[i] = std::sqrt(dl * dl + da * da + db * db);
                          }
                      });
    return out;
}

std::vector<Lab> filtered_lab(const RgbImage& image, size_t px_w, size_t px_h,
                              const MetricFilters& filters) {
    const std::vector<Opponent> pixels = opponent_pixels(image);
    return filtered_lab_of(pixels, image.width, image.height, px_w, px_h, filters);
}

std::vector<float> error_map(const RgbImage& a, const RgbImage& b, size_t px_w, size_t px_h,
                             const MetricFilters& filters) {
    const std::vector<Lab> la = filtered_lab(a, px_w, px_h, filters);
    const std::vector<Lab> lb = filtered_lab(b, px_w, px_h, filters);
    return distance_map(la, lb);
}

float picture_error(const RgbImage& target, const Picture& picture, const PaletteRgb& palette,
                    size_t px_w, size_t px_h) {
    assert(picture.width == target.width && picture.height == target.height);
    return score_indices(target, picture.pixels, palette, px_w, px_h);
}

float score_indices(const RgbImage& target, std::span<const uint8_t> indices,
                    const PaletteRgb& palette, size_t px_w, size_t px_h) {
    return PictureScorer(target, px_w, px_h).score(indices, palette);
}

PictureScorer::PictureScorer(const RgbImage& target, size_t px_w, size_t px_h)
    : width_(target.width), height_(target.height), px_w_(px_w), px_h_(px_h),
      target_lab_(filtered_lab(target, px_w, px_h, metric_filters)) {}

float PictureScorer::score(std::span<const uint8_t> indices, const PaletteRgb& palette) const {
    assert(indices.size() == width_ * height_);
    const std::vector<Opponent> op = opponent_pixels(indices, palette);
    const std::vector<Lab> lp = filtered_lab_of(op, width_, height_, px_w_, px_h_, metric_filters);
    return mean_of(distance_map(target_lab_, lp), width_ * height_);
}

}  // namespace zentaril
