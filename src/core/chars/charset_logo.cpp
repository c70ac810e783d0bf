#include "core/chars/charset_logo.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>

#include "core/chars/cell_pattern.h"
#include "core/convert/hex_color.h"
#include "core/convert/resample.h"

namespace zentaril {
namespace {

constexpr uint64_t full_pattern = ~uint64_t(0);

// A float turned into a pixel index saturates: negative and NaN give 0.
size_t saturating_index(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
    return size_t(v);
}

// floor() for the values of the per-pixel loops: below 2^23 a non-negative
// float truncates to its floor exactly, and the cast is one instruction
// where std::floor is a library call on the baseline x86-64 instruction set.
// Anything else (negative, huge, NaN) takes std::floor.
float floor_of(float v) {
    if (v >= 0.0f && v < 8388608.0f) return float(int32_t(v));
    return std::floor(v);
}

float clamped(float v, float lo, float hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

bool any_pixel_differs(const RgbImage& source, const Rgb8& m) {
    const float r = float(m[0]), g = float(m[1]), b = float(m[2]);
    const std::vector<float>& px = source.pixels;
    for (size_t i = 0; i + 2 < px.size(); i += 3)
        if (px[i] != r || px[i + 1] != g || px[i + 2] != b) return true;
    return false;
}

bool turned_off_right_angle(double rotate) {
    double r = std::fmod(rotate, 360.0);
    if (r < 0.0) r += 360.0;
    for (double right : {0.0, 90.0, 180.0, 270.0, 360.0})
        if (std::abs(r - right) <= 1e-9) return false;
    return true;
}

// One box-filter pass of the weights along rows (`across`) or down columns,
// as the general resampler computes it in gamma space with a black fill: a
// weighted sum in the weights' order, clamped to 0-255, then rounded to a
// whole number as the logo wants it.
float rounded_sum(float sum) { return floor_of(clamped(sum, 0.0f, 255.0f) + 0.5f); }

void box_pass_across(const float* in, size_t in_w, size_t rows,
                     const std::vector<SampleWeights>& cols, float* out) {
    const size_t out_w = cols.size();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y) {
            const float* src = in + y * in_w;
            float* dst = out + y * out_w;
            for (size_t j = 0; j < out_w; ++j) {
                const SampleWeights& sw = cols[j];
                if (sw.weights.empty()) {
                    dst[j] = 0.0f;
                    continue;
                }
                float sum = 0.0f;
                for (size_t t = 0; t < sw.weights.size(); ++t) sum += sw.weights[t] * src[sw.first + t];
                dst[j] = rounded_sum(sum);
            }
        }
    });
}

void box_pass_down(const float* in, size_t w, const std::vector<SampleWeights>& rows, float* out) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size()),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t y = r.begin(); y != r.end(); ++y) {
                              const SampleWeights& sw = rows[y];
                              float* dst = out + y * w;
                              std::fill(dst, dst + w, 0.0f);
                              if (sw.weights.empty()) continue;
                              for (size_t t = 0; t < sw.weights.size(); ++t) {
                                  const float wt = sw.weights[t];
                                  const float* src = in + (sw.first + t) * w;
                                  for (size_t x = 0; x < w; ++x) dst[x] += wt * src[x];
                              }
                              for (size_t x = 0; x < w; ++x) dst[x] = rounded_sum(dst[x]);
                          }
                      });
}

// The nearest candidate of pattern i among the patterns not removed, then
// the blank and the full pattern: the fewest differing bits, the first
// candidate on a tie.
struct Nearest {
    uint64_t distance = 0;
    size_t index = 0;
};

Nearest nearest_candidate(const std::vector<uint64_t>& candidates, const std::vector<bool>& removed,
                          size_t i) {
    Nearest best{std::numeric_limits<uint64_t>::max(), 0};
    const size_t n = removed.size();
    for (size_t j = 0; j < candidates.size(); ++j) {
        if (j == i || (j < n && removed[j])) continue;
        const uint64_t d = uint64_t(std::popcount(candidates[i] ^ candidates[j]));
        if (d < best.distance) best = {d, j};
    }
    return best;
}

}  // namespace

