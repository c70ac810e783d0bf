#include "core/chars/charset_logo.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>

#include "core/chars/cell_pattern.h"
#include "core/convert/colour/hex_color.h"
#include "core/convert/colour/resample.h"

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

// One row of box-filtered weights across, in the weights' order.
void box_row_across(const float* src, const std::vector<SampleWeights>& cols, float* dst) {
    for (size_t j = 0; j < cols.size(); ++j) {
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

// The letter weights of `rows` rows of `cols` each, made a row at a time by
// `row(r, out)` and box-filtered across and then down to w x h: only one row
// of the weights is ever held a task (in its buffer of `task_floats`), so the
// memory follows the logo's width times the frame's height in source rows,
// not the frame's source area.
template <typename Row>
std::vector<float> filter_letter_rows(size_t cols, size_t rows, const Rect& rect, size_t w, size_t h,
                                      Row&& row, size_t task_floats = 0) {
    const auto across = resample_weights(cols, rect.x0, rect.x1, w, Filter::box);
    std::vector<float> wide(w * rows);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<float> values(task_floats);
        for (size_t y = r.begin(); y != r.end(); ++y)
            box_row_across(row(y, values.data()), across, wide.data() + y * w);
    });
    const auto down = resample_weights(rows, rect.y0, rect.y1, h, Filter::box);
    std::vector<float> out(w * h);
    box_pass_down(wide.data(), w, down, out.data());
    return out;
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

void mark_rotation_corners(const SourceView& source, size_t y, std::span<uint8_t> outside,
                           float* scratch) {
    const size_t w = source.width;
    const float* row = source.read(y, 0, w, scratch);
    const auto black = [&](size_t x) {
        return row[3 * x] == 0.0f && row[3 * x + 1] == 0.0f && row[3 * x + 2] == 0.0f;
    };
    std::fill(outside.begin(), outside.end(), uint8_t(0));
    size_t x = 0;
    for (; x < w && black(x); ++x) outside[x] = 1;
    if (x == w) return;
    for (size_t r = w; r > 0 && black(r - 1) && outside[r - 1] == 0; --r) outside[r - 1] = 1;
}

std::unique_ptr<uint8_t[]> rotation_corner_mask(const SourceView& source) {
    const size_t w = source.width;
    auto outside = std::make_unique_for_overwrite<uint8_t[]>(w * source.height);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, source.height), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<float> scratch(source.image ? 0 : 3 * w);
        for (size_t y = r.begin(); y != r.end(); ++y)
            mark_rotation_corners(source, y, std::span<uint8_t>(outside.get() + y * w, w), scratch.data());
    });
    return outside;
}

