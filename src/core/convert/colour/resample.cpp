#include "core/convert/colour/resample.h"
#include "core/convert/colour/resample_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/lanes/lanes.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/colour/srgb_lanes.h"

namespace zentaril {

namespace {

// A float turned into an index saturates: negative and NaN give 0.
size_t to_index(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(v);
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double y = std::numbers::pi * x;
    return std::sin(y) / y;
}

SampleWeights one_weight(size_t at) { return SampleWeights{{1.0f}, at, 0, 1}; }

SampleWeights area_weights(size_t length, double c, double u) {
    const double lo = c - u / 2.0, hi = c + u / 2.0;
    size_t begin = to_index(std::floor(lo));
    size_t end = std::min(length, to_index(std::ceil(hi)));
    // Trim candidates that the footprint only grazes, so that an edge a hair
    // past a pixel border does not pull in the next pixel.
    while (end > begin + 1 && hi - double(end - 1) <= 1e-9) --end;
    while (end > begin + 1 && double(begin + 1) - lo <= 1e-9) ++begin;
    if (end <= begin) return one_weight(to_index(c));
    std::vector<double> w(end - begin);
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double overlap = std::min(hi, double(i + 1)) - std::max(lo, double(i));
        w[i - begin] = std::max(0.0, overlap);
        sum += w[i - begin];
    }
    if (!(sum > 0.0)) return one_weight(to_index(c));
    SampleWeights out{std::vector<float>(w.size()), begin, 0, w.size()};
    for (size_t i = 0; i < w.size(); ++i) out.weights[i] = float(w[i] / sum);
    return out;
}

SampleWeights kernel_weights(size_t length, double c, double u, double (*kernel)(double),
                             double support) {
    const double s = std::max(u, 1.0);
    const double r = support * s;
    const size_t begin = to_index(std::floor(c - r + 0.5));
    const size_t end = std::min(length, to_index(std::floor(c + r + 0.5)));
    SampleWeights out;
    out.first = begin;
    if (end <= begin) return out;
    std::vector<double> w(end - begin);
    double sum = 0.0;
    size_t core_start = w.size(), core_end = 0;
    for (size_t i = begin; i < end; ++i) {
        const double d = double(i) + 0.5 - c;
        w[i - begin] = kernel(d / s);
        sum += w[i - begin];
        if (std::abs(d) < s) {
            core_start = std::min(core_start, i - begin);
            core_end = i - begin + 1;
        }
    }
    if (core_end == 0) core_start = 0, core_end = w.size();
    out.weights.resize(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        out.weights[i] = float(sum != 0.0 ? w[i] / sum : w[i]);
    out.core_start = core_start;
    out.core_end = core_end;
    return out;
}

// The input rows or columns some list reads: [begin, end).
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

Span used_inputs(const std::vector<SampleWeights>& lists) {
    Span span{std::numeric_limits<size_t>::max(), 0};
    for (const SampleWeights& s : lists)
        if (!s.weights.empty()) {
            span.begin = std::min(span.begin, s.first);
            span.end = std::max(span.end, s.first + s.weights.size());
        }
    if (span.end == 0) span.begin = 0;
    return span;
}

Filter weight_filter(Filter filter) {
    if (filter == Filter::lanczosclean) return Filter::lanczos;
    if (filter == Filter::majority) return Filter::box;
    return filter;
}

float clamp_float_keep_nan(float v, float lo, float hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// acc[k] += w * in[k] for k < n, eight at a time: each lane runs the
// scalar loop's multiply and add, so every sum holds the same bits.
ZENTARIL_WIDE void add_weighted(float* acc, const float* in, float w, size_t n) {
    using lanes::F8, lanes::F8u;
    const F8 weight = F8{} + w;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) *(F8u*)(acc + k) = *(const F8u*)(acc + k) + weight * *(const F8u*)(in + k);
    for (; k < n; ++k) acc[k] += w * in[k];
}

// lo[k] = std::min(lo[k], in[k]) and hi[k] = std::max(hi[k], in[k]) for
// k < n, eight at a time, each lane as std::min and std::max meet the pair.
ZENTARIL_WIDE void min_max_rows(float* lo, float* hi, const float* in, size_t n) {
    using lanes::F8, lanes::F8u;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const F8 v = *(const F8u*)(in + k), l = *(const F8u*)(lo + k), h = *(const F8u*)(hi + k);
        *(F8u*)(lo + k) = v < l ? v : l;
        *(F8u*)(hi + k) = h < v ? v : h;
    }
    for (; k < n; ++k) {
        lo[k] = std::min(lo[k], in[k]);
        hi[k] = std::max(hi[k], in[k]);
    }
}

// The rows of the output in chunks: each chunk gets its own scratch space
// once, and every row writes only its own slice.
template <typename Body>
void for_band_rows(size_t begin, size_t end, Body&& body) {
    tbb::parallel_for(tbb::blocked_range<size_t>(begin, end), std::forward<Body>(body));
}

}  // namespace

