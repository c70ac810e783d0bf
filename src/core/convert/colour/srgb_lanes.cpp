#include "core/convert/colour/srgb_lanes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>

#include <gnu/libc-version.h>
#include <immintrin.h>

#include "core/convert/colour/colour.h"
#include "core/convert/lanes/lanes.h"

namespace zentaril {

namespace {

#if defined(ZENTARIL_WIDE_CLONES)
using lanes::F8, lanes::U8, lanes::M8, lanes::D8, lanes::Q8;

// The C library's power function for floats works in doubles: the base's
// logarithm from one of sixteen intervals (the reciprocal of its centre and
// that centre's logarithm) and a polynomial, then two to the product's
// power from one of 32 table entries and a polynomial. These are its
// numbers, as that library holds them.
alignas(64) constexpr double log2_invc[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010b0p+0, 0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8ea0p+0, 0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1.0000000000000p+0, 0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aa0p-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1};
alignas(64) constexpr double log2_logc[16] = {
    -0x1.efec65b963019p-2, -0x1.b0b6832d4fca4p-2, -0x1.7418b0a1fb77bp-2, -0x1.39de91a6dcf7bp-2,
    -0x1.01d9bf3f2b631p-2, -0x1.97c1d1b3b7af0p-3, -0x1.2f9e393af3c9fp-3, -0x1.960cbbf788d5cp-4,
    -0x1.a6f9db6475fcep-5, 0.0, 0x1.338ca9f24f53dp-4, 0x1.476a9543891bap-3,
    0x1.e840b4ac4e4d2p-3, 0x1.40645f0c6651cp-2, 0x1.88e9c2c1b9ff8p-2, 0x1.ce0a44eb17bccp-2};
constexpr double log2_poly[5] = {0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                                 -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp+0};
alignas(64) constexpr uint64_t exp2_table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
constexpr double exp2_shift = 0x1.8p+47;
constexpr double exp2_poly[3] = {0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1};

template <typename To, typename From>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline To bits_as(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// std::pow(base, exponent) on eight lanes, in the operations of the library's
// build for processors with FMA: each fused multiply-add there is one here
// and every other step is the same IEEE operation. `common[g]` has run
// g's lanes that the library takes through this common path; the others
// hold nothing of use. `N` runs of eight go side by side, each step of the
// formula for all of them before the next step: a run's steps wait on one
// another, each run's on its own only, so the runs' long chains overlap.
template <int N>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void pow_runs(
    const F8* base, float exponent, F8* out, __mmask8* common) {
#define ZENTARIL_EACH_RUN _Pragma("GCC unroll 4") for (int g = 0; g < N; ++g)
    U8 normal[N], i[N];
    M8 k[N];
    D8 z[N];
    ZENTARIL_EACH_RUN {
        const U8 ix = bits_as<U8>(base[g]);
        // A positive, normal, finite base.
        normal[g] = (U8)((ix - 0x800000u) <= 0x7effffffu);
        const U8 tmp = ix - 0x3f330000u;
        i[g] = (tmp >> 19) & 15u;
        const U8 top = tmp & 0xff800000u;
        const F8 zf = bits_as<F8>(ix - top);
        k[g] = bits_as<M8>(top) >> 23;
        z[g] = __builtin_convertvector(zf, D8);
    }
    __m512d r[N], y0[N];
    ZENTARIL_EACH_RUN {
        const __m512i at = (__m512i)__builtin_convertvector(i[g], Q8);
        const __m512d invc = _mm512_permutex2var_pd(_mm512_load_pd(log2_invc), at, _mm512_load_pd(log2_invc + 8));
        const __m512d logc = _mm512_permutex2var_pd(_mm512_load_pd(log2_logc), at, _mm512_load_pd(log2_logc + 8));
        r[g] = _mm512_fmadd_pd((__m512d)z[g], invc, _mm512_set1_pd(-1.0));
        y0[g] = (__m512d)(__builtin_convertvector(k[g], D8) + (D8)logc);
    }
    __m512d ylogx[N];
    ZENTARIL_EACH_RUN {
        const __m512d p0 = _mm512_fmadd_pd(r[g], _mm512_set1_pd(log2_poly[0]), _mm512_set1_pd(log2_poly[1]));
        const __m512d p1 = _mm512_fmadd_pd(r[g], _mm512_set1_pd(log2_poly[2]), _mm512_set1_pd(log2_poly[3]));
        const __m512d r2 = _mm512_mul_pd(r[g], r[g]);
        __m512d q = _mm512_fmadd_pd(r[g], _mm512_set1_pd(log2_poly[4]), y0[g]);
        const __m512d r4 = _mm512_mul_pd(r2, r2);
        q = _mm512_fmadd_pd(r2, p1, q);
        const __m512d logx = _mm512_fmadd_pd(p0, r4, q);
        ylogx[g] = _mm512_mul_pd(_mm512_set1_pd(double(exponent)), logx);
    }
    ZENTARIL_EACH_RUN {
        // Neither overflowing nor underflowing: |ylogx| below 126.
        const Q8 yb = bits_as<Q8>(ylogx[g]);
        const Q8 in_range = (Q8)(((yb >> 47) & 0xffffu) <= 0x80beu);
        const __m512d shift = _mm512_set1_pd(exp2_shift);
        const __m512d kd0 = _mm512_add_pd(ylogx[g], shift);
        const Q8 ki = bits_as<Q8>(kd0);
        const __m512d kd = _mm512_sub_pd(kd0, shift);
        const __m512d rr = _mm512_sub_pd(ylogx[g], kd);
        const __m512i slot = (__m512i)(ki & 31u);
        const __m512i low = _mm512_permutex2var_epi64(_mm512_load_si512(exp2_table), slot,
                                                     _mm512_load_si512(exp2_table + 8));
        const __m512i high = _mm512_permutex2var_epi64(_mm512_load_si512(exp2_table + 16), slot,
                                                      _mm512_load_si512(exp2_table + 24));
        const Q8 t = (Q8)_mm512_mask_blend_epi64(_mm512_test_epi64_mask(slot, _mm512_set1_epi64(16)), low, high) +
                     (ki << 47);
        const __m512d zz = _mm512_fmadd_pd(rr, _mm512_set1_pd(exp2_poly[0]), _mm512_set1_pd(exp2_poly[1]));
        const __m512d rr2 = _mm512_mul_pd(rr, rr);
        __m512d yy = _mm512_fmadd_pd(rr, _mm512_set1_pd(exp2_poly[2]), _mm512_set1_pd(1.0));
        yy = _mm512_fmadd_pd(zz, rr2, yy);
        yy = _mm512_mul_pd(yy, (__m512d)t);
        out[g] = __builtin_convertvector((D8)yy, F8);
        const __mmask8 normal_mask = _mm256_test_epi32_mask((__m256i)normal[g], (__m256i)normal[g]);
        const __mmask8 range_mask = _mm512_test_epi64_mask((__m512i)in_range, (__m512i)in_range);
        common[g] = normal_mask & range_mask;
    }
#undef ZENTARIL_EACH_RUN
}

// srgb255_to_linear of in[0 .. 8 N) into out, each step the same float
// operation as srgb_unit_to_linear(v / 255), run g of eight values in
// in[8 g ..]; done[g] is false, with nothing written for the run, where
// one of its lanes is outside what the lanes take.
template <int N>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void decode_runs(
    const float* in, float* out, bool* done) {
    F8 v[N], c[N], base[N], power[N];
    __mmask8 common[N];
#pragma GCC unroll 4
    for (int g = 0; g < N; ++g) {
        std::memcpy(&v[g], in + 8 * g, sizeof v[g]);
        c[g] = v[g] / 255.0f;
        base[g] = (c[g] + 0.055f) / 1.055f;
    }
    pow_runs<N>(base, 2.4f, power, common);
#pragma GCC unroll 4
    for (int g = 0; g < N; ++g) {
        const U8 low = (U8)(c[g] <= 0.04045f);
        // Only values from 0 to 255 (what a shrunk or turned source holds),
        // whose bases the lanes were checked for one by one.
        const U8 held = (U8)((v[g] >= 0.0f) & (v[g] <= 255.0f));
        const __mmask8 low_mask = _mm256_test_epi32_mask((__m256i)low, (__m256i)low);
        const __mmask8 held_mask = _mm256_test_epi32_mask((__m256i)held, (__m256i)held);
        done[g] = ((low_mask | common[g]) & held_mask) == 0xFF;
        if (!done[g]) continue;
        // A whole byte's entry in the table is this same formula of the same
        // float, but for a zero: -0 finds the entry of 0, which is +0.
        // The straight part's division only where a lane takes it.
        const F8 zero = F8{} + 0.0f;
        const F8 curve = low_mask == 0 ? power[g] : (low ? c[g] / 12.92f : power[g]);
        const F8 linear = v[g] == zero ? zero : curve;
        std::memcpy(out + 8 * g, &linear, sizeof linear);
    }
}

// linear_to_srgb255 of in[0 .. 8 N) into out, each step the same float
// operation: into 0-1 (a NaN stays, and fails), the straight part or the
// power. Runs and done[g] as decode_runs has them.
template <int N>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void encode_runs(
    const float* in, float* out, bool* done) {
    F8 v[N], power[N];
    __mmask8 common[N];
    const F8 zero = F8{} + 0.0f, one = F8{} + 1.0f;
#pragma GCC unroll 4
    for (int g = 0; g < N; ++g) {
        std::memcpy(&v[g], in + 8 * g, sizeof v[g]);
        v[g] = v[g] < zero ? zero : v[g];
        v[g] = v[g] > one ? one : v[g];
    }
    pow_runs<N>(v, 0.41666666f, power, common);
#pragma GCC unroll 4
    for (int g = 0; g < N; ++g) {
        const U8 low = (U8)(v[g] <= 0.0031308f);
        const __mmask8 low_mask = _mm256_test_epi32_mask((__m256i)low, (__m256i)low);
        done[g] = ((low_mask | common[g]) & 0xFF) == 0xFF;
        if (!done[g]) continue;
        const F8 e = low ? 12.92f * v[g] : 1.055f * power[g] - 0.055f;
        const F8 encoded = e * 255.0f;
        std::memcpy(out + 8 * g, &encoded, sizeof encoded);
    }
}

// Sixteen values a step, two runs of eight side by side (`two`), then
// eight (`one_run`), then one at a time; a run the lanes do not take goes
// through `one` (the memo) value by value. The runs are decode_runs or
// encode_runs.
template <typename Two, typename OneRun, typename One>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void row_wide(
    const float* in, size_t n, float* out, Two two, OneRun one_run, One one) {
    size_t i = 0;
    bool done[2];
    for (; i + 16 <= n; i += 16) {
        two(in + i, out + i, done);
        for (size_t g = 0; g < 2; ++g)
            if (!done[g])
                for (size_t k = i + 8 * g; k < i + 8 * g + 8; ++k) out[k] = one(in[k]);
    }
    for (; i + 8 <= n; i += 8) {
        one_run(in + i, out + i, done);
        if (!done[0])
            for (size_t k = i; k < i + 8; ++k) out[k] = one(in[k]);
    }
    for (; i < n; ++i) out[i] = one(in[i]);
}

// Whether in[0 .. n) are all whole numbers from 0 to 255, eight at a time,
// stopping at the first that is not: a row of fractions stops at once.
__attribute__((target("arch=x86-64-v4"))) bool all_whole_bytes(const float* in, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(in + i);
        const __mmask8 bytes =
            _mm256_cmp_ps_mask(_mm256_roundscale_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), v, _CMP_EQ_OQ) &
            _mm256_cmp_ps_mask(v, _mm256_set1_ps(0.0f), _CMP_GE_OQ) &
            _mm256_cmp_ps_mask(v, _mm256_set1_ps(255.0f), _CMP_LE_OQ);
        if (bytes != 0xFF) return false;
    }
    for (; i < n; ++i)
        if (!(in[i] >= 0.0f && in[i] <= 255.0f && in[i] == std::trunc(in[i]))) return false;
    return true;
}

__attribute__((target("arch=x86-64-v4")))
void decode_row_wide(const float* in, size_t n, float* out, SrgbDecodeMemo& memo) {
    const auto& table = srgb_to_linear_table();
    // A row of whole bytes (as a picture at its own size holds) takes the
    // table's entries, as srgb255_to_linear does, and no power; -0 finds
    // the entry of 0 there as well.
    if (all_whole_bytes(in, n)) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(out + i, _mm256_i32gather_ps(table.data(), _mm256_cvttps_epi32(_mm256_loadu_ps(in + i)), 4));
        for (; i < n; ++i) out[i] = table[static_cast<size_t>(in[i])];
        return;
    }
    row_wide(in, n, out, decode_runs<2>, decode_runs<1>, [&](float v) { return memo(v, table); });
}

