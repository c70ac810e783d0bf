#include "core/convert/metric/metric_cube_root.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "sanitized.h"

namespace zentaril {
namespace {

// The floats from `first` to `last`, `step` apart, rooted `lanes` at a
// time: how many roots differ from the one-value root's bits.
template <size_t lanes>
size_t lane_root_mismatches(uint32_t first, uint32_t last, uint32_t step) {
    float in[lanes], out[lanes];
    size_t filled = 0, mismatches = 0;
    auto flush = [&] {
        metric_cube_roots<lanes>(in, out);
        for (size_t k = 0; k < filled; ++k)
            if (std::bit_cast<uint32_t>(out[k]) != std::bit_cast<uint32_t>(metric_cube_root(in[k]))) {
                if (mismatches < 5) ADD_FAILURE() << "the root of " << in[k] << " differs";
                ++mismatches;
            }
        filled = 0;
    };
    for (uint64_t u = first; u <= last; u += step) {
        in[filled++] = std::bit_cast<float>(uint32_t(u));
        if (filled == lanes) flush();
    }
    for (size_t k = filled; k < lanes; ++k) in[k] = 1.0f;
    flush();
    return mismatches;
}

// The eight-lane roots give the one-value root's bits. Every float the
// metric's Lab conversion roots in practice (0.008856 to 4) is tried, one
// in 61 under the sanitizers, and a spread of floats from there up to the
// largest the eight-lane root takes. Sixteen lanes, each doing the
// eight-lane root's operations, give them too.
TEST(MetricCubeRoot, EightLanesGiveTheBitsOfOne) {
    const uint32_t low = std::bit_cast<uint32_t>(0.008856f) + 1;
    const uint32_t four = std::bit_cast<uint32_t>(4.0f);
    const uint32_t top = std::bit_cast<uint32_t>(metric_cube_roots8_limit) - 1;
    EXPECT_EQ(lane_root_mismatches<8>(low, four, testing::sanitized ? 61 : 1), 0u);
    EXPECT_EQ(lane_root_mismatches<8>(four, top, 4099), 0u);
    EXPECT_EQ(lane_root_mismatches<16>(low, four, testing::sanitized ? 613 : 7), 0u);
    EXPECT_EQ(lane_root_mismatches<16>(four, top, 4099), 0u);
}

// The one-value root is the cube root rounded to float, to within its last
// place, and leaves the largest floats to the library.
TEST(MetricCubeRoot, IsTheCubeRoot) {
    for (float t : {0.01f, 0.125f, 1.0f, 8.0f, 27.0f, 1000.0f, 3.0e38f})
        EXPECT_NEAR(metric_cube_root(t), std::cbrt(double(t)), 1e-6 * std::cbrt(double(t))) << t;
    const float big = std::numeric_limits<float>::max();
    EXPECT_EQ(metric_cube_root(big), std::cbrt(big));
    EXPECT_EQ(metric_cube_root(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace zentaril