namespace resample_detail {

namespace {

// Column `sw`'s nine floats into d from its running sums: the linear sums in
// lanes 0-2 of `sums`, the gamma-space sums in lanes 4-6; `in` is the
// packed row at the column's first pixel. The core's least and greatest
// linear values are met in the taps' order, as std::min and std::max meet
// them, and the linear sum is clamped to them as clamp_float_keep_nan does.
// It takes addresses, not lanes, and is always inlined, so that it is built
// into each build of the loop that calls it.
template <size_t stride = packed_pixel>
[[gnu::always_inline]] inline void finish_column(const SampleWeights& sw, const float* in,
                                                 const float* sums, float* d) {
    using lanes::F8, lanes::F8u;
    const F8 s = *(const F8u*)sums;
    F8 k = s;
    if (sw.core_end > sw.core_start) {
        F8 lo = *(const F8u*)(in + stride * sw.core_start), hi = lo;
        for (size_t t = sw.core_start + 1; t < sw.core_end; ++t) {
            const F8 v = *(const F8u*)(in + stride * t);
            lo = v < lo ? v : lo;
            hi = hi < v ? v : hi;
        }
        k = k < lo ? lo : k;
        k = k > hi ? hi : k;
    }
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
    d[3] = k[0], d[4] = k[1], d[5] = k[2];
    d[6] = s[4], d[7] = s[5], d[8] = s[6];
}

// Taps [t0, t1) of column `sw` added to its sums, a tap's linear and
// gamma-space values side by side; a pixel's floats start `stride` floats
// after the one before.
template <size_t stride = packed_pixel>
[[gnu::always_inline]] inline void add_column_taps(const SampleWeights& sw, const float* in,
                                                   size_t t0, size_t t1, float* sums) {
    using lanes::F8, lanes::F8u;
    F8 acc = *(const F8u*)sums;
    const float* w = sw.weights.data();
    for (size_t t = t0; t < t1; ++t) {
        const float wt = w[t];
        const F8 weight = {wt, wt, wt, wt, wt, wt, wt, wt};
        acc += weight * *(const F8u*)(in + stride * t);
    }
    *(F8u*)sums = acc;
}

template <size_t stride = packed_pixel>
[[gnu::always_inline]] inline void one_column_sums(const SampleWeights& sw, size_t span_begin,
                                                   const float* packed, float* d) {
    if (sw.weights.empty()) {
        std::fill(d, d + 9, 0.0f);
        return;
    }
    const float* in = packed + (sw.first - span_begin) * stride;
    float sums[packed_pixel] = {};
    add_column_taps<stride>(sw, in, 0, sw.weights.size(), sums);
    finish_column<stride>(sw, in, sums, d);
}

}  // namespace

void frame_row_sums_plain(const SampleWeights* cols, size_t count, size_t span_begin,
                          const float* packed, float* dst) {
    using lanes::F4;
    for (size_t j = 0; j < count; ++j) {
        const SampleWeights& sw = cols[j];
        float* d = dst + 9 * j;
        if (sw.weights.empty()) {
            std::fill(d, d + 9, 0.0f);
            continue;
        }
        const float* in = packed + (sw.first - span_begin) * packed_pixel;
        F4 l = lanes::splat(0.0f), g = l;
        for (size_t t = 0; t < sw.weights.size(); ++t) {
            const F4 w = lanes::splat(sw.weights[t]);
            l += w * lanes::load(in + packed_pixel * t);
            g += w * lanes::load(in + packed_pixel * t + 4);
        }
        d[0] = l[0], d[1] = l[1], d[2] = l[2];
        d[6] = g[0], d[7] = g[1], d[8] = g[2];
        if (sw.core_end > sw.core_start) {
            F4 lo = lanes::load(in + packed_pixel * sw.core_start), hi = lo;
            for (size_t t = sw.core_start + 1; t < sw.core_end; ++t) {
                const F4 v = lanes::load(in + packed_pixel * t);
                lo = lanes::min(lo, v), hi = lanes::max(hi, v);
            }
            d[3] = clamp_float_keep_nan(l[0], lo[0], hi[0]);
            d[4] = clamp_float_keep_nan(l[1], lo[1], hi[1]);
            d[5] = clamp_float_keep_nan(l[2], lo[2], hi[2]);
        } else {
            d[3] = l[0], d[4] = l[1], d[5] = l[2];
        }
    }
}

ColumnGroups group_columns(const SampleWeights* cols, size_t count) {
    constexpr size_t group = ColumnGroups::size;
    ColumnGroups out;
    for (size_t j = 0; j + group <= count; j += group) {
        const SampleWeights* c = cols + j;
        bool all = true;
        size_t common = c[0].weights.size();
        for (size_t g = 0; g < group; ++g) {
            all = all && !c[g].weights.empty();
            common = std::min(common, c[g].weights.size());
        }
        if (!all) {
            out.at.push_back(ColumnGroups::none);
            continue;
        }
        out.at.push_back(out.weights.size());
        for (size_t t = 0; t < common; ++t)
            for (size_t g = 0; g < group; ++g) out.weights.push_back(c[g].weights[t]);
    }
    return out;
}

// Eight columns at once where all eight take pixels: a tap's linear and
// gamma-space values are one load, one multiply and one addition, and each
// column's sums wait on their own last addition only, so the eight
// columns' chains of additions overlap. A tap's eight weights sit side by
// side in the groups' table: one pointer finds them all, and the loop's
// pointers fit in the processor's registers (with a pointer a column's
// weights, some were kept on the stack and loaded again at every tap).
// `rows` source rows are summed at once, their packed pixels side by side
// (a pixel's first row's floats, then its second's): a tap's weights are
// read once for all of them, and the loop's loads, not its arithmetic, set
// its pace. Always inlined, so that each build of the callers has its own.
template <size_t rows>
[[gnu::always_inline]] inline void group_row_sums(const SampleWeights* cols, size_t count, size_t span_begin,
                                                  const ColumnGroups& groups, const float* packed,
                                                  float* const* dst) {
    using lanes::F8, lanes::F8u;
    constexpr size_t group = ColumnGroups::size;
    constexpr size_t stride = rows * packed_pixel;
    const auto one_column = [&](size_t j) {
        for (size_t r = 0; r < rows; ++r)
            one_column_sums<stride>(cols[j], span_begin, packed + r * packed_pixel, dst[r] + 9 * j);
    };
    size_t j = 0;
    for (; j + group <= count; j += group) {
        const SampleWeights* c = cols + j;
        const size_t at = groups.at[j / group];
        if (at == ColumnGroups::none) {
            for (size_t g = 0; g < group; ++g) one_column(j + g);
            continue;
        }
        size_t common = c[0].weights.size();
        for (size_t g = 1; g < group; ++g) common = std::min(common, c[g].weights.size());
        const float* in[group];
        F8 acc[rows][group];
#pragma GCC unroll 8
        for (size_t g = 0; g < group; ++g) {
            in[g] = packed + (c[g].first - span_begin) * stride;
#pragma GCC unroll 2
            for (size_t r = 0; r < rows; ++r) acc[r][g] = F8{};
        }
        const float* w = groups.weights.data() + at;
        for (size_t t = 0; t < common; ++t, w += group) {
#pragma GCC unroll 8
            for (size_t g = 0; g < group; ++g) {
                const float wt = w[g];
                const F8 weight = {wt, wt, wt, wt, wt, wt, wt, wt};
#pragma GCC unroll 2
                for (size_t r = 0; r < rows; ++r)
                    acc[r][g] += weight * *(const F8u*)(in[g] + stride * t + r * packed_pixel);
            }
        }
#pragma GCC unroll 8
        for (size_t g = 0; g < group; ++g)
#pragma GCC unroll 2
            for (size_t r = 0; r < rows; ++r) {
                float sums[packed_pixel];
                *(F8u*)sums = acc[r][g];
                const float* row_in = in[g] + r * packed_pixel;
                add_column_taps<stride>(c[g], row_in, common, c[g].weights.size(), sums);
                finish_column<stride>(c[g], row_in, sums, dst[r] + 9 * (j + g));
            }
    }
    for (; j < count; ++j) one_column(j);
}

ZENTARIL_WIDEST void frame_row_sums(const SampleWeights* cols, size_t count, size_t span_begin,
                                    const ColumnGroups& groups, const float* packed, float* dst) {
    float* const out[1] = {dst};
    group_row_sums<1>(cols, count, span_begin, groups, packed, out);
}

ZENTARIL_WIDEST void frame_row_pair_sums(const SampleWeights* cols, size_t count, size_t span_begin,
                                         const ColumnGroups& groups, const float* pair, float* first,
                                         float* second) {
    float* const out[2] = {first, second};
    group_row_sums<2>(cols, count, span_begin, groups, pair, out);
}

}  // namespace resample_detail

