#pragma once
// The cube root of the metric's Lab conversion. Pricing one change takes
// three cube roots for every pixel of its rectangle, and the library's root
// is the largest single cost of the optimiser; these roots come from a first
// guess made of the exponent bits and two Halley steps in double precision
// (each triples the correct digits, from about 5 to well past the 24 a float
// holds), rounded to float.
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/convert/lanes/vectors.h"

namespace zentaril {

// The root of one positive float. Above the largest finite float the
// library's root answers.
[[nodiscard]] inline float metric_cube_root(float t) {
    if (!(t < std::numeric_limits<float>::max())) return std::cbrt(t);
    const double v = t;
    double x = std::bit_cast<double>(std::bit_cast<uint64_t>(v) / 3 + 0x2A9F7893782DA1CEull);
    for (int i = 0; i < 2; ++i) {
        const double x3 = x * x * x;
        x = x * (x3 + 2.0 * v) / (2.0 * x3 + v);
    }
    return static_cast<float>(x);
}

// Eight floats as eight doubles, the conversion every build has: each
// float converts to a double exactly, so any other way of converting them
// gives the same bits.
struct WidenLanes {
    [[gnu::always_inline]] static void widen(const float* in, double* out) {
        using lanes::F8u, lanes::D8u;
        *(D8u*)out = __builtin_convertvector(*(const F8u*)in, D8u);
    }
};

// The largest float `metric_cube_roots` takes: below it the float step's
// products stay finite.
inline constexpr float metric_cube_roots8_limit = 1e20f;

// The roots of `lanes` floats (a multiple of eight) above 0.008856 and below
// `metric_cube_roots8_limit`, each the bits of `metric_cube_root`. The first
// guess is made of the float's own exponent bits, and the first Halley step
// is taken in float: from about 5 correct digits to about 15, near the
// float's own 24, at half the cost of a step on eight doubles. The second
// step, in double precision, takes them far past 24 before the rounding to
// float; it is the same error as the one-value root's two steps, well below
// the float's last place: for every one of the floats in that range both
// give the same float (checked one by one), and the test checks it again.
// Lanes outside the range hold no meaningful value.
// It reads and writes through pointers: a function taking or returning
// eight lanes by value would change its calling convention with the build.
// `Widen` turns eight floats into eight doubles, each exactly (see
// `WidenLanes`); a build for one processor may pass its own instruction.
// Eight lanes or sixteen, each lane does the same operations, so it holds
// the same bits.
template <size_t lanes, class Widen = WidenLanes>
[[gnu::always_inline]] inline void metric_cube_roots(const float* in, float* out) {
    static_assert(lanes % 8 == 0);
    // The template's count of lanes hides the namespace's name here.
    using FN = typename zentaril::lanes::LaneTypes<lanes>::Fu;
    using WN = typename zentaril::lanes::LaneTypes<lanes>::U;
    using F8u = zentaril::lanes::F8u;
    using D8u = zentaril::lanes::D8u;
    const FN t = *(const FN*)in;
    WN bits;
    std::memcpy(&bits, &t, sizeof bits);
    bits = bits / 3u + 709958130u;
    FN x;
    std::memcpy(&x, &bits, sizeof x);
    const FN x3 = x * x * x;
    const FN x1 = x * (x3 + 2.0f * t) / (2.0f * x3 + t);
    float first[lanes];
    *(FN*)first = x1;
    F8u halves[lanes / 8];
    for (size_t h = 0; h < lanes; h += 8) {
        double wide[2][8];
        Widen::widen(in + h, wide[0]);
        Widen::widen(first + h, wide[1]);
        const D8u v = *(const D8u*)wide[0];
        const D8u y = *(const D8u*)wide[1];
        const D8u y3 = y * y * y;
        halves[h / 8] = __builtin_convertvector(y * (y3 + 2.0 * v) / (2.0 * y3 + v), F8u);
    }
    // Sixteen roots leave in one store: the caller reads them back as one
    // vector, and the processor cannot hand a load the data of two smaller
    // stores before they reach the cache, which stalls it.
    if constexpr (lanes == 16) {
        *(FN*)out = __builtin_shufflevector(halves[0], halves[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                            14, 15);
    } else {
        for (size_t h = 0; h < lanes; h += 8) *(F8u*)(out + h) = halves[h / 8];
    }
}

}  // namespace zentaril
