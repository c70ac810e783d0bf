#include "core/convert/colour/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/lanes/huge_pages.h"
#include "core/convert/lanes/lanes.h"

namespace zentaril {

namespace {

// A size from a float, saturating at both ends.
size_t to_size(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(v);
}

// `storage` with room for n floats, keeping its memory where it has the room.
// What it held is left in place: every caller writes each float.
std::vector<float> room(std::vector<float> storage, size_t n) {
    if (storage.capacity() < n) storage = large_buffer<float>(n);
    storage.resize(n);
    return storage;
}

RgbImage mirrored(const RgbImage& image, bool flip_h, bool flip_v, std::vector<float> storage) {
    const size_t w = image.width, h = image.height;
    RgbImage out{room(std::move(storage), image.pixels.size()), w, h};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y) {
            const float* src = image.pixels.data() + (flip_v ? h - 1 - y : y) * w * 3;
            float* dst = out.pixels.data() + y * w * 3;
            if (!flip_h) {
                std::copy(src, src + w * 3, dst);
                continue;
            }
            for (size_t x = 0; x < w; ++x)
                std::copy(src + 3 * (w - 1 - x), src + 3 * (w - x), dst + 3 * x);
        }
    });
    return out;
}

// Turns by k quarter turns clockwise; pixels move, nothing is resampled.
RgbImage quarter_turns(const RgbImage& in, int k, std::vector<float> storage) {
    const size_t w = in.width, h = in.height;
    const bool swap = k % 2 == 1;
    const size_t ow = swap ? h : w, oh = swap ? w : h;
    RgbImage out{room(std::move(storage), in.pixels.size()), ow, oh};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, oh), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y) {
            float* dst = out.pixels.data() + y * ow * 3;
            for (size_t x = 0; x < ow; ++x) {
                size_t sx = x, sy = y;
                if (k == 1) sx = y, sy = h - 1 - x;
                else if (k == 2) sx = w - 1 - x, sy = h - 1 - y;
                else sx = w - 1 - y, sy = x;
                const float* src = in.pixels.data() + (sy * w + sx) * 3;
                std::copy(src, src + 3, dst + 3 * x);
            }
        }
    });
    return out;
}

}  // namespace

namespace {

// Output pixel x of turn_kept_row, its three channels side by side.
[[gnu::always_inline]] inline void turn_kept_pixel(const float* pixels, size_t w, const TurnRowPlan& plan,
                                                   const Rgb& fill, size_t x, float* dst) {
    using lanes::F4;
    TurnTaps t;
    if (!plan.taps(x, t)) {
        std::copy(fill.begin(), fill.end(), dst);
        return;
    }
    // A tap's three floats and the next pixel's first, whose lane is
    // summed and dropped; the picture's last pixel has no next one and
    // is read alone.
    const bool reaches_end = t.cols[3] == plan.last_x && t.rows[3] == plan.last_y;
    float wx[4], wy[4];
    turn_weights(t.fx, wx);
    turn_weights(t.fy, wy);
    F4 sum = lanes::splat(0.0f);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const float* row = pixels + size_t(t.rows[j]) * w * 3;
        F4 part = lanes::splat(0.0f);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const float* p = row + size_t(t.cols[i]) * 3;
            const F4 v = reaches_end ? F4{p[0], p[1], p[2], 0.0f} : lanes::load(p);
            part += lanes::splat(wx[i]) * v;
        }
        sum += lanes::splat(wy[j]) * part;
    }
    dst[0] = std::clamp(sum[0], 0.0f, 255.0f);
    dst[1] = std::clamp(sum[1], 0.0f, 255.0f);
    dst[2] = std::clamp(sum[2], 0.0f, 255.0f);
}

void turn_kept_row_plain(const float* pixels, size_t w, const TurnRowPlan& plan, const Rgb& fill,
                         size_t x0, size_t x1, float* dst) {
    for (size_t x = x0; x < x1; ++x, dst += 3) turn_kept_pixel(pixels, w, plan, fill, x, dst);
}