namespace {

// The row's linear values (`lin`, one float longer than the row's) and its
// gamma-space values (`gam`, exactly the row's) for `pixels` pixels into the
// packed row of the frame's across pass, a pixel's floats `stride` floats
// after the one before's. A pixel's fourth float in each half is the next
// one's first, summed and dropped; the last pixel has no next one to load
// with it, and a zero takes its place.
void pack_frame_row(const float* lin, const float* gam, size_t pixels, float* packed, size_t stride) {
    using resample_detail::packed_pixel;
    if (pixels == 0) return;
    for (size_t p = 0; p + 1 < pixels; ++p) {
        std::memcpy(packed + stride * p, lin + 3 * p, 4 * sizeof(float));
        std::memcpy(packed + stride * p + 4, gam + 3 * p, 4 * sizeof(float));
    }
    float* last = packed + stride * (pixels - 1);
    const float* l = lin + 3 * (pixels - 1);
    const float* g = gam + 3 * (pixels - 1);
    const float tail[packed_pixel] = {l[0], l[1], l[2], 0.0f, g[0], g[1], g[2], 0.0f};
    std::copy(tail, tail + packed_pixel, last);
}

// A row packed into the first place of a pair, `pixels` pixels, moved into
// the one-row packing in place.
void unpair_frame_row(float* packed, size_t pixels) {
    using resample_detail::packed_pixel;
    for (size_t p = 1; p < pixels; ++p)
        std::memcpy(packed + packed_pixel * p, packed + 2 * packed_pixel * p, packed_pixel * sizeof(float));
}

}  // namespace

