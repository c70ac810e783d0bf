#include "core/crt/signal_mean.h"

#include <gtest/gtest.h>

#include "core/crt/binary16.h"

namespace zentaril {
namespace {

TEST(SignalMean, EveryBinary16ValueReadsBackAsItself) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const uint16_t half = uint16_t(h);
        const bool nan = (half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0;
        if (nan) continue;
        ASSERT_EQ(float_to_binary16(binary16_to_float(half)), half) << std::hex << h;
    }
    EXPECT_EQ(binary16_to_float(0x3C00), 1.0f);
    EXPECT_EQ(binary16_to_float(0xC000), -2.0f);
    EXPECT_EQ(binary16_to_float(0x0001), 0x1p-24f);
}

TEST(SignalMean, EachSampleBecomesTheMeanOfTheTwo) {
    SignalFrame a, b;
    a.lines = b.lines = 1;
    a.samples_per_line = b.samples_per_line = 1;
    a.frames = b.frames = 1;
    const auto put = [](SignalFrame& f, float r, float g, float bl) {
        for (float v : {r, g, bl}) {
            const uint16_t h = float_to_binary16(v);
            f.samples.push_back(uint8_t(h & 0xFF));
            f.samples.push_back(uint8_t(h >> 8));
        }
    };
    put(a, 0.0f, 1.0f, 0.25f);
    put(b, 1.0f, 0.0f, 0.75f);
    mean_signal_into(a, b);
    const auto at = [&](size_t i) { return binary16_to_float(uint16_t(a.samples[2 * i] | a.samples[2 * i + 1] << 8)); };
    EXPECT_EQ(at(0), 0.5f);
    EXPECT_EQ(at(1), 0.5f);
    EXPECT_EQ(at(2), 0.5f);
    SignalFrame other = b;
    other.lines = 2;
    EXPECT_THROW(mean_signal_into(a, other), std::logic_error);
}

}  // namespace
}  // namespace zentaril
