#include "core/convert/dither/threshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace zentaril {
namespace {

// The rank of each cell of a matrix whose thresholds are (rank + 0.5) / levels.
std::vector<uint32_t> ranks_of(const ThresholdMatrix& m) {
    std::vector<uint32_t> out;
    for (float t : m.thresholds)
        out.push_back(static_cast<uint32_t>(std::lround(t * float(m.levels) - 0.5f)));
    return out;
}

bool is_permutation_of_cells(std::vector<uint32_t> ranks) {
    std::sort(ranks.begin(), ranks.end());
    for (size_t i = 0; i < ranks.size(); ++i)
        if (ranks[i] != i) return false;
    return true;
}

// The ordered-dither matrices as they are printed in the literature.
TEST(BayerMatrix, MatchesThePublishedMatrices) {
    const std::vector<uint32_t> two = {0, 2, 3, 1};
    const std::vector<uint32_t> four = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    const std::vector<uint32_t> eight = {
        0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
        12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
        3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
        15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};
    struct Case { size_t size; size_t side; const std::vector<uint32_t>* ranks; };
    const Case cases[] = {{2, 2, &two}, {3, 4, &four}, {4, 4, &four}, {8, 8, &eight}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const ThresholdMatrix m = bayer_matrix(c.size);
        ASSERT_EQ(m.width, c.side);
        ASSERT_EQ(m.height, c.side);
        EXPECT_EQ(m.levels, c.side * c.side);
        EXPECT_EQ(ranks_of(m), *c.ranks);
        for (size_t i = 0; i < m.thresholds.size(); ++i)
            EXPECT_EQ(m.thresholds[i], (float((*c.ranks)[i]) + 0.5f) / float(m.levels));
    }
    EXPECT_EQ(bayer_matrix(1).thresholds, std::vector<float>{0.5f});
}

TEST(BitReversalMatrix, BandsHorizontally) {
    EXPECT_EQ(bit_reversal_matrix(4, 4),
              (std::vector<uint32_t>{0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15}));
    EXPECT_EQ(bit_reversal_matrix(1, 4), (std::vector<uint32_t>{0, 2, 1, 3}));
    EXPECT_EQ(bit_reversal_matrix(2, 4), (std::vector<uint32_t>{0, 1, 4, 5, 2, 3, 6, 7}));
    EXPECT_TRUE(is_permutation_of_cells(bit_reversal_matrix(8, 8)));
}

TEST(NormalizeThresholds, SpreadsRanksOverFewerLevels) {
    const std::vector<uint32_t> ranks = {0, 1, 2, 3, 4, 5, 6, 7};
    const ThresholdMatrix m = normalize_thresholds(4, 2, ranks, 4);
    EXPECT_EQ(m.levels, 4u);
    EXPECT_EQ(m.thresholds,
              (std::vector<float>{0.125f, 0.125f, 0.375f, 0.375f, 0.625f, 0.625f, 0.875f, 0.875f}));
}

// Which matrix each method takes for each pixel shape: its size, its levels
// and the thresholds of its first row.
TEST(ThresholdMatrix, ChoosesTheMatrixOfTheMethodAndPixelShape) {
    using M = DitherMethod;
    using W = WidePattern;
    struct Case {
        const char* name;
        M method;
        size_t pw, ph;
        W wide;
        size_t width, height, levels;
        std::vector<float> first_row;
    };
    const Case cases[] = {
        {"bayer2 hires", M::bayer2, 1, 1, W::diagonal, 2, 2, 4, {0.125f, 0.625f}},
        {"bayer2 mc diagonal", M::bayer2, 2, 1, W::diagonal, 4, 4, 4,
         {0.125f, 0.625f, 0.375f, 0.875f}},
        {"bayer2 mc rows", M::bayer2, 2, 1, W::rows, 1, 4, 4, {0.125f}},
        {"bayer2 mc classic", M::bayer2, 2, 1, W::classic, 2, 2, 4, {0.125f, 0.625f}},
        {"bayer4 hires", M::bayer4, 1, 1, W::rows, 4, 4, 16,
         {0.03125f, 0.53125f, 0.15625f, 0.65625f}},
        {"bayer4 mc diagonal", M::bayer4, 2, 1, W::diagonal, 4, 4, 16,
         {0.03125f, 0.53125f, 0.40625f, 0.78125f}},
        {"bayer4 mc rows", M::bayer4, 2, 1, W::rows, 4, 4, 16,
         {0.03125f, 0.15625f, 0.09375f, 0.21875f}},
        {"bayer8 hires", M::bayer8, 1, 1, W::diagonal, 8, 8, 64, {}},
        {"bayer8 mc diagonal", M::bayer8, 2, 1, W::diagonal, 8, 8, 64, {}},
        {"bayer8 mc rows", M::bayer8, 2, 1, W::rows, 8, 8, 64, {}},
        {"pair2 hires", M::pair2, 1, 1, W::diagonal, 2, 2, 4, {0.125f, 0.625f}},
        {"pair2 mc diagonal", M::pair2, 2, 1, W::diagonal, 8, 8, 8, {}},
        {"pair2 mc rows", M::pair2, 2, 1, W::rows, 2, 4, 8, {0.0625f, 0.1875f}},
        {"pair2 mc classic", M::pair2, 2, 1, W::classic, 2, 2, 4, {0.125f, 0.625f}},
        {"pair4 hires", M::pair4, 1, 1, W::diagonal, 4, 4, 16, {}},
        {"pair4 mc diagonal", M::pair4, 2, 1, W::diagonal, 8, 8, 16, {}},
        {"pair4 mc rows", M::pair4, 2, 1, W::rows, 4, 4, 16, {}},
        {"floyd hires", M::floyd, 1, 1, W::diagonal, 4, 4, 16, {}},
        {"none mc diagonal", M::none, 2, 1, W::diagonal, 4, 4, 16,
         {0.03125f, 0.53125f, 0.40625f, 0.78125f}},
        {"blue hires", M::blue, 1, 1, W::diagonal, 64, 64, 4096, {}},
        {"blue chunky80", M::blue, 4, 4, W::rows, 64, 64, 4096, {}},
        {"blue tall", M::blue, 1, 2, W::classic, 64, 64, 4096, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThresholdMatrix m = threshold_matrix(c.method, c.pw, c.ph, c.wide);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.levels, c.levels);
        ASSERT_EQ(m.thresholds.size(), c.width * c.height);
        for (size_t i = 0; i < c.first_row.size(); ++i) EXPECT_EQ(m.thresholds[i], c.first_row[i]);
        for (float t : m.thresholds) {
            EXPECT_GT(t, 0.0f);
            EXPECT_LT(t, 1.0f);
        }
    }
    // The "rows" column for bayer2 is one pixel wide, its rows 0, 2, 1, 3.
    EXPECT_EQ(threshold_matrix(DitherMethod::bayer2, 2, 1, WidePattern::rows).thresholds,
              (std::vector<float>{0.125f, 0.625f, 0.375f, 0.875f}));
}

TEST(ThresholdMatrix, SquarePixelsIgnoreTheWidePattern) {
    for (size_t id = 0; id < enum_count<DitherMethod>; ++id)
        for (size_t side : {size_t{1}, size_t{4}}) {
            SCOPED_TRACE(id);
            const auto method = static_cast<DitherMethod>(id);
            const auto classic = threshold_matrix(method, side, side, WidePattern::classic);
            EXPECT_EQ(threshold_matrix(method, side, side, WidePattern::diagonal).thresholds,
                      classic.thresholds);
            EXPECT_EQ(threshold_matrix(method, side, side, WidePattern::rows).thresholds,
                      classic.thresholds);
        }
}

// The reduced wide-pixel tables keep every step equally common, so a tile
// shows each mix step on the same number of cells.
TEST(ThresholdMatrix, WideRankTablesUseEveryStepEqually) {
    EXPECT_TRUE(is_permutation_of_cells(wide_blue_noise_ranks()));
    struct Case { DitherMethod method; size_t levels; };
    for (const Case c : {Case{DitherMethod::pair2, 8}, Case{DitherMethod::pair4, 16},
                         Case{DitherMethod::bayer8, 64}}) {
        const auto m = threshold_matrix(c.method, 2, 1, WidePattern::diagonal);
        ASSERT_EQ(m.levels, c.levels);
        std::vector<size_t> count(c.levels, 0);
        for (uint32_t r : ranks_of(m)) ++count.at(r);
        for (size_t n : count) EXPECT_EQ(n, 64 / c.levels);
    }
}

TEST(ThresholdMatrix, TilesFromTheTopLeftCorner) {
    const auto m = threshold_matrix(DitherMethod::pair2, 2, 1, WidePattern::rows);
    for (size_t y = 0; y < 9; ++y)
        for (size_t x = 0; x < 7; ++x)
            EXPECT_EQ(m.at(x, y), m.at(x + 2 * m.width, y + 3 * m.height));
    EXPECT_EQ(m.at(3, 5), m.thresholds[1 * 2 + 1]);
}

TEST(BlueNoise, TablesAreRankPermutationsAndDiffer) {
    const ThresholdMatrix& square = square_blue_noise();
    const ThresholdMatrix& wide = wide_blue_noise();
    for (const ThresholdMatrix* m : {&square, &wide}) {
        EXPECT_EQ(m->width, 64u);
        EXPECT_EQ(m->height, 64u);
        EXPECT_EQ(m->levels, 4096u);
        EXPECT_TRUE(is_permutation_of_cells(ranks_of(*m)));
    }
    EXPECT_NE(square.thresholds, wide.thresholds);
    EXPECT_EQ(threshold_matrix(DitherMethod::blue, 1, 1, WidePattern::rows).thresholds,
              square.thresholds);
    EXPECT_EQ(threshold_matrix(DitherMethod::blue, 2, 1, WidePattern::classic).thresholds,
              wide.thresholds);
    EXPECT_EQ(blue_noise_64(2.0f).thresholds, wide.thresholds);
    EXPECT_EQ(blue_noise_64(1.0f).thresholds, square.thresholds);
}

// A fresh build gives the stored table bit for bit, and threads that race for
// the first use all see one table.
TEST(BlueNoise, IsDeterministicAndBuiltOnce) {
    EXPECT_EQ(build_blue_noise_64(1.0f).thresholds, square_blue_noise().thresholds);
    std::vector<const ThresholdMatrix*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &wide_blue_noise(); });
    for (auto& t : threads) t.join();
    for (const auto* m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(build_blue_noise_64(2.0f).thresholds, seen[0]->thresholds);
}