double lanczos3_kernel(double x) {
    if (!(std::abs(x) < 3.0)) return 0.0;
    return sinc(x) * sinc(x / 3.0);
}

double triangle_kernel(double x) {
    const double v = 1.0 - std::abs(x);
    return v > 0.0 ? v : 0.0;
}

double box_kernel(double x) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }

std::vector<SampleWeights> resample_weights(size_t length, double start, double end,
                                            size_t count, Filter filter) {
    std::vector<SampleWeights> lists(count);
    if (count == 0) return lists;
    const double u = (end - start) / double(count);
    for (size_t k = 0; k < count; ++k) {
        const double c = (double(k) + 0.5) * u + start;
        if (!(c >= 0.0 && c < double(length))) continue;  // outside: keeps the fill
        switch (filter) {
            case Filter::nearest: lists[k] = one_weight(to_index(c)); break;
            case Filter::box:
            case Filter::majority: lists[k] = area_weights(length, c, u); break;
            case Filter::bilinear:
                lists[k] = kernel_weights(length, c, u, triangle_kernel, 1.0);
                break;
            case Filter::lanczos:
            case Filter::lanczosclean:
                lists[k] = kernel_weights(length, c, u, lanczos3_kernel, 3.0);
                break;
        }
    }
    return lists;
}

