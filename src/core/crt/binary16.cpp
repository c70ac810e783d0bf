#include "core/crt/binary16.h"

#include <bit>

namespace zentaril {

uint16_t float_to_binary16(float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    bits &= 0x7FFFFFFFu;
    constexpr uint32_t f32_infinity = 255u << 23;
    constexpr uint32_t f16_overflow = (127u + 16u) << 23;  // 65536: rounds to infinity
    constexpr uint32_t f16_min_normal = 113u << 23;        // 2^-14
    uint32_t half = 0;
    if (bits >= f16_overflow) {
        half = bits > f32_infinity ? 0x7E00u : 0x7C00u;
    } else if (bits < f16_min_normal) {
        // Adding 0.5 lines the subnormal's bits up at the bottom of the
        // mantissa; the addition itself rounds to nearest, ties to even.
        const float magic = std::bit_cast<float>(126u << 23);
        const float sum = std::bit_cast<float>(bits) + magic;
        half = std::bit_cast<uint32_t>(sum) - std::bit_cast<uint32_t>(magic);
    } else {
        // Rebias the exponent and round the 13 dropped bits to nearest, ties
        // to even; a carry out of the mantissa moves up the exponent, and
        // from 65520 on into infinity.
        const uint32_t odd = (bits >> 13) & 1u;
        bits += (uint32_t(15 - 127) << 23) + 0xFFFu + odd;
        half = bits >> 13;
    }
    return static_cast<uint16_t>(half | sign);
}

}  // namespace zentaril
