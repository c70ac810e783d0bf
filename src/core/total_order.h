#pragma once
#include <bit>
#include <cstdint>

namespace zentaril {

// A float's place in the IEEE total order (-NaN, -inf, ..., -0, +0, ...,
// +inf, +NaN) as an unsigned key: negative values have every bit flipped,
// so that the more negative sorts lower, and the rest only the sign bit set,
// so that they sort above every negative one. Rankings that must hold for
// every value, NaN and signed zero included, compare these keys.
[[nodiscard]] constexpr uint32_t total_order_key(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// The float whose key `total_order_key` gives, bit for bit.
[[nodiscard]] constexpr float from_total_order_key(uint32_t key) {
    return std::bit_cast<float>(key & 0x80000000u ? key & 0x7FFFFFFFu : ~key);
}

}  // namespace zentaril
