#include "core/convert/metric/blur_loops.h"

#include "core/convert/lanes/lanes.h"

namespace zentaril {

namespace {

// Both passes: out[i] = the sum from +0 of factor(j) x in[j x step + i] over
// the taps j in order, times norms[i] when there are norms. 32 outputs'
// sums are held in four registers of eight while the taps are taken, so
// that each sum waits on one add a tap and is stored once; then eight at a
// time, then one at a time. Each lane does the scalar sum's operations in
// its order. Always inlined, so that it is built into each build of the
// loops that call it (see `lanes.h`).
template <typename Factor>
[[gnu::always_inline]] inline void tap_sums(float* out, const float* in, size_t step, size_t count,
                                            const Factor& factor, const float* norms, size_t n) {
    using lanes::F8, lanes::F8u;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        F8 s0 = F8{}, s1 = F8{}, s2 = F8{}, s3 = F8{};
        for (size_t j = 0; j < count; ++j) {
            const float t = factor(j);
            const F8 k = {t, t, t, t, t, t, t, t};
            const float* at = in + j * step + i;
            s0 = s0 + k * *(const F8u*)at;
            s1 = s1 + k * *(const F8u*)(at + 8);
            s2 = s2 + k * *(const F8u*)(at + 16);
            s3 = s3 + k * *(const F8u*)(at + 24);
        }
        if (norms) {
            s0 = s0 * *(const F8u*)(norms + i);
            s1 = s1 * *(const F8u*)(norms + i + 8);
            s2 = s2 * *(const F8u*)(norms + i + 16);
            s3 = s3 * *(const F8u*)(norms + i + 24);
        }
        *(F8u*)(out + i) = s0;
        *(F8u*)(out + i + 8) = s1;
        *(F8u*)(out + i + 16) = s2;
        *(F8u*)(out + i + 24) = s3;
    }
    for (; i + 8 <= n; i += 8) {
        F8 s = F8{};
        for (size_t j = 0; j < count; ++j) {
            const float t = factor(j);
            s = s + F8{t, t, t, t, t, t, t, t} * *(const F8u*)(in + j * step + i);
        }
        *(F8u*)(out + i) = norms ? s * *(const F8u*)(norms + i) : s;
    }
    for (; i < n; ++i) {
        float s = 0.0f;
        for (size_t j = 0; j < count; ++j) s += factor(j) * in[j * step + i];
        out[i] = norms ? s * norms[i] : s;
    }
}

}  // namespace

ZENTARIL_WIDE
void tap_sums_across(float* out, const float* in, const float* taps, size_t count, const float* norms, size_t n) {
    tap_sums(out, in, 1, count, [taps](size_t j) { return taps[j]; }, norms, n);
}

ZENTARIL_WIDE
void tap_sums_down(float* out, const float* rows, size_t stride, const float* taps, size_t count, float norm,
                   size_t n) {
    tap_sums(out, rows, stride, count, [taps, norm](size_t j) { return norm * taps[j]; }, nullptr, n);
}

}  // namespace zentaril
