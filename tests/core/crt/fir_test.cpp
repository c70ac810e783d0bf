#include "core/crt/fir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

#include "crt_peer.h"

namespace zentaril {
namespace {

constexpr double pal_rate = 35.46895;
constexpr double ntsc_rate = 28.63636;

double gain(const std::vector<double>& h, double f, double rate) {
    std::complex<double> sum = 0.0;
    for (size_t k = 0; k < h.size(); ++k)
        sum += h[k] * std::polar(1.0, -2.0 * std::numbers::pi * f * double(k) / rate);
    return std::abs(sum);
}

// The full taps of a shared design, centre in the middle.
std::vector<double> full_taps(const SymmetricFir& fir) {
    const size_t half = fir.side.size();
    std::vector<double> h(2 * half + 1);
    h[half] = fir.centre;
    for (size_t i = 0; i < half; ++i) h[half + 1 + i] = h[half - 1 - i] = fir.side[i];
    return h;
}

TEST(DesignLowpass, FallsByThreeDecibelsAtTheCutOff) {
    const std::vector<double> h = design_lowpass(1.3, pal_rate, 161);
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-12);
    EXPECT_NEAR(gain(h, 1.3, pal_rate), 0.70711, 1e-8);
    EXPECT_NEAR(gain(h, 0.0, pal_rate), 1.0, 1e-12);
    for (size_t k = 0; k < h.size(); ++k) ASSERT_NEAR(h[k], h[h.size() - 1 - k], 1e-15);
    // Far above the cut-off the window keeps the stop band down.
    EXPECT_LT(gain(h, 4.0, pal_rate), 1e-3);
}

// Near the Nyquist frequency the search starts at 0.98 x Nyquist, not at
// three times the cut-off; the design still reaches -3 dB there.
TEST(DesignLowpass, SearchesBelowNyquistForHighCutOffs) {
    const double f = 0.98 * (pal_rate / 2) / 3 + 0.5;
    const std::vector<double> h = design_lowpass(f, pal_rate, 121);
    EXPECT_NEAR(gain(h, f, pal_rate), 0.70711, 1e-6);
}

// An independent numpy design (the same window, sinc and bisection, written
// with numpy's own sinc and a complex exponential) gives the same taps.
TEST(DesignLowpass, MatchesTheNumpyDesign) {
    if (!testing::have_numpy()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
    struct Case {
        double f, rate;
        size_t taps;
    };
    const Case cases[] = {{1.3, pal_rate, 161}, {1.1, pal_rate, 161}, {0.6, ntsc_rate, 161},
                          {0.5, ntsc_rate, 161}, {1.3, ntsc_rate, 121}, {1.0, ntsc_rate, 121}};
    nlohmann::json designs = nlohmann::json::array();
    for (const Case& c : cases) designs.push_back({c.f, c.rate, c.taps});
    const nlohmann::json bands = {{4.43361875, 1.3, pal_rate, 121}, {3.579545, 1.0, ntsc_rate, 121}};
    const nlohmann::json answer =
        testing::run_signal_model({{"mode", "fir"}, {"designs", designs}, {"bands", bands}});
    ASSERT_TRUE(answer.is_object()) << "the numpy model did not answer";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::vector<double> ours = design_lowpass(cases[i].f, cases[i].rate, cases[i].taps);
        const auto theirs = answer["taps"][i].get<std::vector<double>>();
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t k = 0; k < ours.size(); ++k) ASSERT_NEAR(ours[k], theirs[k], 1e-12) << k;

        const SharedFir shared = design_symmetric_fir(false, cases[i].f, 0.0, cases[i].rate,
                                                      cases[i].taps);
        const std::vector<double> narrowed = full_taps(*shared);
        for (size_t k = 0; k < ours.size(); ++k) ASSERT_NEAR(narrowed[k], theirs[k], 1e-7) << k;
    }
    for (size_t i = 0; i < bands.size(); ++i) {
        const SharedFir band = design_symmetric_fir(true, bands[i][0], bands[i][1], bands[i][2], 121);
        const std::vector<double> ours = full_taps(*band);
        const auto theirs = answer["bands"][i].get<std::vector<double>>();
        for (size_t k = 0; k < ours.size(); ++k) ASSERT_NEAR(ours[k], theirs[k], 1e-7) << k;
        // A band-pass passes the subcarrier and stops the DC.
        EXPECT_NEAR(gain(ours, bands[i][0], bands[i][2]), 1.0, 0.01);
        EXPECT_LT(gain(ours, 0.0, bands[i][2]), 0.01);
    }
}