// Blue noise has no low-frequency lumps: the first tenth of the ranks (the
// seed points) never sit right next to each other on square pixels.
TEST(BlueNoise, SpreadsTheFirstPointsApart) {
    const auto ranks = ranks_of(square_blue_noise());
    size_t touching = 0;
    for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 64; ++x) {
            if (ranks[y * 64 + x] >= 409) continue;
            if (ranks[y * 64 + (x + 1) % 64] < 409) ++touching;
            if (ranks[((y + 1) % 64) * 64 + x] < 409) ++touching;
        }
    EXPECT_EQ(touching, 0u);
}

TEST(BlueNoise, KernelReachFollowsTheScale) {
    EXPECT_EQ(blue_noise_kernel(1.0f).size(), 13u * 13u);
    EXPECT_EQ(blue_noise_kernel(2.0f).size(), 13u * 7u);
    const auto k = blue_noise_kernel(2.0f);
    EXPECT_EQ(k.front().dx, -3);
    EXPECT_EQ(k.front().dy, -6);
    EXPECT_FLOAT_EQ(k[6 * 7 + 3].weight, 1.0f);  // the centre
    EXPECT_FLOAT_EQ(k[6 * 7 + 4].weight, std::exp(-4.0f / 4.5f));
}

TEST(BlueNoise, EnergyWrapsRoundTheTorus) {
    const auto kernel = blue_noise_kernel(1.0f);
    std::vector<float> energy(64 * 64, 0.0f);
    add_gaussian_energy(64, kernel, energy, 0, 1.0f);
    EXPECT_FLOAT_EQ(energy[0], 1.0f);
    EXPECT_FLOAT_EQ(energy[63], std::exp(-1.0f / 4.5f));        // x - 1 wraps
    EXPECT_FLOAT_EQ(energy[63 * 64], std::exp(-1.0f / 4.5f));   // y - 1 wraps
    add_gaussian_energy(64, kernel, energy, 0, -1.0f);
    for (float e : energy) EXPECT_EQ(e, 0.0f);
}

