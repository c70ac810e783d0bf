#include "core/crt/signal_mean.h"

#include <bit>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/crt/binary16.h"

namespace zentaril {

float binary16_to_float(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1Fu) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    if (exponent == 0) {
        // Subnormal (or zero): the mantissa times 2^-24, exact in a float.
        const float magnitude = float(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

void mean_signal_into(SignalFrame& into, const SignalFrame& other) {
    if (into.samples.size() != other.samples.size() || into.lines != other.lines ||
        into.samples_per_line != other.samples_per_line || into.frames != other.frames)
        throw std::logic_error("the mean of two signals of other geometries");
    const size_t words = into.samples.size() / 2;
    uint8_t* a = into.samples.data();
    const uint8_t* b = other.samples.data();
    // Each word stands alone, so the pool may take them in any blocks.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, words, 4096), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i < range.end(); ++i) {
            const uint16_t ha = uint16_t(a[2 * i] | a[2 * i + 1] << 8);
            const uint16_t hb = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
            const uint16_t mean = float_to_binary16((binary16_to_float(ha) + binary16_to_float(hb)) * 0.5f);
            a[2 * i] = uint8_t(mean & 0xFF);
            a[2 * i + 1] = uint8_t(mean >> 8);
        }
    });
}

}  // namespace zentaril