__attribute__((target("arch=x86-64-v4")))
void encode_row_wide(const float* in, size_t n, float* out, SrgbEncodeMemo& memo) {
    row_wide(in, n, out, encode_runs<2>, encode_runs<1>, [&](float v) { return memo(v); });
}

__attribute__((target("arch=x86-64-v4")))
void pow_row_wide(const float* base, size_t n, float exponent, float* out) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        F8 b[2], p[2];
        __mmask8 common[2];
        std::memcpy(b, base + i, sizeof b);
        pow_runs<2>(b, exponent, p, common);
        std::memcpy(out + i, p, sizeof p);
    }
    for (; i + 8 <= n; i += 8) {
        F8 b, p;
        __mmask8 common;
        std::memcpy(&b, base + i, sizeof b);
        pow_runs<1>(&b, exponent, &p, &common);
        std::memcpy(out + i, &p, sizeof p);
    }
    if (i < n) {
        float b[8] = {1, 1, 1, 1, 1, 1, 1, 1}, p[8];
        std::memcpy(b, base + i, (n - i) * sizeof(float));
        pow_row_wide(b, 8, exponent, p);
        std::memcpy(out + i, p, (n - i) * sizeof(float));
    }
}
#endif

// The C library whose power function the lanes were checked against for
// every base the decode gives it.
constexpr std::string_view checked_library = "2.36";