TEST(DesignSymmetricFir, CachesByTheExactArguments) {
    const SharedFir first = design_symmetric_fir(false, 0.77, 0.0, pal_rate, 121);
    const SharedFir again = design_symmetric_fir(false, 0.77, 0.0, pal_rate, 121);
    EXPECT_EQ(first.get(), again.get());
    const SharedFir next_bit =
        design_symmetric_fir(true, 0.77, std::nextafter(0.5, 1.0), pal_rate, 121);
    const SharedFir plain = design_symmetric_fir(true, 0.77, 0.5, pal_rate, 121);
    EXPECT_NE(next_bit.get(), plain.get());
    EXPECT_EQ(first->side.size(), 60u);
    EXPECT_THROW((void)design_symmetric_fir(false, 0.9, 0.0, pal_rate, 120), std::logic_error);
}

// The cache stays bounded: 33 designs fill it and the next one starts over.
TEST(DesignSymmetricFir, EmptiesAFullCacheBeforeAddingMore) {
    for (int i = 0; i < 40 && fir_cache_size() < 33; ++i)
        (void)design_symmetric_fir(false, 0.2 + 0.01 * i, 0.0, 17.0, 21);
    ASSERT_EQ(fir_cache_size(), 33u);
    (void)design_symmetric_fir(false, 0.123, 0.0, 17.0, 21);
    EXPECT_EQ(fir_cache_size(), 1u);
}

TEST(ApplyFir, ReplicatesTheLineEnds) {
    const SharedFir fir = design_symmetric_fir(false, 1.1, 0.0, pal_rate, 161);
    double sum = fir->centre;
    for (float tap : fir->side) sum += 2.0 * tap;
    std::vector<float> scratch;

    const std::vector<float> constant(300, 0.75f);
    std::vector<float> out(300);
    apply_fir(*fir, constant, out, scratch);
    for (float v : out) ASSERT_NEAR(v, 0.75 * sum, 1e-5);

    const std::vector<float> one{2.0f};
    std::vector<float> single(1);
    apply_fir(*fir, one, single, scratch);
    EXPECT_NEAR(single[0], 2.0 * sum, 1e-5);

    // A step matches a direct convolution of the extended line.
    std::vector<float> step(200, 0.0f);
    for (size_t i = 100; i < step.size(); ++i) step[i] = 1.0f;
    std::vector<float> filtered(200);
    apply_fir(*fir, step, filtered, scratch);
    const std::vector<double> h = full_taps(*fir);
    const auto half = int64_t(fir->side.size());
    for (int64_t i = 0; i < 200; ++i) {
        double want = 0.0;
        for (int64_t k = -half; k <= half; ++k)
            want += h[size_t(k + half)] * step[size_t(std::clamp<int64_t>(i + k, 0, 199))];
        ASSERT_NEAR(filtered[size_t(i)], want, 1e-5) << i;
    }
}

// The filter as its definition reads: the centre tap across the extended
// line, then one tap pair after the other across the whole line.
std::vector<float> sweep_by_tap(const SymmetricFir& fir, const std::vector<float>& x) {
    const size_t n = x.size();
    const size_t half = fir.side.size();
    std::vector<float> ext(half, x.front());
    ext.insert(ext.end(), x.begin(), x.end());
    ext.insert(ext.end(), half, x.back());
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) y[i] = fir.centre * ext[half + i];
    for (size_t k = 1; k <= half; ++k) {
        if (fir.side[k - 1] == 0.0f) continue;
        for (size_t i = 0; i < n; ++i)
            y[i] += fir.side[k - 1] * (ext[half + i - k] + ext[half + i + k]);
    }
    return y;
}

// Outputs are worked out eight at a time; every one must still be the same
// bits as the tap-by-tap sweep, the last few of a line included.
TEST(ApplyFir, GivesTheSameBitsAsTheTapByTapSweep) {
    const SharedFir band = design_symmetric_fir(true, 4.43361875, 1.3, pal_rate, 121);
    const SharedFir low = design_symmetric_fir(false, 0.6, 0.0, ntsc_rate, 161);
    uint32_t state = 99;
    std::vector<float> scratch;
    for (size_t n : {1u, 7u, 8u, 9u, 17u, 1505u, 1845u}) {
        std::vector<float> x(n);
        for (float& v : x) {
            state = state * 1664525u + 1013904223u;
            v = float(state >> 8) / float(1u << 24) - 0.3f;
        }
        for (const SharedFir& fir : {band, low}) {
            std::vector<float> y(n);
            apply_fir(*fir, x, y, scratch);
            ASSERT_EQ(y, sweep_by_tap(*fir, x)) << n;
        }
    }
}

}  // namespace
}  // namespace zentaril
