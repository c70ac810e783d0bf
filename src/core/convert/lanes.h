#pragma once
// Four floats side by side, for the loops that work out one value a colour
// pair or a pixel. Each lane runs exactly the operations its scalar loop
// would, in the same order (the build contracts nothing into fused
// multiply-adds), so a lane holds the same bits as the scalar result; the
// type only spares the compiler from guessing whether a loop may be
// vectorised.
#include <cstdint>
#include <cstring>

namespace zentaril::lanes {

using F4 = float __attribute__((vector_size(16)));
using M4 = int32_t __attribute__((vector_size(16)));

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

// std::min(a, b) lane by lane: b where b < a, else a.
[[nodiscard]] inline F4 min(F4 a, F4 b) { return select(b < a, b, a); }

// std::max(a, b) lane by lane: b where a < b, else a.
[[nodiscard]] inline F4 max(F4 a, F4 b) { return select(a < b, b, a); }

// The smaller where a NaN gives way to the other operand: b where b < a or
// a is not a number, else a.
[[nodiscard]] inline F4 min_skipping_nan(F4 a, F4 b) { return select((b < a) | (a != a), b, a); }

}  // namespace zentaril::lanes