float logo_luminance(float r, float g, float b) {
    const float sum = r * 19595.0f + g * 38470.0f + b * 7471.0f;
    return floor_of(sum * (1.0f / 65536.0f) + 0.5f);
}

void mark_rotation_corners(const RgbImage& source, size_t y, std::span<uint8_t> outside) {
    const size_t w = source.width;
    const float* row = source.row(y);
    const auto black = [&](size_t x) {
        return row[3 * x] == 0.0f && row[3 * x + 1] == 0.0f && row[3 * x + 2] == 0.0f;
    };
    std::fill(outside.begin(), outside.end(), uint8_t(0));
    size_t x = 0;
    for (; x < w && black(x); ++x) outside[x] = 1;
    if (x == w) return;
    for (size_t r = w; r > 0 && black(r - 1) && outside[r - 1] == 0; --r) outside[r - 1] = 1;
}

std::unique_ptr<uint8_t[]> rotation_corner_mask(const RgbImage& source) {
    const size_t w = source.width;
    auto outside = std::make_unique_for_overwrite<uint8_t[]>(w * source.height);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, source.height), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y)
            mark_rotation_corners(source, y, std::span<uint8_t>(outside.get() + y * w, w));
    });
    return outside;
}

EcmShape resolve_logo_shape(const ConvertJob& job, EcmShape shape, const uint8_t* outside) {
    if (shape != EcmShape::automatic) return shape;
    if (job.alpha != nullptr) {
        struct Range {
            float lo = std::numeric_limits<float>::infinity();
            float hi = -std::numeric_limits<float>::infinity();
        };
        const std::vector<float>& a = job.alpha->pixels;
        const size_t n = a.size() / 3;
        // Minimum and maximum do not depend on the order they are taken in.
        const Range range = tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, n), Range{},
            [&](const tbb::blocked_range<size_t>& r, Range acc) {
                for (size_t i = r.begin(); i != r.end(); ++i) {
                    const float v = a[3 * i];
                    if (std::isnan(v)) continue;
                    acc.lo = std::min(acc.lo, v);
                    acc.hi = std::max(acc.hi, v);
                }
                return acc;
            },
            [](Range x, Range y) { return Range{std::min(x.lo, y.lo), std::max(x.hi, y.hi)}; });
        if (range.lo < 128.0f && range.hi >= 128.0f) return EcmShape::alpha;
    }
    const RgbImage& src = job.source;
    const size_t w = src.width, h = src.height;
    std::vector<float> border;
    if (w > 0 && h > 0) {
        border.reserve(2 * (w + h));
        const auto take = [&](size_t p) {
            if (outside != nullptr && outside[p] != 0) return;
            const float* c = src.pixels.data() + 3 * p;
            border.push_back(logo_luminance(c[0], c[1], c[2]));
        };
        for (size_t x = 0; x < w; ++x) {
            take(x);
            take((h - 1) * w + x);
        }
        for (size_t y = 0; y < h; ++y) {
            take(y * w);
            take(y * w + w - 1);
        }
    }
    if (border.empty()) return EcmShape::light;
    std::sort(border.begin(), border.end(),
              [](float a, float b) { return std::strong_order(a, b) < 0; });
    const size_t k = border.size() / 2;
    const float median =
        border.size() % 2 == 1 ? border[k] : (border[k - 1] + border[k]) * 0.5f;
    return median >= 128.0f ? EcmShape::dark : EcmShape::light;
}