#if defined(ZENTARIL_WIDE_CLONES)
using lanes::F8, lanes::M8, lanes::D8;

// The two polynomials of turn_detail::cubic on eight lanes, for distances
// known to fall in their own span. A tap's distance from a fraction f in
// [0, 1] is f + 1 or 2 - f (from 1 to 2), or f or 1 - f (from 0 to 1); at
// a span's shared end, 1, and at 2, where cubic gives zero, both
// polynomials give +0 as cubic does, so each tap's polynomial gives its
// weight's bits without the other one and the choice between them.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline F8 cubic_near8(F8 d) {
    return (1.5f * d - 2.5f) * d * d + 1.0f;
}
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline F8 cubic_far8(F8 d) {
    return ((-0.5f * d + 2.5f) * d - 4.0f) * d + 2.0f;
}

// turn_weights on eight lanes: each tap's weight by the polynomial of its
// distance's span.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void turn_weights8(F8 f, F8* w) {
    w[0] = cubic_far8(f + 1.0f), w[1] = cubic_near8(f), w[2] = cubic_near8(1.0f - f), w[3] = cubic_far8(2.0f - f);
}

using lanes::F16;

// Lanes [4q, 4q + 4) of v, each spread over four lanes.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline F16 spread_low(F8 v) {
    return __builtin_shufflevector(v, v, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
}
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline F16 spread_high(F8 v) {
    return __builtin_shufflevector(v, v, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
}

// The sums of four output pixels whose weights are spread over each
// pixel's quarter of the register (wx, wy) and whose top-left taps start at
// `at`: a quarter is turn_kept_pixel's four lanes, with its operations in
// its order, and its three channels go to dst one pixel after another.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void turn_four(
    const float* pixels, int32_t stride, const int32_t* at, const F16* wx, const F16* wy, float* dst) {
    F16 sum = F16{} + 0.0f;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        F16 part = F16{} + 0.0f;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const float* tap = pixels + ptrdiff_t(j) * stride + 3 * i;
            __m512 v = _mm512_maskz_broadcast_f32x4(0xFFFF, _mm_loadu_ps(tap + at[0]));
            v = _mm512_insertf32x4(v, _mm_loadu_ps(tap + at[1]), 1);
            v = _mm512_insertf32x4(v, _mm_loadu_ps(tap + at[2]), 2);
            v = _mm512_insertf32x4(v, _mm_loadu_ps(tap + at[3]), 3);
            part += wx[i] * (F16)v;
        }
        sum += wy[j] * part;
    }
    // std::clamp(v, 0, 255): the low end where v is below it, else the high
    // end where v is above that, else v (a NaN stays).
    const F16 lo = F16{} + 0.0f, hi = F16{} + 255.0f;
    sum = sum < lo ? lo : (hi < sum ? hi : sum);
    // Each pixel's fourth lane is dropped, and nothing past the fourth
    // pixel's channels is written.
    const __m512i packed = _mm512_set_epi32(15, 15, 15, 15, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2, 1, 0);
    _mm512_mask_storeu_ps(dst, 0x0FFF, _mm512_maskz_permutexvar_ps(0xFFFF, packed, (__m512)sum));
}

