#pragma once
#include <cstdint>

namespace zentaril {

// A 32-bit float as IEEE 754 binary16: rounded to nearest, ties to even;
// too large a magnitude becomes infinity of its sign, a NaN a quiet NaN, and
// small magnitudes subnormals or signed zero. Nothing is clamped.
[[nodiscard]] uint16_t float_to_binary16(float value);

}  // namespace zentaril