void letter_weight_row(const ConvertJob& job, EcmShape shape, const uint8_t* outside, size_t xs,
                       size_t ys, float matte, size_t row, LetterWeights& weights) {
    const size_t w = job.source.width;
    const float* src = job.source.pixels.data();
    const float* alpha = job.alpha != nullptr ? job.alpha->pixels.data() : nullptr;
    float* dst = weights.values.get() + row * weights.cols;
    for (size_t c = 0; c < weights.cols; ++c) {
        const size_t p = (xs + c) + (ys + row) * w;
        const float a = alpha != nullptr ? alpha[3 * p] / 255.0f : 1.0f;
        if (outside != nullptr && outside[p] != 0) {
            dst[c] = 0.0f;
            continue;
        }
        float v = a;
        if (shape != EcmShape::alpha) {
            const float* px = src + 3 * p;
            const float l = logo_luminance(px[0], px[1], px[2]) / 255.0f;
            // Taking out the matte that the renderer mixed into a partly
            // covered pixel leaves the pixel's own colour, weighed by its
            // coverage.
            const float own = clamped(l - matte * (1.0f - a), 0.0f, a);
            v = shape == EcmShape::light ? own : 1.0f - ((1.0f - a) + own);
        }
        dst[c] = clamped(floor_of(v * 255.0f + 0.5f), 0.0f, 255.0f);
    }
}

LetterWeights logo_letter_weights(const ConvertJob& job, EcmShape shape, const uint8_t* outside) {
    const size_t w = job.source.width, h = job.source.height;
    const Rect& f = job.rect;
    const size_t xs = std::min(w, saturating_index(std::floor(f.x0)));
    const size_t ys = std::min(h, saturating_index(std::floor(f.y0)));
    const size_t xe = std::max(std::min(w, saturating_index(std::ceil(f.x1))), xs);
    const size_t ye = std::min(h, saturating_index(std::ceil(f.y1)));
    LetterWeights out;
    out.cols = xe - xs;
    out.rows = ye < ys ? 0 : ye - ys;
    out.rect = Rect{f.x0 - double(xs), f.y0 - double(ys), f.x1 - double(xs), f.y1 - double(ys)};
    out.values = std::make_unique_for_overwrite<float[]>(out.cols * out.rows);
    const Rgb8 m = parse_hex_color(job.settings.frame.matte);
    const float matte = logo_luminance(float(m[0]), float(m[1]), float(m[2])) / 255.0f;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.rows), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t row = r.begin(); row != r.end(); ++row)
            letter_weight_row(job, shape, outside, xs, ys, matte, row, out);
    });
    return out;
}

std::vector<float> resample_letter_weights(const LetterWeights& weights, size_t w, size_t h) {
    const auto across = resample_weights(weights.cols, weights.rect.x0, weights.rect.x1, w, Filter::box);
    std::vector<float> wide(w * weights.rows);
    box_pass_across(weights.values.get(), weights.cols, weights.rows, across, wide.data());
    const auto down = resample_weights(weights.rows, weights.rect.y0, weights.rect.y1, h, Filter::box);
    std::vector<float> out(w * h);
    box_pass_down(wide.data(), w, down, out.data());
    return out;
}

Picture clean_logo_mask(const Picture& picture) {
    Picture out = picture;
    const size_t w = picture.width, h = picture.height;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const uint8_t d = picture.at(x, y);
            const uint8_t up = y > 0 ? picture.at(x, y - 1) : d;
            const uint8_t down = y + 1 < h ? picture.at(x, y + 1) : d;
            const uint8_t left = x > 0 ? picture.at(x - 1, y) : d;
            const uint8_t right = x + 1 < w ? picture.at(x + 1, y) : d;
            if (up != d && down != d && left != d && right != d) out.at(x, y) = uint8_t(1 - d);
        }
    return out;
}