#if defined(ZENTARIL_WIDE_CLONES)
// The lanes copy the operations of the library's build for processors with
// FMA. The version alone does not say that this process runs that build (a
// tunable can hide FMA from the library, and a distribution can patch it),
// so a spread of the bases the decode and the encode hand the power, about
// eight thousand of each, is checked against std::pow once, before the
// lanes are first taken; one that differs leaves every value to the
// library. It costs well under a millisecond.
bool lanes_agree_with_library() {
    constexpr uint32_t stride = 8191;
    float bases[1024], lanes_out[1024];
    for (const auto& [exponent, first, last] : {std::tuple{2.4f, 0.09f, 1.01f}, std::tuple{0.41666666f, 0.0031f, 1.01f}}) {
        const uint32_t end = std::bit_cast<uint32_t>(last);
        for (uint32_t at = std::bit_cast<uint32_t>(first); at <= end;) {
            size_t n = 0;
            for (; n < std::size(bases) && at <= end; ++n, at += stride) bases[n] = std::bit_cast<float>(at);
            pow_row_wide(bases, n, exponent, lanes_out);
            for (size_t i = 0; i < n; ++i)
                if (std::bit_cast<uint32_t>(lanes_out[i]) != std::bit_cast<uint32_t>(std::pow(bases[i], exponent)))
                    return false;
        }
    }
    return true;
}
#endif

}  // namespace