// The relaxation swaps points until the tightest cluster is also the largest
// void. The real builds settle after a few hundred swaps; the cap must stop
// any input that keeps swapping, and leave a consistent pattern behind.
TEST(BlueNoise, RelaxationEndsOnEveryInput) {
    for (float scale : {1.0f, 2.0f}) {
        RelaxOutcome outcome;
        (void)build_blue_noise_64(scale, &outcome);
        EXPECT_TRUE(outcome.settled);
        EXPECT_LT(outcome.steps, blue_noise_relax_cap / 16);
    }

    // A dense lump that needs many swaps, stopped after three.
    const auto kernel = blue_noise_kernel(1.0f);
    std::vector<uint8_t> pattern(64 * 64, 0);
    std::vector<float> energy(64 * 64, 0.0f);
    for (size_t y = 0; y < 20; ++y)
        for (size_t x = 0; x < 20; ++x) {
            pattern[y * 64 + x] = 1;
            add_gaussian_energy(64, kernel, energy, y * 64 + x, 1.0f);
        }
    const RelaxOutcome capped = relax_pattern(64, kernel, pattern, energy, 3);
    EXPECT_FALSE(capped.settled);
    EXPECT_EQ(capped.steps, 3u);
    EXPECT_EQ(std::count(pattern.begin(), pattern.end(), 1), 400);
    std::vector<float> fresh(64 * 64, 0.0f);
    for (size_t c = 0; c < pattern.size(); ++c)
        if (pattern[c]) add_gaussian_energy(64, kernel, fresh, c, 1.0f);
    for (size_t c = 0; c < fresh.size(); ++c) EXPECT_NEAR(energy[c], fresh[c], 1e-3f);

    // The same lump, left to the default cap, ends too.
    const RelaxOutcome done = relax_pattern(64, kernel, pattern, energy);
    EXPECT_LE(done.steps, blue_noise_relax_cap);

    // A pattern with no points has nothing to move.
    std::vector<uint8_t> empty(64 * 64, 0);
    std::vector<float> zero(64 * 64, 0.0f);
    EXPECT_TRUE(relax_pattern(64, kernel, empty, zero).settled);
}

TEST(BlueNoiseRanks, RanksEveryCellOnceStartingTopLeft) {
    const auto ranks = blue_noise_ranks(8, 8, 2.0f, 1.5f);
    EXPECT_TRUE(is_permutation_of_cells(ranks));
    EXPECT_EQ(ranks[0], 0u);
    EXPECT_EQ(ranks, wide_blue_noise_ranks());
    EXPECT_TRUE(is_permutation_of_cells(blue_noise_ranks(4, 2, 1.0f, 1.0f)));
}

}  // namespace
}  // namespace zentaril