// The same row on eight output pixels at a time, for processors with
// AVX-512 only. The taps and weights are worked out one lane a pixel in
// turn_kept_pixel's operations, then the sums four pixels at a time, each
// pixel's channels side by side in a quarter of the register as
// turn_kept_pixel has them. A run of eight with any pixel near the
// picture's edge or outside it (whose taps are clamped, which takes the
// fill or which reads the picture's last pixel) is turned a pixel at a
// time. Offsets into the picture are 32-bit, which the caller makes sure
// of.
__attribute__((target("arch=x86-64-v4")))
void turn_kept_row_wide(const float* pixels, size_t w, const TurnRowPlan& plan, const Rgb& fill,
                        size_t x0, size_t x1, float* dst) {
    const D8 lane_of = {0, 1, 2, 3, 4, 5, 6, 7};
    const double half_w = plan.OW / 2.0;
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d most_x = _mm512_set1_pd(double(plan.last_x - 2));
    const __m512d most_y = _mm512_set1_pd(double(plan.last_y - 2));
    const int32_t stride = int32_t(w * 3);
    size_t x = x0;
    for (; x + 8 <= x1; x += 8, dst += 24) {
        const D8 dx = ((D8{} + double(x)) + lane_of + 0.5) - half_w;
        const D8 sx = ((plan.W / 2.0 + plan.c * dx) + plan.s * plan.dy) - 0.5;
        const D8 sy = ((plan.H / 2.0 + plan.c * plan.dy) - plan.s * dx) - 0.5;
        constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
        const __m512d fix = _mm512_mask_roundscale_pd((__m512d)sx, 0xFF, (__m512d)sx, down);
        const __m512d fiy = _mm512_mask_roundscale_pd((__m512d)sy, 0xFF, (__m512d)sy, down);
        const __mmask8 interior =
            _mm512_cmp_pd_mask(fix, one, _CMP_GE_OQ) & _mm512_cmp_pd_mask(fix, most_x, _CMP_LE_OQ) &
            _mm512_cmp_pd_mask(fiy, one, _CMP_GE_OQ) & _mm512_cmp_pd_mask(fiy, most_y, _CMP_LE_OQ);
        const __mmask8 at_end =
            _mm512_cmp_pd_mask(fix, most_x, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(fiy, most_y, _CMP_EQ_OQ);
        if ((interior & ~at_end & 0xFF) != 0xFF) {
            turn_kept_row_plain(pixels, w, plan, fill, x, x + 8, dst);
            continue;
        }
        const F8 fx = __builtin_convertvector(sx - (D8)fix, F8);
        const F8 fy = __builtin_convertvector(sy - (D8)fiy, F8);
        F8 wx[4], wy[4];
        turn_weights8(fx, wx);
        turn_weights8(fy, wy);
        const M8 ix = __builtin_convertvector((D8)fix, M8), iy = __builtin_convertvector((D8)fiy, M8);
        const M8 first = (iy - 1) * stride + (ix - 1) * 3;
        int32_t at[8];
        std::memcpy(at, &first, sizeof at);
        const F16 wx_low[4] = {spread_low(wx[0]), spread_low(wx[1]), spread_low(wx[2]), spread_low(wx[3])};
        const F16 wy_low[4] = {spread_low(wy[0]), spread_low(wy[1]), spread_low(wy[2]), spread_low(wy[3])};
        turn_four(pixels, stride, at, wx_low, wy_low, dst);
        const F16 wx_high[4] = {spread_high(wx[0]), spread_high(wx[1]), spread_high(wx[2]), spread_high(wx[3])};
        const F16 wy_high[4] = {spread_high(wy[0]), spread_high(wy[1]), spread_high(wy[2]), spread_high(wy[3])};
        turn_four(pixels, stride, at + 4, wx_high, wy_high, dst + 12);
    }
    turn_kept_row_plain(pixels, w, plan, fill, x, x1, dst);
}

// turn_weights8 over a run of fractions, for turn_weights_lanes.
__attribute__((target("arch=x86-64-v4")))
void turn_weights_wide(const float* f, size_t n, float* w) {
    for (size_t i = 0; i < n; i += 8) {
        F8 v = F8{} + 0.0f;
        std::memcpy(&v, f + i, std::min<size_t>(8, n - i) * sizeof(float));
        F8 lanes_out[4];
        turn_weights8(v, lanes_out);
        for (size_t k = 0; k < 8 && i + k < n; ++k)
            for (int t = 0; t < 4; ++t) w[4 * (i + k) + size_t(t)] = lanes_out[t][k];
    }
}
#endif

}  // namespace