bool srgb_decode_has_lanes() {
#if defined(ZENTARIL_WIDE_CLONES)
    static const bool yes = lanes::sixteen_lanes() && gnu_get_libc_version() == checked_library &&
                            lanes_agree_with_library();
    return yes;
#else
    return false;
#endif
}

void decode_srgb255_row_plain(const float* in, size_t n, float* out, SrgbDecodeMemo& memo) {
    const auto& table = srgb_to_linear_table();
    for (size_t i = 0; i < n; ++i) out[i] = memo(in[i], table);
}

void decode_srgb255_row(const float* in, size_t n, float* out, SrgbDecodeMemo& memo) {
#if defined(ZENTARIL_WIDE_CLONES)
    if (srgb_decode_has_lanes()) {
        decode_row_wide(in, n, out, memo);
        return;
    }
#endif
    decode_srgb255_row_plain(in, n, out, memo);
}

void encode_linear_row_plain(const float* in, size_t n, float* out, SrgbEncodeMemo& memo) {
    for (size_t i = 0; i < n; ++i) out[i] = memo(in[i]);
}

void encode_linear_row(const float* in, size_t n, float* out, SrgbEncodeMemo& memo) {
#if defined(ZENTARIL_WIDE_CLONES)
    if (srgb_decode_has_lanes()) {
        encode_row_wide(in, n, out, memo);
        return;
    }
#endif
    encode_linear_row_plain(in, n, out, memo);
}

void pow_lanes(const float* base, size_t n, float exponent, float* out) {
#if defined(ZENTARIL_WIDE_CLONES)
    if (srgb_decode_has_lanes()) pow_row_wide(base, n, exponent, out);
#else
    (void)base, (void)n, (void)exponent, (void)out;
#endif
}

}  // namespace zentaril
