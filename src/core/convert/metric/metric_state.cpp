#include "core/convert/metric/metric_state.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <cassert>
#include <cmath>
#include <cstring>

#include "core/convert/lanes/lanes.h"
#include "core/convert/metric/metric_cube_root.h"

#if defined(ZENTARIL_WIDE_CLONES)
#include <immintrin.h>
#endif

namespace zentaril {
namespace {

float state_lab_f(float t) { return t > 0.008856f ? metric_cube_root(t) : 7.787f * t + 16.0f / 116.0f; }

// The error of a pixel whose filtered planes hold (o1, o2, o3) against its
// filtered target colour; see `pixel_metric_error`.
inline float metric_error_of(float o1, float o2, float o3, const std::array<float, 9>& m,
                             const Lab& t) {
    const float x = (m[0] * o1 + m[1] * o2 + m[2] * o3) / 0.9505f;
    const float y = m[3] * o1 + m[4] * o2 + m[5] * o3;
    const float z = (m[6] * o1 + m[7] * o2 + m[8] * o3) / 1.089f;
    const float fx = state_lab_f(x), fy = state_lab_f(y), fz = state_lab_f(z);
    const float l = 116.0f * fy - 16.0f, a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
    const float da = a - t.a, dl = l - t.l, db = b - t.b;
    return std::sqrt((da * da + dl * dl) + db * db);
}

inline float metric_error_at(const MetricState& state, size_t p, float d0, float d1, float d2) {
    return metric_error_of(state.planes[0][p] + d0, state.planes[1][p] + d1,
                           state.planes[2][p] + d2, state.inverse, state.target_lab[p]);
}

}  // namespace

MetricState new_metric_state(const RgbImage& target, const Picture& picture,
                             const PaletteRgb& palette, size_t px_w, size_t px_h) {
    assert(picture.width == target.width && picture.height == target.height);
    static std::atomic<uint64_t> serials{0};
    MetricState state;
    state.serial = ++serials;
    state.width = target.width;
    state.height = target.height;
    for (size_t k = 0; k < 3; ++k) {
        for (const MetricFilter& f : metric_filters[k]) {
            KernelComponent c;
            c.weight = f.weight;
            c.taps_x = gaussian_kernel(f.spread, float(px_w));
            c.taps_x_reversed.assign(8, 0.0f);
            c.taps_x_reversed.insert(c.taps_x_reversed.end(), c.taps_x.rbegin(), c.taps_x.rend());
            c.taps_x_reversed.resize(c.taps_x_reversed.size() + 8, 0.0f);
            c.taps_y = gaussian_kernel(f.spread, float(px_h));
            for (float t : c.taps_y) c.weighted_taps_y.push_back(c.weight * t);
            c.norm_x = border_norms(c.taps_x, state.width);
            c.norm_x_padded = c.norm_x;
            c.norm_x_padded.resize(c.norm_x.size() + 8, 0.0f);
            c.norm_y = border_norms(c.taps_y, state.height);
            state.reach_x = std::max(state.reach_x, c.taps_x.size() / 2);
            state.reach_y = std::max(state.reach_y, c.taps_y.size() / 2);
            state.kernels[k].push_back(std::move(c));
        }
    }
    for (size_t c = 0; c < 16; ++c) {
        const float rgb[3] = {float(palette[c][0]), float(palette[c][1]), float(palette[c][2])};
        state.palette_opponent[c] = srgb_to_opponent(rgb);
    }
    state.target_lab = filtered_lab(target, px_w, px_h, metric_filters);
    for (std::vector<float>* v : {&state.target_l, &state.target_a, &state.target_b})
        v->resize(state.target_lab.size());
    for (size_t p = 0; p < state.target_lab.size(); ++p) {
        state.target_l[p] = state.target_lab[p].l;
        state.target_a[p] = state.target_lab[p].a;
        state.target_b[p] = state.target_lab[p].b;
    }
    state.inverse = opponent_inverse;
    local_errors(state, picture);
    return state;
}

void local_errors(MetricState& state, const Picture& picture) {
    const size_t w = state.width, h = state.height, n = w * h;
    assert(picture.width == w && picture.height == h && picture.pixels.size() == n);
    tbb::parallel_for(size_t(0), size_t(3), [&](size_t k) {
        Plane values(n);
        for (size_t p = 0; p < n; ++p) {
            assert(picture.pixels[p] < 16 && "a picture index above 15");
            values[p] = state.palette_opponent[picture.pixels[p] & 15][k];
        }
        Plane plane(n, 0.0f);
        for (const KernelComponent& c : state.kernels[k]) {
            const Plane filtered = filter_plane(values, w, h, c.taps_x, c.taps_y);
            for (size_t p = 0; p < n; ++p) plane[p] += filtered[p] * c.weight;
        }
        state.planes[k] = std::move(plane);
    });
    state.errors.resize(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t p = range.begin(); p < range.end(); ++p)
                              state.errors[p] = pixel_metric_error(state, p, {0.0f, 0.0f, 0.0f});
                      });
}

float pixel_metric_error(const MetricState& state, size_t p, const Opponent& d) {
    return metric_error_at(state, p, d[0], d[1], d[2]);
}