namespace {

// What both separable passes share: the weights of every output column and
// row, the source columns they reach and the floats of one intermediate row
// (`floats_per_pixel` an output column).
struct TwoPassPlan {
    std::vector<SampleWeights> cols;
    std::vector<SampleWeights> rows;
    Span col_span;
    size_t stride;  // floats of one intermediate row
};

// Nothing when no output pixel takes any source pixel (an empty output, or
// a rectangle wholly outside the source): the output keeps its fill.
std::optional<TwoPassPlan> plan_two_passes(const SourceView& source, const Rect& rect,
                                           size_t out_w, size_t out_h, Filter filter,
                                           size_t floats_per_pixel) {
    if (out_w == 0 || out_h == 0) return std::nullopt;
    TwoPassPlan plan;
    plan.cols = resample_weights(source.width, rect.x0, rect.x1, out_w, filter);
    plan.rows = resample_weights(source.height, rect.y0, rect.y1, out_h, filter);
    const Span row_span = used_inputs(plan.rows);
    plan.col_span = used_inputs(plan.cols);
    if (row_span.end <= row_span.begin || plan.col_span.end <= plan.col_span.begin)
        return std::nullopt;
    plan.stride = out_w * floats_per_pixel;
    return plan;
}

// The most floats of intermediate rows one band holds (32 MiB), unless a
// single output row reads more.
constexpr size_t band_floats = size_t(8) << 20;

// A run of output rows [begin, end) and the source rows [lo, hi) their
// weights read.
struct Band {
    size_t begin, end, lo, hi;
};

// The output rows cut into bands whose intermediate rows stay within
// `band_floats`: the buffer is bounded by the output's width and the
// filter's reach, not by the source's height.
std::vector<Band> plan_bands(const std::vector<SampleWeights>& rows, size_t stride) {
    std::vector<Band> bands;
    size_t i = 0;
    while (i < rows.size()) {
        Band band{i, i, std::numeric_limits<size_t>::max(), 0};
        while (band.end < rows.size()) {
            const SampleWeights& sw = rows[band.end];
            size_t lo = band.lo, hi = band.hi;
            if (!sw.weights.empty()) {
                lo = std::min(lo, sw.first);
                hi = std::max(hi, sw.first + sw.weights.size());
            }
            if (band.end > band.begin && hi > lo && (hi - lo) * stride > band_floats) break;
            band.lo = lo, band.hi = hi;
            ++band.end;
        }
        if (band.hi > band.lo) bands.push_back(band);
        i = band.end;
    }
    return bands;
}

// The two passes a band at a time. `across(rows, is_read, lo, mid)` writes the
// intermediate row of every source row in `rows` that the band reads (its
// slice of `mid`, which starts at source row lo), leaving the rows no weight
// reads; `down(rows, lo, mid)` writes the band's output rows. Every
// intermediate row depends on its source row alone, so the bands give what
// one pass over all rows gives.
template <typename Across, typename Down>
void run_bands(const TwoPassPlan& plan, Across&& across, Down&& down) {
    const std::vector<Band> bands = plan_bands(plan.rows, plan.stride);
    size_t most = 0;
    for (const Band& band : bands) most = std::max(most, band.hi - band.lo);
    // Each row task writes its whole intermediate row, zeros for the
    // columns outside the source, so the buffer needs no serial clearing.
    const std::unique_ptr<float[]> mid = std::make_unique_for_overwrite<float[]>(most * plan.stride);
    std::vector<uint8_t> read(most);
    for (const Band& band : bands) {
        std::fill(read.begin(), read.end(), uint8_t(0));
        for (size_t i = band.begin; i != band.end; ++i) {
            const SampleWeights& sw = plan.rows[i];
            if (sw.weights.empty()) continue;
            std::fill_n(read.begin() + ptrdiff_t(sw.first - band.lo), sw.weights.size(), uint8_t(1));
        }
        float* const data = mid.get();
        tbb::parallel_for(tbb::blocked_range<size_t>(band.lo, band.hi), [&](const auto& range) {
            across(range, [&](size_t r) { return read[r - band.lo] != 0; }, band.lo, data);
        });
        for_band_rows(band.begin, band.end,
                 [&](const tbb::blocked_range<size_t>& range) { down(range, band.lo, data); });
    }
}

}  // namespace