GlyphFit fit_logo_glyphs(const Picture& picture, size_t target) {
    const LogoGlyphTable table = logo_glyph_table(picture);
    const size_t n = table.patterns.size();
    GlyphFit out;
    out.changed.assign(table.cells.size(), 0);
    if (n <= target) return out;

    std::vector<uint64_t> candidates = table.patterns;
    candidates.push_back(0);
    candidates.push_back(full_pattern);
    std::vector<bool> removed(n, false);
    std::vector<uint64_t> counts = table.counts;
    std::vector<size_t> into(n);
    std::vector<Nearest> nearest(n);
    for (size_t i = 0; i < n; ++i) {
        into[i] = i;
        nearest[i] = nearest_candidate(candidates, removed, i);
    }
    for (size_t step = 0; step < n - target; ++step) {
        // The merge that changes the fewest pixels of the logo as the
        // earlier merges left it; the lowest pattern on a tie.
        size_t l = n;
        uint64_t cheapest = 0;
        for (size_t i = 0; i < n; ++i) {
            if (removed[i]) continue;
            const uint64_t cost = nearest[i].distance * counts[i];
            if (l == n || cost < cheapest) l = i, cheapest = cost;
        }
        removed[l] = true;
        into[l] = nearest[l].index;
        if (into[l] < n) counts[into[l]] += counts[l];
        for (size_t m = 0; m < n; ++m)
            if (!removed[m] && nearest[m].index == l) nearest[m] = nearest_candidate(candidates, removed, m);
    }

    Picture rewritten = picture;
    for (size_t i = 0; i < table.cells.size(); ++i) {
        if (table.cells[i] < 0) continue;
        const size_t j = size_t(table.cells[i]);
        size_t k = j;
        while (k < n && removed[k]) k = into[k];
        if (k == j) continue;
        set_cell_pattern(rewritten, i % table.cols, i / table.cols, candidates[k]);
        out.changed[i] = 1;
    }
    out.picture = std::move(rewritten);
    out.merged = n - target;
    return out;
}

LogoMask fit_charset_logo(const ConvertJob& job, const Ecm& ecm, const LogoLimits& limits) {
    const Settings& s = job.settings;
    std::unique_ptr<uint8_t[]> outside;
    if (job.alpha == nullptr && turned_off_right_angle(s.frame.rotate))
        outside = rotation_corner_mask(job.source);
    const uint8_t* mask = outside.get();
    LogoMask out;
    out.shape = resolve_logo_shape(job, ecm.shape, mask);
    const size_t w = s.w, h = s.h;
    std::vector<float> values;
    {
        const LetterWeights weights = logo_letter_weights(job, out.shape, mask);
        values = resample_letter_weights(weights, w, h);
    }
    out.picture = Picture::filled(w, h);
    const double cut = double(ecm.cut) * 255.0;
    for (size_t i = 0; i < values.size(); ++i) out.picture.pixels[i] = double(values[i]) >= cut ? 1 : 0;
    if (ecm.clean) out.picture = clean_logo_mask(out.picture);
    out.changed.assign((w / 8) * (h / 8), 0);
    if (ecm.reduce) {
        GlyphFit fit = fit_logo_glyphs(out.picture, limits.limit - limits.reserved - 2);
        out.changed = std::move(fit.changed);
        if (fit.picture) out.picture = std::move(*fit.picture);
    }
    return out;
}

Result<EcmLogoSolution> convert_charset_logo(const ConvertJob& job) {
    const Settings& s = job.settings;
    EcmLogoSolution out;
    out.limits = logo_limits(s.ecm);
    const size_t w = s.w, h = s.h;
    if (w < 8 || h < 8)
        return std::unexpected("a charset logo is whole 8 \u00d7 8 cells: at least 8 \u00d7 8 pixels");
    const Rgb8 m = parse_hex_color(s.frame.matte);
    const bool differs = any_pixel_differs(job.source, m);
    if (s.ecm.shape == EcmShape::alpha && job.alpha == nullptr && differs)
        out.notes.emplace_back("The picture has no transparency: by its alpha it is all letter.");
    if (job.alpha == nullptr && !differs) {
        // Nothing but matte: an empty logo, all ink, without a fit.
        out.picture_ = Picture::filled(w - w % 8, h - h % 8, 0);
        out.shape = s.ecm.shape == EcmShape::automatic ? EcmShape::dark : s.ecm.shape;
        return out;
    }
    LogoMask mask = fit_charset_logo(job, s.ecm, out.limits);
    const size_t cols = w / 8;
    for (size_t i = 0; i < mask.changed.size(); ++i)
        if (mask.changed[i]) out.changed.emplace_back(i % cols, i / cols);
    out.picture_ = std::move(mask.picture);
    out.shape = mask.shape;
    return out;
}

}  // namespace zentaril