namespace {

// The buffers of one pricing, kept by each thread across its pricings.
struct PricingScratch {
    std::vector<float> diff, tmp;
    // Which rows of `tmp` have anything (of a block one line high: which
    // Gaussians' rows).
    std::vector<uint8_t> used;
    std::vector<float> factors;  // the vertical spread's rows reaching one row
    std::vector<const float*> rows;
    // The rectangle's pixels one after another, row by row, padded to
    // whole groups of eight: the moved planes, the target and the errors
    std::vector<float> o1, o2, o3, tl, ta, tb;
    // The state and the rectangle whose target `tl`, `ta` and `tb` hold:
    // the candidates of one cell are priced one after another over the same
    // rectangle, and the target never changes while a state lives.
    uint64_t target_serial = 0;
    size_t target_x = 0, target_y = 0, target_w = 0, target_h = 0;
};

// The pricing buffers of this thread. They live as long as the thread, so
// that pricing allocates nothing once they have grown. Nothing that uses
// them waits on other tasks, so no other pricing can run on this thread
// while they are in use.
PricingScratch& pricing_scratch() {
    static thread_local PricingScratch scratch;
    return scratch;
}

using lanes::F8;
using lanes::F8u;
using lanes::M8;

// The zeros these spreads add. The sums they build start at +0, and a sum
// of floats is -0 only when both terms are: so no sum here is ever -0, and
// adding a zero of either sign leaves every bit of it as it was. The
// spreads below therefore work on whole groups of eight columns where the
// plain loops stopped at a kernel's end: each term they add there is a
// zero. Rows are `padded_width` floats apart; the columns past the
// rectangle's width hold nothing that is read back.
size_t padded_width(size_t rw) { return (rw + 7) & ~size_t(7); }

// The horizontal spread of one Gaussian over the changed cell's difference:
// row j of `tmp` (rows `padded_width` floats apart) holds at column tx - x0
// the sum, over the cell's pixels of row j in order, of
// taps[r + sx - tx] * d * norm[tx], as the plain scatter adds them; `used`
// says which rows got any. Each group
// of eight columns is summed in registers over the pixels that reach it,
// from the reversed taps with eight zeros on either side; two rows of as
// many pixels are summed side by side, their chains of additions, each
// waiting on the one before, overlapping.
ZENTARIL_WIDE void spread_across(const float* diff, size_t n, size_t x, size_t w, size_t h,
                                 size_t x0, size_t x1, const KernelComponent& c, float* tmp,
                                 uint8_t* used_rows) {
    const size_t stride = padded_width(x1 - x0);
    const size_t r = c.taps_x.size() / 2;
    // taps[r + sx - tx] is reversed[tx + r - sx], at reversed + 8.
    const float* reversed = c.taps_x_reversed.data() + 8;
    const float* norm = c.norm_x_padded.data();
    auto count_of = [&](size_t j) { return j * w < n ? std::min(w, n - j * w) : 0; };
    for (size_t j = 0; j < h; ++j) {
        const size_t count = count_of(j);
        const float* d = diff + j * w;
        bool used = false;
        for (size_t i = 0; i < count && !used; ++i) used = d[i] != 0.0f;
        used_rows[j] = used;
    }
    for (size_t j = 0; j < h; ++j) {
        if (!used_rows[j]) continue;
        float* row = tmp + j * stride;
        const size_t count = count_of(j);
        const float* d = diff + j * w;
        const bool pair = j + 1 < h && used_rows[j + 1] && count_of(j + 1) == count;
        for (size_t b = 0; b < stride; b += 8) {
            const size_t bx = x0 + b;  // the group's first column
            // The pixels x + i reaching the group: bx - r <= x + i < bx + 8 + r.
            const size_t first = bx > x + r ? bx - x - r : 0;
            const size_t last = std::min(count, bx + 8 + r > x ? bx + 8 + r - x : 0);
            const F8 nm = *(const F8u*)(norm + bx);
            const float* taps = reversed + ptrdiff_t(bx + r) - ptrdiff_t(x);
            // A pixel the change leaves alone adds a zero, which leaves the
            // sum's bits as they are (see above): no test, which the
            // processor would guess wrong as often as right.
            if (pair) {
                const float* e = d + w;
                F8 sum = {}, next = {};
                for (size_t i = first; i < last; ++i) {
                    const F8 dv = {d[i], d[i], d[i], d[i], d[i], d[i], d[i], d[i]};
                    const F8 ev = {e[i], e[i], e[i], e[i], e[i], e[i], e[i], e[i]};
                    const F8 t = *(const F8u*)(taps - ptrdiff_t(i));
                    sum = sum + (t * dv) * nm;
                    next = next + (t * ev) * nm;
                }
                *(F8u*)(row + b) = sum;
                *(F8u*)(row + stride + b) = next;
            } else {
                F8 sum = {};
                for (size_t i = first; i < last; ++i) {
                    const F8 dv = {d[i], d[i], d[i], d[i], d[i], d[i], d[i], d[i]};
                    sum = sum + (*(const F8u*)(taps - ptrdiff_t(i)) * dv) * nm;
                }
                *(F8u*)(row + b) = sum;
            }
        }
        if (pair) ++j;
    }
}

// Adds to `groups` groups of eight floats at `out` the rows' groups, each
// times its factor, one row after another. With `fresh` the groups at
// `out` hold nothing yet and the sums start at +0, as they would from
// floats cleared to zero.
template <size_t groups, bool fresh = false>
[[gnu::always_inline]] inline void add_rows(float* out, const float* const* rows, const float* f,
                                            size_t count, size_t at) {
    F8 sum[groups];
#pragma GCC unroll 4
    for (size_t g = 0; g < groups; ++g) sum[g] = fresh ? F8{} : *(const F8u*)(out + at + 8 * g);
    for (size_t k = 0; k < count; ++k) {
        const F8 fv = {f[k], f[k], f[k], f[k], f[k], f[k], f[k], f[k]};
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) sum[g] = sum[g] + fv * *(const F8u*)(rows[k] + at + 8 * g);
    }
#pragma GCC unroll 4
    for (size_t g = 0; g < groups; ++g) *(F8u*)(out + at + 8 * g) = sum[g];
}

// `add_rows` for two output rows at once, `a` and `b`, each with its own
// rows and factors. Each sum takes its rows in the same order as alone; the
// two rows' chains of additions, each waiting on the one before, overlap.
template <size_t groups>
[[gnu::always_inline]] inline void add_rows_two(float* out_a, const float* const* rows_a,
                                                const float* f_a, size_t count_a, float* out_b,
                                                const float* const* rows_b, const float* f_b,
                                                size_t count_b, size_t at) {
    F8 sa[groups], sb[groups];
#pragma GCC unroll 4
    for (size_t g = 0; g < groups; ++g) {
        sa[g] = *(const F8u*)(out_a + at + 8 * g);
        sb[g] = *(const F8u*)(out_b + at + 8 * g);
    }
    const size_t both = std::min(count_a, count_b);
    size_t k = 0;
    for (; k < both; ++k) {
        const F8 fa = {f_a[k], f_a[k], f_a[k], f_a[k], f_a[k], f_a[k], f_a[k], f_a[k]};
        const F8 fb = {f_b[k], f_b[k], f_b[k], f_b[k], f_b[k], f_b[k], f_b[k], f_b[k]};
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) {
            sa[g] = sa[g] + fa * *(const F8u*)(rows_a[k] + at + 8 * g);
            sb[g] = sb[g] + fb * *(const F8u*)(rows_b[k] + at + 8 * g);
        }
    }
    for (size_t ka = k; ka < count_a; ++ka) {
        const F8 fa = {f_a[ka], f_a[ka], f_a[ka], f_a[ka], f_a[ka], f_a[ka], f_a[ka], f_a[ka]};
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) sa[g] = sa[g] + fa * *(const F8u*)(rows_a[ka] + at + 8 * g);
    }
    for (size_t kb = k; kb < count_b; ++kb) {
        const F8 fb = {f_b[kb], f_b[kb], f_b[kb], f_b[kb], f_b[kb], f_b[kb], f_b[kb], f_b[kb]};
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) sb[g] = sb[g] + fb * *(const F8u*)(rows_b[kb] + at + 8 * g);
    }
