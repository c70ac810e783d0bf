#pragma once
// The inner loops of the metric's Gaussian blur, shared by the whole
// picture's filter and the one that works round sprites' windows alone.
#include <algorithm>
#include <cstddef>

namespace zentaril {

// The pass across of a blur for n outputs: out[i] = (the sum from +0 of
// taps[j] x in[i + j], j = 0 .. count - 1 in order) x norms[i]: the bits
// of clearing `out`, adding taps[j] x in[i + j] to each output a tap at a
// time in tap order, then scaling by the norms; `in` holds n + count - 1
// values.
void tap_sums_across(float* out, const float* in, const float* taps, size_t count, const float* norms, size_t n);

// The pass down of a blur for n outputs: out[i] = the sum from +0 of
// (norm x taps[j]) x rows[j x stride + i], j = 0 .. count - 1 in order: the
// bits of clearing `out`, then adding each tap's line times the factor
// norm x taps[j] a tap at a time in tap order.
void tap_sums_down(float* out, const float* rows, size_t stride, const float* taps, size_t count, float norm,
                   size_t n);

// Taps [first, end) of a pass down of `count` taps (the centre tap
// count / 2) at line y of `height`: those whose lines lie inside the
// picture, in order. A line inside the picture always has its centre tap.
struct TapsInside {
    size_t first = 0, end = 0;
};
[[nodiscard]] inline TapsInside taps_inside(size_t y, size_t height, size_t count) {
    const size_t r = count / 2;
    return {y < r ? r - y : 0, std::min(count, height + r - y)};
}

}  // namespace zentaril