namespace {

// The rows a thread's share of the across pass works in, made for every
// pool thread before the passes: the source row's values as the sums read
// them (`values`, and for the frame's resample room for two rows' linear
// and gamma-space values packed side by side), room for a row made on
// demand and the memo of the decode.
struct AcrossRows {
    std::vector<float> values, packed, scratch;
    std::unique_ptr<SrgbDecodeMemo> decode = std::make_unique<SrgbDecodeMemo>();
};

// The same for the down pass: an output row's sums and the bounds of its
// core, and the memo of the encode.
struct DownRows {
    std::vector<float> acc, lo, hi, plain, clean;
    std::unique_ptr<SrgbEncodeMemo> encode = std::make_unique<SrgbEncodeMemo>();
};

}  // namespace

RgbImage resample(const SourceView& source, const Rect& rect, size_t out_w, size_t out_h,
                  Filter filter, const Rgb& fill, bool linear) {
    RgbImage out = RgbImage::filled(out_w, out_h, fill[0], fill[1], fill[2]);
    const bool clean = filter == Filter::lanczosclean;
    const auto plan = plan_two_passes(source, rect, out_w, out_h, weight_filter(filter), 3);
    if (!plan) return out;
    const auto& [cols, rows, col_span, stride] = *plan;
    const size_t row_floats = (col_span.end - col_span.begin) * 3;
    PerThread<AcrossRows> across_rows([&] {
        AcrossRows rows;
        rows.values.resize(row_floats);
        rows.scratch.resize(source.image ? 0 : row_floats);
        return rows;
    });
    PerThread<DownRows> down_rows([&] {
        DownRows rows;
        rows.acc.resize(stride), rows.lo.resize(stride), rows.hi.resize(stride);
        return rows;
    });
    const auto across = [&](const tbb::blocked_range<size_t>& range, const auto& is_read, size_t lo,
                           float* mid_data) {
        AcrossRows& mine = across_rows.local();
        std::vector<float>& values = mine.values;
        std::vector<float>& scratch = mine.scratch;
        SrgbDecodeMemo* const decode = mine.decode.get();
        for (size_t r = range.begin(); r != range.end(); ++r) {
            if (!is_read(r)) continue;
            const float* src = source.read(r, col_span.begin, col_span.end, scratch.data());
            if (linear)
                decode_srgb255_row(src, values.size(), values.data(), *decode);
            else
                std::copy(src, src + values.size(), values.begin());
            float* dst = mid_data + (r - lo) * stride;
            for (size_t j = 0; j < out_w; ++j) {
                const SampleWeights& sw = cols[j];
                if (sw.weights.empty()) {
                    std::fill(dst + 3 * j, dst + 3 * j + 3, 0.0f);
                    continue;
                }
                const float* in = values.data() + (sw.first - col_span.begin) * 3;
                // Named sums, as in the frame's resample below.
                float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
                for (size_t t = 0; t < sw.weights.size(); ++t) {
                    const float w = sw.weights[t];
                    s0 += w * in[3 * t];
                    s1 += w * in[3 * t + 1];
                    s2 += w * in[3 * t + 2];
                }
                float sum[3] = {s0, s1, s2};
                if (clean && sw.core_end > sw.core_start)
                    for (size_t c = 0; c < 3; ++c) {
                        float lo = in[3 * sw.core_start + c], hi = lo;
                        for (size_t t = sw.core_start + 1; t < sw.core_end; ++t) {
                            lo = std::min(lo, in[3 * t + c]);
                            hi = std::max(hi, in[3 * t + c]);
                        }
                        sum[c] = clamp_float_keep_nan(sum[c], lo, hi);
                    }
                for (size_t c = 0; c < 3; ++c) dst[3 * j + c] = sum[c];
            }
        }
    };

    const auto down = [&](const tbb::blocked_range<size_t>& range, size_t band_lo,
                            const float* mid_data) {
        DownRows& mine = down_rows.local();
        std::vector<float>& acc = mine.acc;
        std::vector<float>& lo = mine.lo;
        std::vector<float>& hi = mine.hi;
        SrgbEncodeMemo* const encode = mine.encode.get();
        for (size_t i = range.begin(); i != range.end(); ++i) {
            const SampleWeights& sw = rows[i];
            if (sw.weights.empty()) continue;
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t t = 0; t < sw.weights.size(); ++t) {
                const float w = sw.weights[t];
                const float* in = mid_data + (sw.first + t - band_lo) * stride;
                add_weighted(acc.data(), in, w, stride);
            }
            const bool clamp_core = clean && sw.core_end > sw.core_start;
            if (clamp_core) {
                const float* first = mid_data + (sw.first + sw.core_start - band_lo) * stride;
                std::copy(first, first + stride, lo.begin());
                std::copy(first, first + stride, hi.begin());
                for (size_t t = sw.core_start + 1; t < sw.core_end; ++t) {
                    min_max_rows(lo.data(), hi.data(), mid_data + (sw.first + t - band_lo) * stride, stride);
                }
            }
            float* dst = out.row(i);
            for (size_t j = 0; j < out_w; ++j) {
                if (cols[j].weights.empty()) continue;
                for (size_t c = 0; c < 3; ++c) {
                    const size_t k = 3 * j + c;
                    float v = clamp_core ? clamp_float_keep_nan(acc[k], lo[k], hi[k]) : acc[k];
                    v = linear ? (*encode)(v) : clamp_float_keep_nan(v, 0.0f, 255.0f);
                    dst[k] = v;
                }
            }
        }
    };
    run_bands(*plan, across, down);
    return out;
}