#pragma GCC unroll 4
    for (size_t g = 0; g < groups; ++g) {
        *(F8u*)(out_a + at + 8 * g) = sa[g];
        *(F8u*)(out_b + at + 8 * g) = sb[g];
    }
}

// The rows j of the spread with |y + j - ty| <= rv that have anything, in
// order, and their factors: how many.
[[gnu::always_inline]] inline size_t gather_rows(size_t y, size_t h, size_t ty, size_t rv, size_t stride,
                                                 const KernelComponent& c, const PricingScratch& scratch,
                                                 float* f, const float** rows) {
    size_t count = 0;
    const size_t first = ty > y + rv ? ty - y - rv : 0;
    const size_t last = std::min(h, ty + rv + 1 - y);
    const float norm = c.norm_y[ty];
    const float* weighted = c.weighted_taps_y.data();
    const uint8_t* used = scratch.used.data();
    const float* tmp = scratch.tmp.data();
    for (size_t j = first; j < last; ++j) {
        if (!used[j]) continue;
        f[count] = weighted[rv + y + j - ty] * norm;
        rows[count++] = tmp + j * stride;
    }
    return count;
}

// The vertical spread of the rows `spread_across` left, added to the
// plane's moves `delta` (padded rows): each row of `delta` takes the rows
// that reach it one after another, as the plain loop over the rows adds
// them, several groups of eight columns at once, two rows of `delta` at a
// time.
ZENTARIL_WIDE void spread_down(size_t y, size_t h, size_t y0, size_t y1, size_t rw,
                               const KernelComponent& c, PricingScratch& scratch, float* delta) {
    const size_t rv = c.taps_y.size() / 2;
    const size_t stride = padded_width(rw);
    // Only the rows y - rv .. y + h - 1 + rv of the rectangle are reached.
    const size_t first = std::max(y0, y > rv ? y - rv : 0), last = std::min(y1, y + h + rv);
    const size_t most = std::min(h, 2 * rv + 1);
    scratch.factors.resize(2 * most);
    scratch.rows.resize(2 * most);
    float* const f_a = scratch.factors.data();
    float* const f_b = f_a + most;
    const float** const rows_a = scratch.rows.data();
    const float** const rows_b = rows_a + most;
    size_t ty = first;
    for (; ty + 1 < last; ty += 2) {
        const size_t count_a = gather_rows(y, h, ty, rv, stride, c, scratch, f_a, rows_a);
        const size_t count_b = gather_rows(y, h, ty + 1, rv, stride, c, scratch, f_b, rows_b);
        float* out_a = delta + (ty - y0) * stride;
        float* out_b = out_a + stride;
        size_t at = 0;
        for (; at + 32 <= stride; at += 32)
            add_rows_two<4>(out_a, rows_a, f_a, count_a, out_b, rows_b, f_b, count_b, at);
        if (at + 16 <= stride) {
            add_rows_two<2>(out_a, rows_a, f_a, count_a, out_b, rows_b, f_b, count_b, at);
            at += 16;
        }
        if (at < stride) add_rows_two<1>(out_a, rows_a, f_a, count_a, out_b, rows_b, f_b, count_b, at);
    }
    if (ty < last) {
        const size_t count = gather_rows(y, h, ty, rv, stride, c, scratch, f_a, rows_a);
        if (count == 0) return;
        float* out = delta + (ty - y0) * stride;
        size_t at = 0;
        for (; at + 32 <= stride; at += 32) add_rows<4>(out, rows_a, f_a, count, at);
        if (at + 16 <= stride) {
            add_rows<2>(out, rows_a, f_a, count, at);
            at += 16;
        }
        if (at < stride) add_rows<1>(out, rows_a, f_a, count, at);
    }
}

// The most Gaussians of a plane `spread_line_down` takes.
constexpr size_t line_kernels = 4;

// `spread_line_down` for rows of `groups` groups of eight: each Gaussian's
// spread row is loaded once and held in registers for every row it reaches.
template <size_t groups>
[[gnu::always_inline]] inline void spread_line_rows(size_t y, size_t y0, size_t y1,
                                                    std::span<const KernelComponent> kernels,
                                                    const float* tmp, const uint8_t* used, float* delta) {
    constexpr size_t stride = 8 * groups;
    // The Gaussians' spread rows, reaches and factors' rows are read once,
    // not again for each row after the stores, which may write anything.
    size_t count = 0;
    F8 spread[line_kernels][groups];
    size_t reach[line_kernels];
    const float* weighted[line_kernels];
    const float* norm[line_kernels];
    for (size_t c = 0; c < kernels.size(); ++c) {
        if (!used[c]) continue;
        const KernelComponent& k = kernels[c];
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) spread[count][g] = *(const F8u*)(tmp + c * stride + 8 * g);
        reach[count] = k.taps_y.size() / 2;
        weighted[count] = k.weighted_taps_y.data();
        norm[count++] = k.norm_y.data();
    }
    for (size_t ty = y0; ty < y1; ++ty) {
        F8 sum[groups];
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) sum[g] = F8{};
        for (size_t c = 0; c < count; ++c) {
            const size_t rv = reach[c];
            if (ty + rv < y || ty > y + rv) continue;
            const float f = weighted[c][rv + y - ty] * norm[c][ty];
            const F8 fv = {f, f, f, f, f, f, f, f};
#pragma GCC unroll 4
            for (size_t g = 0; g < groups; ++g) sum[g] = sum[g] + fv * spread[c][g];
        }
        float* out = delta + (ty - y0) * stride;
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) *(F8u*)(out + 8 * g) = sum[g];
    }
}

