#pragma once
// Four floats side by side, for the loops that work out one value a colour
// pair or a pixel. Each lane runs exactly the operations its scalar loop
// would, in the same order (the build contracts nothing into fused
// multiply-adds), so a lane holds the same bits as the scalar result; the
// type only spares the compiler from guessing whether a loop may be
// vectorised.
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "core/convert/lanes/vectors.h"

// A hot function built twice, for processors with AVX2 and for the rest,
// the one to run chosen once when the program starts. clang makes a
// function one of several builds only where no call precedes the
// declaration that names them, so a source defines such a function before
// its first call.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZENTARIL_WIDE_CLONES 1
#endif
#endif
#if defined(ZENTARIL_WIDE_CLONES)
#define ZENTARIL_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define ZENTARIL_WIDE
#endif
// The same, with a third build for processors with AVX-512, for the loops
// of eight doubles: there one register holds them where AVX2 needs two, and
// the larger register file keeps the loop's values out of memory. Each
// build does the same operations lane by lane, so all give the same bits.
#if defined(ZENTARIL_WIDE_CLONES)
#define ZENTARIL_WIDEST __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ZENTARIL_WIDEST
#endif

namespace zentaril::lanes {

// Whether the processor runs the builds for AVX-512 (x86-64-v4), for the
// kernels with a form on sixteen lanes chosen when the program starts.
[[nodiscard]] inline bool sixteen_lanes() {
#if defined(ZENTARIL_WIDE_CLONES)
    static const bool yes = __builtin_cpu_supports("x86-64-v4");
    return yes;
#else
    return false;
#endif
}

// The most terms `surely_reaches` vouches for.
constexpr size_t surely_reaches_terms = 512;

[[nodiscard]] inline F4 splat(float v) { return F4{v, v, v, v}; }

[[nodiscard]] inline F4 load(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

// Lane by lane `mask ? yes : no`, for masks made by comparisons (all bits
// set or none).
[[nodiscard]] inline F4 select(M4 mask, F4 yes, F4 no) {
    M4 y, n;
    std::memcpy(&y, &yes, sizeof y);
    std::memcpy(&n, &no, sizeof n);
    const M4 r = (mask & y) | (~mask & n);
    F4 out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

// std::min(a, b) lane by lane: b where b < a, else a. The processor's
// minimum of (x, y) is x where x < y, else y: with x = b it is exactly
// that, ties, signed zeros and NaNs included.
[[nodiscard]] inline F4 min(F4 a, F4 b) {
#if defined(__SSE__)
    return __builtin_ia32_minps(b, a);
#else
    return select(b < a, b, a);
#endif
}

// std::max(a, b) lane by lane: b where a < b, else a; the processor's
// maximum of (b, a) is b where b > a, else a.
[[nodiscard]] inline F4 max(F4 a, F4 b) {
#if defined(__SSE__)
    return __builtin_ia32_maxps(b, a);
#else
    return select(a < b, b, a);
#endif
}

// The square roots of four floats: the processor's square root is the
// correctly rounded one, as std::sqrt's.
[[gnu::always_inline]] inline F4 sqrt(F4 v) {
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(v);
#else
    return F4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// The square roots of the eight floats at `in`, into `out`. It takes
// addresses and is always inlined, so that it is built into each build of
// the loop that calls it.
[[gnu::always_inline]] inline void sqrt8(const float* in, float* out) {
    for (size_t h = 0; h < 8; h += 4) store(out + h, sqrt(load(in + h)));
}

// A 4 x 4 turn-over of four float runs: afterwards v[k] holds lane k of
// each run, in the runs' order.
[[gnu::always_inline]] inline void transpose4(F4 (&v)[4]) {
    const F4 u0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5), u1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const F4 u2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7), u3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(u0, u1, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(u0, u1, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(u2, u3, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(u2, u3, 2, 3, 6, 7);
}

// The smaller where a NaN gives way to the other operand: b where b < a or
// a is not a number, else a.
[[nodiscard]] inline F4 min_skipping_nan(F4 a, F4 b) { return select((b < a) | (a != a), b, a); }

// Eight floats side by side (`F8`) are for loops built a second time for
// processors with 256-bit vectors (see `ZENTARIL_WIDE`). Such a loop uses
// only the vector operators, with loads and stores through `F8u`: a helper
// function taking or returning eight lanes would be built without AVX and
// could not be called from the AVX build of the loop. Lane by lane the
// operations are those of the four-wide forms, so the width never reaches
// the bits.

// Eight runs of eight floats turned over in place: afterwards v[c][l] holds
// what v[l][c] held. Pure moves, so every bit is kept. It takes a
// reference, not lanes, and is always inlined, so that it is built into
// each build of the loop that calls it (see above).
[[gnu::always_inline]] inline void transpose8(F8 (&v)[8]) {
    // Pairs of rows interleaved, then pairs of pairs, then the halves.
    const F8 t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t1 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t2 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t4 = __builtin_shufflevector(v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t5 = __builtin_shufflevector(v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t6 = __builtin_shufflevector(v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t7 = __builtin_shufflevector(v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    v[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    v[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    v[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    v[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    v[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    v[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    v[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    v[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Eight runs of eight floats, rows[l][q .. q + 7] for l from 0 to 7, written
// out turned over: out[c * stride + l] = rows[l][q + c]. Pure moves, so every
// bit is kept. It takes addresses, not lanes, and is always inlined, so that
// it is built into each build of the loop that calls it (see above).
[[gnu::always_inline]] inline void store_transposed(const float* const* rows, size_t q, float* out,
                                                    size_t stride) {
    F8 v[8];
#pragma GCC unroll 8
    for (size_t l = 0; l < 8; ++l) v[l] = *(const F8u*)(rows[l] + q);
    transpose8(v);
#pragma GCC unroll 8
    for (size_t c = 0; c < 8; ++c) *(F8u*)(out + c * stride) = v[c];
}


// Of eight lanes' costs, none of them NaN, and the places where each lane
// met its own, the least cost and, of equal costs, the first place, left in
// lane 0 of both: the lanes are folded in halves, the lower cost or, on
// equal costs, the lower place kept. It takes references, not lanes, and is
// always inlined, so that it is built into each build of the loop that
// calls it (see above).
[[gnu::always_inline]] inline void fold_first_least(F8& cost, M8& at) {
    F8 c = __builtin_shufflevector(cost, cost, 4, 5, 6, 7, 0, 1, 2, 3);
    M8 i = __builtin_shufflevector(at, at, 4, 5, 6, 7, 0, 1, 2, 3);
    M8 take = (c < cost) | ((c == cost) & (i < at));
    cost = take ? c : cost;
    at = take ? i : at;
    c = __builtin_shufflevector(cost, cost, 2, 3, 0, 1, 6, 7, 4, 5);
    i = __builtin_shufflevector(at, at, 2, 3, 0, 1, 6, 7, 4, 5);
    take = (c < cost) | ((c == cost) & (i < at));
    cost = take ? c : cost;
    at = take ? i : at;
    c = __builtin_shufflevector(cost, cost, 1, 0, 3, 2, 5, 4, 7, 6);
    i = __builtin_shufflevector(at, at, 1, 0, 3, 2, 5, 4, 7, 6);
    take = (c < cost) | ((c == cost) & (i < at));
    cost = take ? c : cost;
    at = take ? i : at;
}

// The lanes of sixteen colours, in two runs of eight (colours 0-7, 8-15),
// that a colour mask sets.
[[gnu::always_inline]] inline void mask_lanes(uint16_t mask, M8& lo, M8& hi) {
    const M8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    lo = ((M8{} + int32_t(mask)) >> lane & 1) != 0;
    hi = ((M8{} + int32_t(mask >> 8)) >> lane & 1) != 0;
}

// Of sixteen colours' costs in two runs of eight (`costs_lo`, `costs_hi`),
// those of the colours the lanes `take_lo` and `take_hi` set that are
// numbers: the least and, of equal costs, the first colour, left in lane 0
// of `cost` and `at` (infinity at colour 0 when there is none).
[[gnu::always_inline]] inline void first_least_of_sixteen(const F8& costs_lo, const F8& costs_hi, const M8& take_lo,
                                                          const M8& take_hi, F8& cost, M8& at) {
    const M8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const F8 none = F8{} + __builtin_inff();
    const F8 lo = (take_lo & (costs_lo == costs_lo)) ? costs_lo : none;
    const F8 hi = (take_hi & (costs_hi == costs_hi)) ? costs_hi : none;
    const M8 later = hi < lo;
    cost = later ? hi : lo;
    at = later ? lane + 8 : lane;
    fold_first_least(cost, at);
}

// The sum of the four lanes.
[[nodiscard]] inline float total(F4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Whether an in-order sum of at most 512 non-negative floats whose
// lane-wise sum came to `lane_sum` is sure to reach `threshold`: with no
// negative term, either way of summing lies within a factor (1 +- 2^-24)^511
// of the exact sum, well inside the margin of 1e-4 taken here. A lane sum that is not finite proves nothing. A
// search uses this to skip the exact ordered sum of a candidate that cannot
// win; a candidate that might is summed in order as before.
[[nodiscard]] inline bool surely_reaches(float lane_sum, float threshold) {
    return lane_sum < __builtin_inff() && lane_sum * 0.9999f >= threshold;
}

// The in-order sum of v[0 .. n) as the searches take it: nothing once a
// partial sum reaches `threshold` (the candidate cannot be kept), else the
// sum, which is then below the threshold or not a number.
[[nodiscard]] inline bool in_order_sum_below(const float* v, size_t n, float threshold, float& sum) {
    sum = 0.0f;
    for (size_t p = 0; p < n; ++p) {
        sum += v[p];
        if (sum >= threshold) return false;
    }
    return sum < threshold;
}

}  // namespace zentaril::lanes
