#include "core/convert/blur_loops.h"

#include "core/convert/lanes.h"

namespace zentaril {

// Both passes hold 32 outputs' sums in four registers of eight while the
// taps are taken in order, so that each sum waits on one add a tap and is
// stored once; then eight at a time, then one at a time. Each lane does the
// scalar sum's operations in its order.
ZENTARIL_WIDE
void tap_sums_across(float* out, const float* in, const float* taps, size_t count, const float* norms, size_t n) {
    using lanes::F8, lanes::F8u;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        F8 s0 = F8{}, s1 = F8{}, s2 = F8{}, s3 = F8{};
        for (size_t j = 0; j < count; ++j) {
            const float t = taps[j];
            const F8 k = {t, t, t, t, t, t, t, t};
            const float* at = in + i + j;
            s0 = s0 + k * *(const F8u*)at;
            s1 = s1 + k * *(const F8u*)(at + 8);
            s2 = s2 + k * *(const F8u*)(at + 16);
            s3 = s3 + k * *(const F8u*)(at + 24);
        }
        *(F8u*)(out + i) = s0 * *(const F8u*)(norms + i);
        *(F8u*)(out + i + 8) = s1 * *(const F8u*)(norms + i + 8);
        *(F8u*)(out + i + 16) = s2 * *(const F8u*)(norms + i + 16);
        *(F8u*)(out + i + 24) = s3 * *(const F8u*)(norms + i + 24);
    }
    for (; i + 8 <= n; i += 8) {
        F8 s = F8{};
        for (size_t j = 0; j < count; ++j) {
            const float t = taps[j];
            s = s + F8{t, t, t, t, t, t, t, t} * *(const F8u*)(in + i + j);
        }
        *(F8u*)(out + i) = s * *(const F8u*)(norms + i);
    }
    for (; i < n; ++i) {
        float s = 0.0f;
        for (size_t j = 0; j < count; ++j) s += taps[j] * in[i + j];
        out[i] = s * norms[i];
    }
}

ZENTARIL_WIDE
void tap_sums_down(float* out, const float* rows, size_t stride, const float* taps, size_t count, float norm,
                   size_t n) {
    using lanes::F8, lanes::F8u;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        F8 s0 = F8{}, s1 = F8{}, s2 = F8{}, s3 = F8{};
        for (size_t j = 0; j < count; ++j) {
            const float t = norm * taps[j];
            const F8 k = {t, t, t, t, t, t, t, t};
            const float* at = rows + j * stride + i;
            s0 = s0 + k * *(const F8u*)at;
            s1 = s1 + k * *(const F8u*)(at + 8);
            s2 = s2 + k * *(const F8u*)(at + 16);
            s3 = s3 + k * *(const F8u*)(at + 24);
        }
        *(F8u*)(out + i) = s0;
        *(F8u*)(out + i + 8) = s1;
        *(F8u*)(out + i + 16) = s2;
        *(F8u*)(out + i + 24) = s3;
    }
    for (; i + 8 <= n; i += 8) {
        F8 s = F8{};
        for (size_t j = 0; j < count; ++j) {
            const float t = norm * taps[j];
            s = s + F8{t, t, t, t, t, t, t, t} * *(const F8u*)(rows + j * stride + i);
        }
        *(F8u*)(out + i) = s;
    }
    for (; i < n; ++i) {
        float s = 0.0f;
        for (size_t j = 0; j < count; ++j) s += (norm * taps[j]) * rows[j * stride + i];
        out[i] = s;
    }
}

}  // namespace zentaril