// The vertical spread of a block one line high, as FLI's are, for every
// Gaussian of a plane at once: the row `spread_across` left for Gaussian c
// at `tmp` + c x `padded_width(rw)`, with `used[c]` saying whether it got
// anything. Each row of the rectangle within a Gaussian's reach takes its
// one spread row with the factor of the plain loop over the Gaussians, in
// their order, after a +0: the sum that loop leaves on moves cleared to
// zero, here kept in registers and written once, zeros where none
// reaches, so the moves need no clearing first.
ZENTARIL_WIDE void spread_line_down(size_t y, size_t y0, size_t y1, size_t rw,
                                    std::span<const KernelComponent> kernels, const float* tmp,
                                    const uint8_t* used, float* delta) {
    assert(kernels.size() <= line_kernels);
    const size_t stride = padded_width(rw);
    switch (stride / 8) {
        case 1: spread_line_rows<1>(y, y0, y1, kernels, tmp, used, delta); return;
        case 2: spread_line_rows<2>(y, y0, y1, kernels, tmp, used, delta); return;
        case 3: spread_line_rows<3>(y, y0, y1, kernels, tmp, used, delta); return;
        case 4: spread_line_rows<4>(y, y0, y1, kernels, tmp, used, delta); return;
        default: break;
    }
    for (size_t ty = y0; ty < y1; ++ty) {
        float f[line_kernels];
        const float* rows[line_kernels];
        size_t count = 0;
        for (size_t c = 0; c < kernels.size(); ++c) {
            const KernelComponent& k = kernels[c];
            const size_t rv = k.taps_y.size() / 2;
            if (!used[c] || ty + rv < y || ty > y + rv) continue;
            f[count] = k.weighted_taps_y[rv + y - ty] * k.norm_y[ty];
            rows[count++] = tmp + c * stride;
        }
        float* out = delta + (ty - y0) * stride;
        size_t at = 0;
        for (; at + 32 <= stride; at += 32) add_rows<4, true>(out, rows, f, count, at);
        if (at + 16 <= stride) {
            add_rows<2, true>(out, rows, f, count, at);
            at += 16;
        }
        if (at < stride) add_rows<1, true>(out, rows, f, count, at);
    }
}

// `lanes` floats side by side, for the pricing's groups of pixels.
using lanes::LaneTypes;

// Whether every lane of x, y and z that `state_lab_f` roots lies below the
// eight-lane root's limit, where it holds. The limit lies above the line's
// end, so a lane at or past it is one the line leaves to the root.
static_assert(metric_cube_roots8_limit > 0.008856f);
template <size_t lanes>
[[gnu::always_inline]] inline bool roots_in_range(const float* x, const float* y, const float* z) {
    using F = typename LaneTypes<lanes>::Fu;
    using M = typename LaneTypes<lanes>::M;
    M beyond = {};
    for (const float* v : {x, y, z}) beyond |= *(const F*)v >= metric_cube_roots8_limit;
    uint64_t words[lanes / 2];
    std::memcpy(words, &beyond, sizeof words);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any == 0;
}

// `state_lab_f` of `lanes` values whose root `roots_in_range` vouched for,
// each lane the bits of the one-value function. It reads and writes through
// pointers, as `metric_cube_roots`, which widens its floats with `Widen`.
template <size_t lanes, class Widen>
[[gnu::always_inline]] inline void state_lab_fn(const float* in, float* out) {
    using F = typename LaneTypes<lanes>::Fu;
    float roots[lanes];
    metric_cube_roots<lanes, Widen>(in, roots);
    const F t = *(const F*)in;
    const F line = 7.787f * t + 16.0f / 116.0f;
    *(F*)out = (t > 0.008856f) ? *(const F*)roots : line;
}

// The operations of the pixel's error that differ from build to build: the
// square roots of eight floats and the widening of eight floats to doubles.
struct PlainOps : WidenLanes {
    [[gnu::always_inline]] static void sqrt8(const float* in, float* out) { lanes::sqrt8(in, out); }
};

// Every group of `lanes` pixels of the rectangle's rows that `s` holds
// (`padded` floats a plane, with room for a whole group past them): each
// lane's error under the moved planes, the operations of `metric_error_of`
// for one pixel, left in `after`.
template <size_t lanes, class Ops>
[[gnu::always_inline]] inline void error_groups_with(const MetricState& state, const PricingScratch& s,
                                                     size_t padded, float* after) {
    using F = typename LaneTypes<lanes>::Fu;
    const std::array<float, 9>& mx = state.inverse;
    for (size_t i = 0; i < padded; i += lanes) {
        const F a1 = *(const F*)(s.o1.data() + i), a2 = *(const F*)(s.o2.data() + i),
                a3 = *(const F*)(s.o3.data() + i);
        float xyz[3][lanes];
        *(F*)xyz[0] = (mx[0] * a1 + mx[1] * a2 + mx[2] * a3) / 0.9505f;
        *(F*)xyz[1] = mx[3] * a1 + mx[4] * a2 + mx[5] * a3;
        *(F*)xyz[2] = (mx[6] * a1 + mx[7] * a2 + mx[8] * a3) / 1.089f;
        float f[3][lanes];
        if (roots_in_range<lanes>(xyz[0], xyz[1], xyz[2])) {
            state_lab_fn<lanes, Ops>(xyz[0], f[0]);
            state_lab_fn<lanes, Ops>(xyz[1], f[1]);
            state_lab_fn<lanes, Ops>(xyz[2], f[2]);
        } else {
            for (int c = 0; c < 3; ++c)
                for (size_t k = 0; k < lanes; ++k) f[c][k] = state_lab_f(xyz[c][k]);
        }
        const F fx = *(const F*)f[0], fy = *(const F*)f[1], fz = *(const F*)f[2];
        const F l = 116.0f * fy - 16.0f, a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
        const F da = a - *(const F*)(s.ta.data() + i), dl = l - *(const F*)(s.tl.data() + i),
                db = b - *(const F*)(s.tb.data() + i);
        float sq[lanes];
        *(F*)sq = (da * da + dl * dl) + db * db;
        for (size_t h = 0; h < lanes; h += 8) Ops::sqrt8(sq + h, after + i + h);
    }
}

ZENTARIL_WIDE void error_groups_lanes(const MetricState& state, const PricingScratch& s, size_t padded,
                                      float* after) {
    error_groups_with<8, PlainOps>(state, s, padded, after);
}

