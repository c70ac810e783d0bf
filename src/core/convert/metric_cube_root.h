#pragma once
// The cube root of the metric's Lab conversion. Pricing one change takes
// three cube roots for every pixel of its rectangle, and the library's root
// is the largest single cost of the optimiser; these roots come from a first
// guess made of the exponent bits and two Halley steps in double precision
// (each triples the correct digits, from about 2 to well past the 24 a float
// holds), rounded to float.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// The roots of eight floats above 0.008856 and below the largest finite
// float, each the bits of `metric_cube_root`. The two Halley steps are
// taken as one fraction: with x1 = p / q after the first step, the second
// gives p (p^3 + 2 v q^3) / (q (2 p^3 + v q^3)), which needs one division
// where the steps one after the other need two, and the division is what a
// root costs. The fraction differs from the stepwise value only by double
// rounding, far below the float's last place: for every one of the
// 1,131,341,628 floats in that range both round to the same float (checked
// one by one), and the test checks it again over the values the metric
// meets. Lanes outside the range hold no meaningful value.
// It reads and writes through pointers: a function taking or returning
// eight lanes by value would change its calling convention with the build.
[[gnu::always_inline]] inline void metric_cube_roots8(const float* in, float* out) {
    typedef float F8 __attribute__((vector_size(32), aligned(4), may_alias));
    typedef double D8 __attribute__((vector_size(64)));
    typedef uint64_t U8 __attribute__((vector_size(64)));
    const D8 v = __builtin_convertvector(*(const F8*)in, D8);
    U8 bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    D8 x;
    std::memcpy(&x, &bits, sizeof x);
    const D8 x3 = x * x * x;
    const D8 p = x * (x3 + 2.0 * v), q = 2.0 * x3 + v;
    const D8 p3 = p * p * p, q3 = q * q * q;
    *(F8*)out = __builtin_convertvector(p * (p3 + 2.0 * v * q3) / (q * (2.0 * p3 + v * q3)), F8);
}

}  // namespace zentaril