RgbImage resample_frame(const SourceView& source, const Rect& rect, size_t out_w, size_t out_h,
                        Filter filter, const Rgb& fill) {
    if (filter != Filter::lanczos) return resample(source, rect, out_w, out_h, filter, fill, true);
    RgbImage out = RgbImage::filled(out_w, out_h, fill[0], fill[1], fill[2]);
    // Each intermediate pixel carries three sums: plain linear light (L), the
    // same clamped to its core (C) and gamma-space values (G).
    const auto plan = plan_two_passes(source, rect, out_w, out_h, Filter::lanczos, 9);
    if (!plan) return out;
    const auto& [cols, rows, col_span, stride] = *plan;
    const size_t pixels = col_span.end - col_span.begin;
    const size_t n = pixels * 3;
    const resample_detail::ColumnGroups groups = resample_detail::group_columns(cols.data(), out_w);
    // The row's linear values with one float more than the row, so that a
    // pixel's three and the next float load as four, and the packed rows the
    // sums read: room for two rows' pixels side by side, since the across
    // pass sums the rows two at a time where it can.
    PerThread<AcrossRows> across_rows([&] {
        AcrossRows rows;
        rows.values.assign(n + 1, 0.0f);
        rows.packed.resize(2 * pixels * resample_detail::packed_pixel);
        rows.scratch.resize(source.image ? 0 : n);
        return rows;
    });
    PerThread<DownRows> down_rows([&] {
        DownRows rows;
        rows.acc.resize(stride), rows.lo.resize(stride), rows.hi.resize(stride);
        rows.plain.resize(out_w * 3), rows.clean.resize(out_w * 3);
        return rows;
    });
    const auto across = [&](const tbb::blocked_range<size_t>& range, const auto& is_read, size_t band_lo,
                           float* mid_data) {
        AcrossRows& mine = across_rows.local();
        SrgbDecodeMemo* const decode = mine.decode.get();
        constexpr size_t packed_pixel = resample_detail::packed_pixel;
        // A row read is decoded and packed into the pair's first or second
        // place; a pair is summed once both places hold a row, and a row
        // left without a partner alone.
        size_t held = 0, held_row = 0;
        for (size_t r = range.begin(); r != range.end(); ++r) {
            if (!is_read(r)) continue;
            const float* src = source.read(r, col_span.begin, col_span.end, mine.scratch.data());
            decode_srgb255_row(src, n, mine.values.data(), *decode);
            pack_frame_row(mine.values.data(), src, pixels, mine.packed.data() + held * packed_pixel,
                           2 * packed_pixel);
            if (held == 0) {
                held = 1, held_row = r;
                continue;
            }
            resample_detail::frame_row_pair_sums(cols.data(), out_w, col_span.begin, groups, mine.packed.data(),
                                                 mid_data + (held_row - band_lo) * stride,
                                                 mid_data + (r - band_lo) * stride);
            held = 0;
        }
        if (held == 1) {
            unpair_frame_row(mine.packed.data(), pixels);
            resample_detail::frame_row_sums(cols.data(), out_w, col_span.begin, groups, mine.packed.data(),
                                            mid_data + (held_row - band_lo) * stride);
        }
    };

    const auto down = [&](const tbb::blocked_range<size_t>& range, size_t band_lo,
                            const float* mid_data) {
        DownRows& mine = down_rows.local();
        std::vector<float>& acc = mine.acc;
        std::vector<float>& lo = mine.lo;
        std::vector<float>& hi = mine.hi;
        std::vector<float>& plain = mine.plain;
        std::vector<float>& clean = mine.clean;
        SrgbEncodeMemo* const encode = mine.encode.get();
        for (size_t i = range.begin(); i != range.end(); ++i) {
            const SampleWeights& sw = rows[i];
            if (sw.weights.empty()) continue;
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t t = 0; t < sw.weights.size(); ++t) {
                const float w = sw.weights[t];
                const float* in = mid_data + (sw.first + t - band_lo) * stride;
                add_weighted(acc.data(), in, w, stride);
            }
            // The core's least and greatest intermediate values, whole
            // intermediate rows at a time (the plain and gamma-space sums
            // beside them are met too and not read).
            const bool clamp_core = sw.core_end > sw.core_start;
            if (clamp_core) {
                const float* first = mid_data + (sw.first + sw.core_start - band_lo) * stride;
                std::copy(first, first + stride, lo.begin());
                std::copy(first, first + stride, hi.begin());
                for (size_t t = sw.core_start + 1; t < sw.core_end; ++t)
                    min_max_rows(lo.data(), hi.data(), mid_data + (sw.first + t - band_lo) * stride, stride);
            }
            // The row's linear values, plain and clamped, encoded a row at
            // a time, so that the powers can be worked out several at once.
            for (size_t j = 0; j < out_w; ++j) {
                const float* a = acc.data() + 9 * j;
                for (size_t c = 0; c < 3; ++c) {
                    plain[3 * j + c] = a[c];
                    float kc = a[3 + c];
                    if (clamp_core) kc = clamp_float_keep_nan(kc, lo[9 * j + 3 + c], hi[9 * j + 3 + c]);
                    clean[3 * j + c] = kc;
                }
            }
            encode_linear_row(plain.data(), plain.size(), plain.data(), *encode);
            encode_linear_row(clean.data(), clean.size(), clean.data(), *encode);
            float* dst = out.row(i);
            for (size_t j = 0; j < out_w; ++j) {
                if (cols[j].weights.empty()) continue;
                const float* a = acc.data() + 9 * j;
                for (size_t c = 0; c < 3; ++c) {
                    const float p = plain[3 * j + c];
                    const float k = clean[3 * j + c];
                    const float s = clamp_float_keep_nan(a[6 + c], 0.0f, 255.0f);
                    // fmin and fmax pass over a NaN, so a NaN ringing-free value
                    // leaves the gamma-space result as the whole range.
                    dst[3 * j + c] = clamp_float_keep_nan(p, std::fmin(s, k), std::fmax(s, k));
                }
            }
        }
    };
    run_bands(*plan, across, down);
    return out;
}

}  // namespace zentaril