#if defined(ZENTARIL_WIDE_CLONES)
// With AVX-512 the floats go sixteen to a register, one instruction turns
// eight floats into eight doubles, where the vector code of every build
// takes four, and one takes eight square roots. Each gives the same bits:
// the conversion is exact, and the processor's square root is the correctly
// rounded one. These are not inlined into code of another build:
// `error_groups_wide`, of theirs, takes in every call it makes.
struct WideOps {
    __attribute__((target("arch=x86-64-v4"))) static void widen(const float* in, double* out) {
        __m256 f;
        std::memcpy(&f, in, sizeof f);
        const __m512d d = _mm512_maskz_cvtps_pd(0xFF, f);
        std::memcpy(out, &d, sizeof d);
    }
    __attribute__((target("arch=x86-64-v4"))) static void sqrt8(const float* in, float* out) {
        __m256 f;
        std::memcpy(&f, in, sizeof f);
        const __m256 r = _mm256_sqrt_ps(f);
        std::memcpy(out, &r, sizeof r);
    }
};

__attribute__((target("arch=x86-64-v4"), flatten)) void error_groups_wide(const MetricState& state,
                                                                          const PricingScratch& s,
                                                                          size_t padded, float* after) {
    error_groups_with<16, WideOps>(state, s, padded, after);
}
#endif

// The errors of every group, in the build the processor runs best; `after`
// and the scratch's planes have room for eight floats past `padded`.
void error_groups(const MetricState& state, const PricingScratch& s, size_t padded, float* after) {
#if defined(ZENTARIL_WIDE_CLONES)
    if (lanes::sixteen_lanes()) {
        error_groups_wide(state, s, padded, after);
        return;
    }
#endif
    error_groups_lanes(state, s, padded, after);
}

// Every pixel's error in the rectangle under the change's moved planes,
// eight or sixteen pixels at a time, each lane doing the one-pixel
// operations, left in `after`, which holds `padded_pixels` floats and eight
// more.
size_t padded_pixels(const CellChange& change) { return (change.width * change.height + 7) & ~size_t(7); }

ZENTARIL_WIDEST void rectangle_errors(const MetricState& state, const CellChange& change,
                                      PricingScratch& s, float* after) {
    const size_t rw = change.width, rh = change.height, m = rw * rh;
    const size_t padded = padded_pixels(change);
    // Room for the last row's whole groups past the padding, and for the
    // last group of sixteen pixels, which may reach eight floats past it.
    for (std::vector<float>* v : {&s.o1, &s.o2, &s.o3, &s.tl, &s.ta, &s.tb}) v->resize(padded + 8);
    // The rectangle's rows one after another: the planes moved, and the
    // target unless the last pricing's rectangle was this one.
    const bool target_kept = state.serial != 0 && s.target_serial == state.serial &&
                             s.target_x == change.x && s.target_y == change.y &&
                             s.target_w == rw && s.target_h == rh;
    const size_t copied = target_kept ? 3 : 6;
    const float* const from[6] = {state.planes[0].data(), state.planes[1].data(),
                                  state.planes[2].data(), state.target_l.data(),
                                  state.target_a.data(),  state.target_b.data()};
    const float* const moved[3] = {change.delta[0].data(), change.delta[1].data(),
                                   change.delta[2].data()};
    float* const to[6] = {s.o1.data(), s.o2.data(), s.o3.data(),
                          s.tl.data(), s.ta.data(), s.tb.data()};
    // A row is copied in whole groups of eight where the state holds them:
    // the floats past its end land where the rows after it then write their
    // own, or past the rectangle, which is cleared below. The scalar tail is
    // left to the rows that end where the state does.
    const size_t whole = change.stride, n = state.width * state.height;
    assert(whole == padded_width(rw));
    for (size_t r = 0; r < rh; ++r) {
        const size_t row = (change.y + r) * state.width + change.x, i = r * rw;
        if (row + whole <= n) {
            for (size_t k = 0; k < copied; ++k) {
                const float* in = from[k] + row;
                float* out = to[k] + i;
                if (k < 3) {
                    const float* d = moved[k] + r * whole;
                    for (size_t q = 0; q < whole; q += 8)
                        *(F8u*)(out + q) = *(const F8u*)(in + q) + *(const F8u*)(d + q);
                } else {
                    for (size_t q = 0; q < whole; q += 8) *(F8u*)(out + q) = *(const F8u*)(in + q);
                }
            }
            continue;
        }
        for (size_t k = 0; k < copied; ++k) {
            const float* in = from[k] + row;
            float* out = to[k] + i;
            size_t q = 0;
            if (k < 3) {
                const float* d = moved[k] + r * whole;
                for (; q + 8 <= rw; q += 8) *(F8u*)(out + q) = *(const F8u*)(in + q) + *(const F8u*)(d + q);
                for (; q < rw; ++q) out[q] = in[q] + d[q];
            } else {
                // A row is a few dozen floats: copied here, not by a call.
                for (; q + 8 <= rw; q += 8) *(F8u*)(out + q) = *(const F8u*)(in + q);
                for (; q < rw; ++q) out[q] = in[q];
            }
        }
    }
    for (size_t i = m; i < padded + 8; ++i) s.o1[i] = s.o2[i] = s.o3[i] = 0.0f;
    if (!target_kept)
        for (size_t i = m; i < padded + 8; ++i) s.tl[i] = s.ta[i] = s.tb[i] = 0.0f;
    s.target_serial = state.serial;
    s.target_x = change.x;
    s.target_y = change.y;
    s.target_w = rw;
    s.target_h = rh;
    error_groups(state, s, padded, after);
}

