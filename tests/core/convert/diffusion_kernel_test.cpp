#include "core/convert/dither/diffusion_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace zentaril {
namespace {

struct Tap { int dx, dy, num; };

// The kernels as published, each as (dx, dy, numerator) over its divisor.
TEST(DiffusionTaps, MatchThePublishedKernels) {
    struct Case {
        const char* name;
        uint8_t method;
        int divisor;
        std::vector<Tap> taps;
    };
    const Case cases[] = {
        {"Floyd-Steinberg", 7, 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
        {"Atkinson", 8, 8, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}},
        {"Sierra Lite", 9, 4, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}},
        {"Jarvis-Judice-Ninke", 10, 48,
         {{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3},
          {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}}},
        {"Stucki", 11, 42,
         {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
          {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}}},
        {"Burkes", 12, 32,
         {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}},
        {"Sierra", 13, 32,
         {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},
          {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}}},
        {"Two-row Sierra", 14, 16,
         {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}},
        {"unknown id", 200, 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
        {"none", 0, 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto taps = diffusion_taps(c.method);
        ASSERT_EQ(taps.size(), c.taps.size());
        for (size_t i = 0; i < taps.size(); ++i) {
            EXPECT_EQ(taps[i].dx, c.taps[i].dx);
            EXPECT_EQ(taps[i].dy, c.taps[i].dy);
            EXPECT_EQ(taps[i].weight, float(c.taps[i].num) / float(c.divisor));
            EXPECT_TRUE(taps[i].dy > 0 || taps[i].dx > 0);  // forward only
        }
    }
}

TEST(DiffusionKernel, SquarePixelsTakeThePublishedTapsUncached) {
    for (uint8_t method = 7; method <= 14; ++method)
        for (size_t side : {size_t{1}, size_t{4}}) {
            const DiffusionKernel k = diffusion_kernel(method, side, side);
            EXPECT_EQ(k.taps.data(), diffusion_taps(method).data());
            EXPECT_EQ(k.jitter, 0.0f);
            EXPECT_FALSE(k.wide_pixels);
        }
}

// Error carried to a neighbour that lies farther away on screen counts less:
// double-wide pixels halve the weight across and shrink the diagonals.
TEST(DiffusionKernel, WeighsTapsByTheirDistanceOnScreen) {
    struct Case { size_t pw, ph; bool wide; std::vector<float> raw; };
    const float diag = std::sqrt(2.0f / 5.0f);
    const Case cases[] = {
        {2, 1, true, {7.0f / 16 * 0.5f, 3.0f / 16 * diag, 5.0f / 16, 1.0f / 16 * diag}},
        {1, 2, false, {7.0f / 16, 3.0f / 16 * diag, 5.0f / 16 * 0.5f, 1.0f / 16 * diag}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pw);
        const DiffusionKernel k = diffusion_kernel(7, c.pw, c.ph);
        EXPECT_EQ(k.wide_pixels, c.wide);
        EXPECT_EQ(k.jitter, 0.6f);
        float sum = 0.0f;
        for (float w : c.raw) sum += w;
        ASSERT_EQ(k.taps.size(), 4u);
        float total = 0.0f;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(k.taps[i].weight, c.raw[i] / sum, 1e-6f);
            total += k.taps[i].weight;
        }
        EXPECT_NEAR(total, 1.0f, 1e-6f);
    }
}

TEST(DiffusionKernel, KeepsEachKernelsTotal) {
    for (uint8_t method = 7; method <= 14; ++method) {
        SCOPED_TRACE(int(method));
        float published = 0.0f;
        for (const DiffusionTap& t : diffusion_taps(method)) published += t.weight;
        for (auto [pw, ph] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{4, 1}}) {
            float total = 0.0f;
            for (const DiffusionTap& t : diffusion_kernel(method, pw, ph).taps) total += t.weight;
            EXPECT_NEAR(total, published, 1e-6f);
        }
    }
    float atkinson = 0.0f;
    for (const DiffusionTap& t : diffusion_kernel(8, 2, 1).taps) atkinson += t.weight;
    EXPECT_NEAR(atkinson, 0.75f, 1e-6f);
}

// Threads asking for the same shape at once all get the one prepared list.
TEST(DiffusionKernel, PreparesEachShapeOnce) {
    std::vector<const DiffusionTap*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = diffusion_kernel(11, 3, 1).taps.data(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(diffusion_kernel(11, 3, 1).taps.data(), seen[0]);
    EXPECT_NE(diffusion_kernel(11, 1, 3).taps.data(), seen[0]);
}

}  // namespace
}  // namespace zentaril
