#pragma once
#include <cstddef>

#include "core/convert/colour/resample.h"

namespace zentaril {

// The decode of sRGB values on the scale 0-255 into linear light for a run
// of values at once, as a resample's row of a shrunk or turned source needs
// it, and the encode back, as the shrink's row needs it: nearly every value
// there is a different fraction, each a power function.
//
// On processors with AVX-512 and with the C library whose power function
// it was checked against value by value, the powers of values from 0 to 255
// are worked out eight lanes at once, in doubles as that function works, in
// its own operations (the same table entries, fused multiply-adds and
// roundings as its build for processors with FMA, which that library runs
// on such a processor), so every lane holds the bits std::pow gives.
// A row of whole bytes takes its table entries, as the one-value form
// does. Anywhere else, and for every value outside 0 to 255 or outside the
// function's common path, each value goes through `memo` as before.

// Whether decode_srgb255_row takes the eight-lane form here.
[[nodiscard]] bool srgb_decode_has_lanes();

// out[i] = srgb255_to_linear(in[i]) for i < n, bit for bit.
void decode_srgb255_row(const float* in, size_t n, float* out, SrgbDecodeMemo& memo);

// The same in the one-value form whatever the processor, for the tests
// that compare the two.
void decode_srgb255_row_plain(const float* in, size_t n, float* out, SrgbDecodeMemo& memo);

// out[i] = linear_to_srgb255(in[i]) for i < n, bit for bit, by the same
// eight-lane power where decode_srgb255_row has it; `out` may be `in`.
void encode_linear_row(const float* in, size_t n, float* out, SrgbEncodeMemo& memo);
void encode_linear_row_plain(const float* in, size_t n, float* out, SrgbEncodeMemo& memo);

// std::pow(base, exponent) for each base in the power function's common
// path (a positive, normal, finite float) by the eight-lane form: for the
// tests that compare it with std::pow over every base the decode and the
// encode give it. Only where srgb_decode_has_lanes().
void pow_lanes(const float* base, size_t n, float exponent, float* out);

}  // namespace zentaril