// The summed change of the rectangle's pixel errors of each of `count`
// changes (one to eight) over the same rectangle: each pixel's new error
// less its error with no change, added up in pixel order. Each sum is a
// chain of additions, each waiting on the one before; the chains go in the
// lanes of one group of eight, one lane a change, so that the eight wait
// on one addition a pixel where each alone waited on its own. Eight pixels'
// differences are worked out eight changes at a time and turned
// pixel-major; a lane past `count` sums the first change again, and is left.
ZENTARIL_WIDE void summed_error_changes(const MetricState& state, CellChange* const* changes,
                                        size_t count) {
    assert(count >= 1 && count <= 8);
    const CellChange& first = *changes[0];
    const size_t rw = first.width;
    if (count == 1) {
        // One chain alone gains nothing from the lanes.
        float sum = 0.0f;
        for (size_t r = 0; r < first.height; ++r) {
            const float* now = first.errors.data() + r * rw;
            const float* before = state.errors.data() + (first.y + r) * state.width + first.x;
            for (size_t q = 0; q < rw; ++q) sum += now[q] - before[q];
        }
        changes[0]->error_change = sum;
        return;
    }
    const float* errors[8];
    for (size_t j = 0; j < 8; ++j) {
        const CellChange& c = *changes[j < count ? j : 0];
        assert(c.x == first.x && c.y == first.y && c.width == rw && c.height == first.height);
        errors[j] = c.errors.data();
    }
    F8 sum = {};
    for (size_t r = 0; r < first.height; ++r) {
        const float* before = state.errors.data() + (first.y + r) * state.width + first.x;
        const size_t at = r * rw;
        size_t q = 0;
        for (; q + 8 <= rw; q += 8) {
            const F8 b = *(const F8u*)(before + q);
            F8 d[8];
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j) d[j] = *(const F8u*)(errors[j] + at + q) - b;
            // Turned over, d[k] holds pixel k of the eight changes.
            lanes::transpose8(d);
#pragma GCC unroll 8
            for (size_t k = 0; k < 8; ++k) sum = sum + d[k];
        }
        for (; q < rw; ++q) {
            const float b = before[q];
            F8 d;
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j) d[j] = errors[j][at + q] - b;
            sum = sum + d;
        }
    }
    for (size_t j = 0; j < count; ++j) changes[j]->error_change = sum[j];
}

// The most changes `summed_error_changes` adds up side by side.
constexpr size_t summed_side_by_side = 8;

// Whether the n bytes at a and b are the same. A block's or cell's
// rendering is a few dozen bytes, compared with every one priced before
// it: eight at a time here, where a library call took longer to set up
// than to compare.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t u, v;
        std::memcpy(&u, a + i, 8);
        std::memcpy(&v, b + i, 8);
        if (u != v) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The largest rectangle a w x h change can have, in padded rows.
size_t most_moves(const MetricState& state, size_t w, size_t h) {
    return std::min(h + 2 * state.reach_y, state.height) *
           padded_width(std::min(w + 2 * state.reach_x, state.width));
}

// The moves of `price_cell_change` alone: the rectangle and how far each
// filtered plane moves there, left in `change`, whose errors and summed
// error change are left as they were.
bool spread_moves(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                  std::span<const uint8_t> old_pixels, std::span<const uint8_t> new_pixels,
                  CellChange& change) {
    if (old_pixels.size() == new_pixels.size() &&
        same_bytes(old_pixels.data(), new_pixels.data(), old_pixels.size()))
        return false;
    assert(x + w <= state.width && y + h <= state.height);

    const size_t x0 = x > state.reach_x ? x - state.reach_x : 0;
    const size_t y0 = y > state.reach_y ? y - state.reach_y : 0;
    const size_t x1 = std::min(x + w + state.reach_x, state.width);
    const size_t y1 = std::min(y + h + state.reach_y, state.height);
    const size_t rw = x1 - x0, rh = y1 - y0;

    change.x = x0;
    change.y = y0;
    change.width = rw;
    change.height = rh;
    change.stride = padded_width(rw);
    // Room for the widest rectangle a w x h change can have: the buffers of
    // a change go from cell to cell and thread to thread, and a border
    // cell's smaller rectangle would otherwise leave them to grow again.
    const size_t most = most_moves(state, w, h);
    const size_t n = std::min(old_pixels.size(), new_pixels.size());
    assert(n <= w * h);

    // The difference of one plane, its horizontally spread rows, and for
    // each row the columns the spread touched: rows and columns left at zero
    // add nothing to the vertical spread, so they are passed over.
    PricingScratch& scratch = pricing_scratch();
    const size_t stride = padded_width(rw);
    // A block one line high keeps each Gaussian's spread row, for
    // `spread_line_down` to add up at once.
    const bool line = h == 1 && std::max({state.kernels[0].size(), state.kernels[1].size(),
                                           state.kernels[2].size()}) <= line_kernels;
    scratch.diff.resize(n);
    scratch.tmp.resize(line ? line_kernels * stride : h * stride);
    scratch.used.resize(line ? line_kernels : h);
    float* diff = scratch.diff.data();
    for (size_t k = 0; k < 3; ++k) {
        std::vector<float>& delta = change.delta[k];
        // Every float is written below: the moves, or zeros for a plane the
        // change leaves alone.
        delta.reserve(most);
        delta.resize(rh * stride);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            assert(old_pixels[i] < 16 && new_pixels[i] < 16 && "a picture index above 15");
            diff[i] = state.palette_opponent[new_pixels[i] & 15][k] -
                      state.palette_opponent[old_pixels[i] & 15][k];
            any = any || diff[i] != 0.0f;
        }
        if (!any) {
            std::fill(delta.begin(), delta.end(), 0.0f);
            continue;
        }
        if (line) {
            const std::vector<KernelComponent>& kernels = state.kernels[k];
            for (size_t c = 0; c < kernels.size(); ++c)
                spread_across(diff, n, x, w, h, x0, x1, kernels[c], scratch.tmp.data() + c * stride,
                              scratch.used.data() + c);
            spread_line_down(y, y0, y1, rw, kernels, scratch.tmp.data(), scratch.used.data(), delta.data());
            continue;
        }
        std::fill(delta.begin(), delta.end(), 0.0f);
        for (const KernelComponent& c : state.kernels[k]) {
            spread_across(diff, n, x, w, h, x0, x1, c, scratch.tmp.data(), scratch.used.data());
            spread_down(y, h, y0, y1, rw, c, scratch, delta.data());
        }
    }

    return true;
}

// Each pixel's error in the rectangle of `moves` under its moved planes,
// left with the rectangle in `into` (which may be `moves`), whose moves and
// summed error change are left as they were. w x h is the changed block's
// size, for the room its buffers keep.
void price_errors(const MetricState& state, const CellChange& moves, size_t w, size_t h, CellChange& into) {
    into.x = moves.x;
    into.y = moves.y;
    into.width = moves.width;
    into.height = moves.height;
    into.stride = moves.stride;
    into.errors.reserve(((most_moves(state, w, h) + 7) & ~size_t(7)) + 8);
    into.errors.resize(padded_pixels(moves) + 8);
    rectangle_errors(state, moves, pricing_scratch(), into.errors.data());
    into.errors.resize(moves.width * moves.height);
}