EcmShape resolve_logo_shape(const ConvertJob& job, EcmShape shape, const uint8_t* outside) {
    if (shape != EcmShape::automatic) return shape;
    if (job.alpha && view_spans_half(job.alpha)) return EcmShape::alpha;
    const SourceView& src = job.source;
    const size_t w = src.width, h = src.height;
    std::vector<float> border;
    if (w > 0 && h > 0) {
        border.reserve(2 * (w + h));
        float one[3];
        const auto take = [&](size_t x, size_t y) {
            if (outside != nullptr && outside[y * w + x] != 0) return;
            const float* c = src.read(y, x, x + 1, one);
            border.push_back(logo_luminance(c[0], c[1], c[2]));
        };
        for (size_t x = 0; x < w; ++x) {
            take(x, 0);
            take(x, h - 1);
        }
        for (size_t y = 0; y < h; ++y) {
            take(0, y);
            take(w - 1, y);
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

LetterRows::LetterRows(const ConvertJob& job, EcmShape shape, const uint8_t* outside)
    : job_(job), shape_(shape), outside_(outside) {
    const size_t w = job.source.width, h = job.source.height;
    const Rect& f = job.rect;
    xs_ = std::min(w, saturating_index(std::floor(f.x0)));
    ys_ = std::min(h, saturating_index(std::floor(f.y0)));
    const size_t xe = std::max(std::min(w, saturating_index(std::ceil(f.x1))), xs_);
    const size_t ye = std::min(h, saturating_index(std::ceil(f.y1)));
    cols_ = xe - xs_;
    rows_ = ye < ys_ ? 0 : ye - ys_;
    rect_ = Rect{f.x0 - double(xs_), f.y0 - double(ys_), f.x1 - double(xs_), f.y1 - double(ys_)};
    const Rgb8 m = parse_hex_color(job.settings.frame.matte);
    matte_ = logo_luminance(float(m[0]), float(m[1]), float(m[2])) / 255.0f;
}

void LetterRows::row(size_t row, float* dst, float* scratch) const {
    const size_t w = job_.source.width, y = ys_ + row, xe = xs_ + cols_;
    const float* src = job_.source.read(y, xs_, xe, scratch);
    const float* alpha = job_.alpha ? job_.alpha.read(y, xs_, xe, scratch + 3 * cols_) : nullptr;
    for (size_t c = 0; c < cols_; ++c) {
        const size_t p = (xs_ + c) + y * w;
        const float a = alpha != nullptr ? alpha[3 * c] / 255.0f : 1.0f;
        if (outside_ != nullptr && outside_[p] != 0) {
            dst[c] = 0.0f;
            continue;
        }
        float v = a;
        if (shape_ != EcmShape::alpha) {
            const float* px = src + 3 * c;
            const float l = logo_luminance(px[0], px[1], px[2]) / 255.0f;
            // Taking out the matte that the renderer mixed into a partly
            // covered pixel leaves the pixel's own colour, weighed by its
            // coverage.
            const float own = clamped(l - matte_ * (1.0f - a), 0.0f, a);
            v = shape_ == EcmShape::light ? own : 1.0f - ((1.0f - a) + own);
        }
        dst[c] = clamped(floor_of(v * 255.0f + 0.5f), 0.0f, 255.0f);
    }
}

LetterWeights logo_letter_weights(const ConvertJob& job, EcmShape shape, const uint8_t* outside) {
    const LetterRows rows(job, shape, outside);
    LetterWeights out;
    out.cols = rows.cols();
    out.rows = rows.rows();
    out.rect = rows.rect();
    out.values = std::make_unique_for_overwrite<float[]>(out.cols * out.rows);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.rows), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<float> scratch(rows.scratch_floats());
        for (size_t row = r.begin(); row != r.end(); ++row)
            rows.row(row, out.values.get() + row * out.cols, scratch.data());
    });
    return out;
}

std::vector<float> resample_letter_weights(const LetterWeights& weights, size_t w, size_t h) {
    return filter_letter_rows(weights.cols, weights.rows, weights.rect, w, h,
                              [&](size_t y, float*) -> const float* {
                                  return weights.values.get() + y * weights.cols;
                              });
}

std::vector<float> filtered_letter_weights(const ConvertJob& job, EcmShape shape,
                                           const uint8_t* outside, size_t w, size_t h) {
    const LetterRows rows(job, shape, outside);
    const size_t cols = rows.cols();
    // Each task's row of weights, then its scratch for the source's floats.
    return filter_letter_rows(cols, rows.rows(), rows.rect(), w, h,
                              [&](size_t y, float* values) -> const float* {
                                  rows.row(y, values, values + cols);
                                  return values;
                              },
                              cols + rows.scratch_floats());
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
    if (!job.alpha && turned_off_right_angle(s.frame.rotate))
        outside = rotation_corner_mask(job.source);
    const uint8_t* mask = outside.get();
    LogoMask out;
    out.shape = resolve_logo_shape(job, ecm.shape, mask);
    const size_t w = s.w, h = s.h;
    const std::vector<float> values = filtered_letter_weights(job, out.shape, mask, w, h);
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
    const bool differs = !view_is_uniform(job.source, Rgb{float(m[0]), float(m[1]), float(m[2])});
    if (s.ecm.shape == EcmShape::alpha && !job.alpha && differs)
        out.notes.emplace_back("The picture has no transparency: by its alpha it is all letter.");
    if (!job.alpha && !differs) {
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
