#pragma once
// The Lab curve on eight lanes, and squared Lab distances four colours at a
// time.
// Each function reads and writes through pointers and is always inlined,
// so that each build of the loop that calls it has its own (see
// `ZENTARIL_WIDE`). Lane by lane each does the one-value function's
// operations in its order; a lane outside the range the curve's lanes
// handle takes the one-value function, so every lane holds the one-value
// function's bits.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/convert/colour/colour.h"
#include "core/convert/lanes/lanes.h"

namespace zentaril::lanes {

// The squared distances from `t` to the sixteen colours whose l, a and b
// lie in the planes `l`, `a` and `b`, into `out16`, four colours at a time,
// each lane by `lab_distance`'s operations in its order.
[[gnu::always_inline]] inline void lab_distances16(const Lab& t, const float* l, const float* a, const float* b,
                                                   float* out16) {
    const F4 tl = splat(t.l), ta = splat(t.a), tb = splat(t.b);
    for (size_t c = 0; c < 16; c += 4) {
        const F4 dl = tl - load(l + c), da = ta - load(a + c), db = tb - load(b + c);
        store(out16 + c, dl * dl + da * da + db * db);
    }
}

// `cube_root` of eight floats.
[[gnu::always_inline]] inline void cube_root8(const float* in, float* out) {
    using namespace colour_detail;
    const F8 t = *(const F8u*)in;
    const M8 bits = *(const M8u*)in;
    const M8 in_range = (t >= 0x1p-7f) & (t < 0x1p6f);
    const M8 e = ((bits >> 23) & 0xFF) - 126;
    M8 mbits = (bits & 0x007FFFFF) | 0x3F000000;
    F8 m;
    std::memcpy(&m, &mbits, sizeof m);
    const D8 md = __builtin_convertvector(m, D8);
    const F8 u = __builtin_convertvector(
        0.492659620528969547 + (0.697570460207922770 - 0.191502161678719066 * md) * md, F8);
    const F8 u3 = u * u * u;
    const D8 du = __builtin_convertvector(u, D8), du3 = __builtin_convertvector(u3, D8);
    // e / 3 and e % 3 toward zero, for e from -6 to 6 (the range's).
    const M8 q = -(e >= 3) - (e >= 6) + (e <= -3) + (e <= -6);
    // The octave's root for e % 3, chosen lane by lane on the two halves
    // of its bits (the processor selects 32-bit lanes, not 64-bit ones)
    // and put together, low half first.
    const M8 r = e - 3 * q;
    int32_t halves[2][5];
    for (size_t k = 0; k < 5; ++k) {
        const auto bits64 = std::bit_cast<uint64_t>(octave_roots[k]);
        halves[0][k] = int32_t(uint32_t(bits64));
        halves[1][k] = int32_t(uint32_t(bits64 >> 32));
    }
    M8 octave_words[2];
    for (size_t h = 0; h < 2; ++h) {
        const int32_t* v = halves[h];
        octave_words[h] = r == -2   ? M8{} + v[0]
                   : r == -1 ? M8{} + v[1]
                   : r == 1  ? M8{} + v[3]
                   : r == 2  ? M8{} + v[4]
                             : M8{} + v[2];
    }
    const M8 low = octave_words[0], high = octave_words[1];
    const M8 first = __builtin_shufflevector(low, high, 0, 8, 1, 9, 2, 10, 3, 11);
    const M8 second = __builtin_shufflevector(low, high, 4, 12, 5, 13, 6, 14, 7, 15);
    D8 octave;
    std::memcpy(&octave, &first, sizeof first);
    std::memcpy(reinterpret_cast<char*>(&octave) + sizeof first, &second, sizeof second);
    const F8 root = __builtin_convertvector(du * (du3 + 2.0 * md) / (2.0 * du3 + md) * octave, F8);
    const F8 unit = F8{} + 1.0f;
    const F8 scale = q == -2   ? unit * 0.25f
                     : q == -1 ? unit * 0.5f
                     : q == 1  ? unit * 2.0f
                     : q == 2  ? unit * 4.0f
                               : unit;
    F8 result = root * scale;
    uint64_t words[4];
    std::memcpy(words, &in_range, sizeof words);
    if ((words[0] & words[1] & words[2] & words[3]) != ~uint64_t(0))
        for (int k = 0; k < 8; ++k)
            if (!in_range[k]) result[k] = std::cbrt(t[k]);
    *(F8u*)out = result;
}

// `lab_f` of eight floats. Lanes on the straight part root 1 instead, so
// that none of them needs the library's root.
[[gnu::always_inline]] inline void lab_f8(const float* in, float* out) {
    const F8 t = *(const F8u*)in;
    float roots[8];
    *(F8u*)roots = t > 0.008856f ? t : F8{} + 1.0f;
    cube_root8(roots, roots);
    const F8 line = 7.787f * t + colour_detail::lab_offset;
    *(F8u*)out = t > 0.008856f ? *(const F8u*)roots : line;
}

}  // namespace zentaril::lanes