// `price_cell_change` but for the summed error change, left to the caller.
bool price_cell_moves(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                      std::span<const uint8_t> old_pixels, std::span<const uint8_t> new_pixels,
                      CellChange& change) {
    if (!spread_moves(state, x, y, w, h, old_pixels, new_pixels, change)) return false;
    price_errors(state, change, w, h, change);
    return true;
}

}  // namespace

bool price_cell_change(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                       std::span<const uint8_t> old_pixels, std::span<const uint8_t> new_pixels,
                       CellChange& change) {
    if (!price_cell_moves(state, x, y, w, h, old_pixels, new_pixels, change)) return false;
    CellChange* const one[1] = {&change};
    summed_error_changes(state, one, 1);
    return true;
}

size_t best_rendering(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                      std::span<const uint8_t> renderings, size_t count, CellChange& best) {
    const size_t size = w * h;
    assert(renderings.size() >= (count + 1) * size);
    const std::span<const uint8_t> old_pixels = renderings.first(size);
    // Grown once a thread; nothing here waits on other tasks.
    static thread_local std::vector<size_t> kept;  // the renderings priced, in order
    // The errors of each change of a group; the moves of each in turn in
    // `moves`, whose buffers stay in the cache from one to the next, and
    // the best's made again at the end.
    static thread_local std::array<CellChange, summed_side_by_side> batch;
    static thread_local CellChange moves;
    kept.assign(1, 0);
    size_t m = 0;
    // Prices the next rendering not seen before into `change`: its number,
    // or `count` when none is left.
    auto next = [&](CellChange& change) {
        for (; m < count; ++m) {
            const std::span<const uint8_t> pixels = renderings.subspan((m + 1) * size, size);
            bool seen = false;
            for (size_t k = 0; k < kept.size() && !seen; ++k)
                seen = same_bytes(pixels.data(), renderings.data() + kept[k] * size, size);
            if (seen) continue;
            kept.push_back(m + 1);
            if (spread_moves(state, x, y, w, h, old_pixels, pixels, moves)) {
                price_errors(state, moves, w, h, change);
                return m++;
            }
        }
        return count;
    };
    size_t best_m = count;
    // Up to `summed_side_by_side` renderings are priced, then their sums
    // added up side by side and weighed in their order, each against the
    // best before it.
    std::array<size_t, summed_side_by_side> numbers;
    std::array<CellChange*, summed_side_by_side> priced;
    for (size_t j = 0; j < summed_side_by_side; ++j) priced[j] = &batch[j];
    for (bool more = true; more;) {
        size_t got = 0;
        while (got < summed_side_by_side) {
            const size_t a = next(batch[got]);
            if (a == count) {
                more = false;
                break;
            }
            numbers[got] = a;
            ++got;
        }
        if (got == 0) break;
        summed_error_changes(state, priced.data(), got);
        for (size_t j = 0; j < got; ++j)
            if (improves_on(batch[j].error_change, best_m < count ? &best.error_change : nullptr)) {
                best_m = numbers[j];
                std::swap(best.errors, batch[j].errors);
                best.error_change = batch[j].error_change;
            }
    }
    if (best_m < count)
        spread_moves(state, x, y, w, h, old_pixels, renderings.subspan((best_m + 1) * size, size), best);
    return best_m;
}

std::optional<CellChange> evaluate_cell_change(const MetricState& state, size_t x, size_t y,
                                               size_t w, size_t h,
                                               std::span<const uint8_t> old_pixels,
                                               std::span<const uint8_t> new_pixels) {
    CellChange change;
    if (!price_cell_change(state, x, y, w, h, old_pixels, new_pixels, change)) return std::nullopt;
    return change;
}

void prefetch_change(const MetricState& state, size_t x, size_t y, size_t w, size_t h) {
    const size_t x0 = x > state.reach_x ? x - state.reach_x : 0;
    const size_t y0 = y > state.reach_y ? y - state.reach_y : 0;
    const size_t x1 = std::min(x + w + state.reach_x, state.width);
    const size_t y1 = std::min(y + h + state.reach_y, state.height);
    if (x0 >= x1) return;
    const float* const planes[7] = {state.planes[0].data(), state.planes[1].data(), state.planes[2].data(),
                                    state.errors.data(),    state.target_l.data(),  state.target_a.data(),
                                    state.target_b.data()};
    // Sixteen floats are a cache line of 64 bytes.
    const size_t last = x1 - x0 - 1;
    for (size_t row = y0; row < y1; ++row)
        for (const float* plane : planes) {
            const float* at = plane + row * state.width + x0;
            for (size_t q = 0; q < last; q += 16) __builtin_prefetch(at + q);
            __builtin_prefetch(at + last);
        }
}

size_t apply_cell_change(MetricState& state, const CellChange& change) {
    assert(change.x + change.width <= state.width && change.y + change.height <= state.height);
    for (size_t r = 0; r < change.height; ++r) {
        const size_t p = (change.y + r) * state.width + change.x;
        for (size_t k = 0; k < 3; ++k) {
            float* plane = state.planes[k].data() + p;
            const float* d = change.delta[k].data() + r * change.stride;
            for (size_t q = 0; q < change.width; ++q) plane[q] += d[q];
        }
        // Priced with the planes as they now are: the same bits as
        // measuring the pixel again.
        std::copy_n(change.errors.data() + r * change.width, change.width, state.errors.data() + p);
    }
    return change.height;
}

float mean_error(const MetricState& state) {
    double sum = -0.0;
    for (float e : state.errors) sum += double(e);
    const size_t n = state.width * state.height;
    return static_cast<float>(sum / double(n == 0 ? 1 : n));
}