void turn_weights_lanes(const float* f, size_t n, float* w) {
#if defined(ZENTARIL_WIDE_CLONES)
    if (lanes::sixteen_lanes()) turn_weights_wide(f, n, w);
#else
    (void)f, (void)n, (void)w;
#endif
}

void turn_kept_row(const float* pixels, size_t w, size_t h, const Turn& turn, const Rgb& fill,
                   size_t y, size_t x0, size_t x1, float* dst) {
    const TurnRowPlan plan(w, h, turn, y);
#if defined(ZENTARIL_WIDE_CLONES)
    if (lanes::sixteen_lanes() && w * h * 3 <= size_t(std::numeric_limits<int32_t>::max())) {
        turn_kept_row_wide(pixels, w, plan, fill, x0, x1, dst);
        return;
    }
#endif
    turn_kept_row_plain(pixels, w, plan, fill, x0, x1, dst);
}

double normalized_angle(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a < 0.0) a += 360.0;
    return a;
}

Turn plan_turn(size_t w, size_t h, double degrees) {
    const double a = normalized_angle(degrees);
    Turn turn;
    turn.out_w = w;
    turn.out_h = h;
    if (a == 0.0) return turn;
    if (std::abs(a - 90.0) < 1e-9 || std::abs(a - 180.0) < 1e-9 || std::abs(a - 270.0) < 1e-9) {
        turn.quarters = int(std::lround(a / 90.0));
        if (turn.quarters % 2 == 1) std::swap(turn.out_w, turn.out_h);
        return turn;
    }
    // The general path needs at least one source pixel to sample.
    if (w == 0 || h == 0) return turn;
    const double t = a * std::numbers::pi / 180.0;
    turn.general = true;
    turn.sine = std::sin(t);
    turn.cosine = std::cos(t);
    const double dw = double(w), dh = double(h);
    turn.out_w = to_size(std::ceil(std::abs(turn.cosine) * dw + std::abs(turn.sine) * dh));
    turn.out_h = to_size(std::ceil(std::abs(turn.sine) * dw + std::abs(turn.cosine) * dh));
    return turn;
}

RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h, bool flip_v,
                      const Rgb& fill) {
    return rotate_image(image, degrees, flip_h, flip_v, fill, {});
}

RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h, bool flip_v,
                      const Rgb& fill, std::vector<float> storage) {
    const Turn turn = plan_turn(image.width, image.height, degrees);
    if (!turn.general && turn.quarters == 0)
        return flip_h || flip_v ? mirrored(image, flip_h, flip_v, std::move(storage)) : image;
    // Without mirrors the turn reads the picture itself rather than a copy.
    RgbImage flipped_copy;
    if (flip_h || flip_v) flipped_copy = mirrored(image, flip_h, flip_v, {});
    const RgbImage& flipped = flip_h || flip_v ? flipped_copy : image;
    if (!turn.general) return quarter_turns(flipped, turn.quarters, std::move(storage));
    // Every output pixel is written by its row's task, the fill included.
    RgbImage out{room(std::move(storage), turn.out_w * turn.out_h * 3), turn.out_w, turn.out_h};
    const size_t w = flipped.width;
    const float* const pixels = flipped.pixels.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, turn.out_h), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y)
            turn_kept_row(pixels, w, flipped.height, turn, fill, y, 0, turn.out_w, out.row(y));
    });
    return out;
}

SharedImage rotate_source(const SharedImage& source, const FrameSettings& frame,
                          const Rgb& fill) {
    if (normalized_angle(frame.rotate) == 0.0 && !frame.flip_h && !frame.flip_v) return source;
    return std::make_shared<const RgbImage>(
        rotate_image(*source, frame.rotate, frame.flip_h, frame.flip_v, fill));
}

}  // namespace zentaril