namespace {

// Marks unsettled every cell whose widened rectangle meets the changed
// rectangle: the planes and errors its pricing reads have moved.
void unsettle_around(std::vector<uint8_t>& settled, const CellChange& change, size_t cw,
                     size_t ch, size_t across, size_t down, const MetricState& state) {
    const size_t rx = state.reach_x, ry = state.reach_y;
    const size_t cx0 = change.x, cx1 = change.x + change.width;
    const size_t cy0 = change.y, cy1 = change.y + change.height;
    // Cell (column, row) reaches [column cw - rx, column cw + cw + rx) across.
    const size_t first_column = cx0 >= cw + rx ? (cx0 - cw - rx) / cw : 0;
    const size_t first_row = cy0 >= ch + ry ? (cy0 - ch - ry) / ch : 0;
    for (size_t row = first_row; row < down && row * ch < cy1 + ry; ++row) {
        if (row * ch + ch + ry <= cy0) continue;
        for (size_t column = first_column; column < across && column * cw < cx1 + rx; ++column)
            if (column * cw + cw + rx > cx0) settled[row * across + column] = 0;
    }
}

}  // namespace

void CellRenderer::render_cells(size_t column, size_t row, std::span<const uint16_t> masks,
                                std::span<uint8_t> out) const {
    const size_t size = masks.empty() ? 0 : out.size() / masks.size();
    for (size_t m = 0; m < masks.size(); ++m)
        render_cell(column, row, masks[m], out.subspan(m * size, size));
}

bool improve_cells_job(const MetricState& state, const Picture& picture, const CellChoice& cells,
                       const CellRenderer& renderer, size_t cell, CellImprovement& best) {
    const size_t cw = cells.cell_w, ch = cells.cell_h, size = cw * ch;
    const size_t across = picture.width / cw;
    const size_t column = cell % across, row = cell / across;
    const size_t x = column * cw, y = row * ch;
    assert(cell < cells.alternatives.size() && cell < cells.masks.size());
    const std::vector<uint16_t>& alternatives = cells.alternatives[cell];

    // The cell as it is, then each alternative's rendering after it, all
    // rendered at once: a rendering depends on the cell and the mask alone.
    // Grown once a thread; a job waits on no other task while it uses them.
    static thread_local std::vector<uint16_t> masks;
    static thread_local std::vector<uint8_t> rendered;
    masks.clear();
    for (uint16_t mask : alternatives)
        if (mask != cells.masks[cell]) masks.push_back(mask);
    rendered.resize((masks.size() + 1) * size);
    const std::span<uint8_t> old_pixels(rendered.data(), size);
    for (size_t r = 0; r < ch; ++r)
        std::copy_n(picture.pixels.begin() + ptrdiff_t((y + r) * picture.width + x), cw,
                    old_pixels.begin() + ptrdiff_t(r * cw));
    if (!masks.empty())
        renderer.render_cells(column, row, masks,
                              std::span<uint8_t>(rendered.data() + size, masks.size() * size));

    // The best so far, kept by the thread across cells: a cell that finds a
    // change trades its buffers for those of `best`, so that once they have
    // grown no pricing allocates. Another mask that renders the same pixels
    // prices the same change, which is never strictly better than the
    // first: only new pixels are priced. The cell's own pixels price nothing.
    static thread_local CellChange best_change;
    const size_t best_m = best_rendering(state, x, y, cw, ch,
                                         std::span<const uint8_t>(rendered.data(), rendered.size()),
                                         masks.size(), best_change);
    if (best_m == masks.size()) return false;
    const uint8_t* pixels = rendered.data() + (best_m + 1) * size;
    best.cell = cell;
    best.mask = masks[best_m];
    best.pixels.assign(pixels, pixels + size);
    std::swap(best.change, best_change);
    return true;
}

size_t improve_pass(MetricState& state, Picture& picture, CellChoice& cells,
                    const CellRenderer& renderer, std::vector<uint8_t>* settled, ImproveBuffers* buffers) {
    const size_t cw = cells.cell_w, ch = cells.cell_h;
    assert(cw > 0 && ch > 0);
    assert(picture.width == state.width && picture.height == state.height);
    const size_t across = picture.width / cw, down = picture.height / ch;
    if (across == 0 || down == 0) return 0;
    assert(cells.masks.size() >= across * down && cells.alternatives.size() >= across * down);
    if (settled) settled->resize(across * down, 0);

    // Cells of one phase lie at least gx cells apart across and gy down, far
    // enough that no two widened rectangles overlap: each is priced against
    // a state the others of its phase do not change.
    const size_t gx = std::max<size_t>(1, (cw + 2 * state.reach_x + cw - 1) / cw);
    const size_t gy = std::max<size_t>(1, (ch + 2 * state.reach_y + ch - 1) / ch);

    size_t changed = 0;
    std::vector<size_t> phase;
    // One improvement a cell of the phase, kept from phase to phase with
    // its buffers, which the jobs trade for their threads' own.
    ImproveBuffers own;
    std::vector<CellImprovement>& results = buffers ? buffers->results : own.results;
    std::vector<uint8_t>& found = buffers ? buffers->found : own.found;
    for (size_t py = 0; py < gy; ++py) {
        for (size_t px = 0; px < gx; ++px) {
            phase.clear();
            for (size_t row = py; row < down; row += gy)
                for (size_t column = px; column < across; column += gx)
                    if (!settled || !(*settled)[row * across + column]) phase.push_back(row * across + column);
            if (phase.empty()) continue;
            if (results.size() < phase.size()) results.resize(phase.size());
            found.assign(phase.size(), 0);
            tbb::parallel_for(size_t(0), phase.size(), [&](size_t i) {
                // The cells of a phase lie far apart: the next one's part of
                // the state is fetched while this one is priced.
                if (i + 1 < phase.size()) {
                    const size_t next = phase[i + 1];
                    prefetch_change(state, (next % across) * cw, (next / across) * ch, cw, ch);
                }
                found[i] = improve_cells_job(state, picture, cells, renderer, phase[i], results[i]) ? 1 : 0;
            });
            if (settled)
                for (size_t i = 0; i < phase.size(); ++i) (*settled)[phase[i]] = !found[i];
            for (size_t i = 0; i < phase.size(); ++i) {
                if (!found[i]) continue;
                const CellImprovement& result = results[i];
                const size_t column = result.cell % across, row = result.cell / across;
                for (size_t r = 0; r < ch; ++r)
                    std::copy_n(result.pixels.begin() + ptrdiff_t(r * cw), cw,
                                picture.pixels.begin() +
                                    ptrdiff_t((row * ch + r) * picture.width + column * cw));
                cells.masks[result.cell] = result.mask;
                apply_cell_change(state, result.change);
                if (settled) unsettle_around(*settled, result.change, cw, ch, across, down, state);
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace zentaril
