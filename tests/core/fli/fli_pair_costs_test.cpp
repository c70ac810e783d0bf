#include "core/fli/fli_pair_costs.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "../convert/peer_util.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "core/convert/optimize/refine_block.h"

namespace zentaril {
namespace {

size_t idx(uint8_t a, uint8_t b) { return a <= b ? pair_index(a, b) : pair_index(b, a); }

std::vector<float> random_row(std::mt19937& rng) {
    std::uniform_int_distribution<int> v(0, 40);
    std::vector<float> row(pair_count);
    for (float& f : row) f = float(v(rng)) * 0.5f;
    return row;
}

TEST(AddPairErrorsWithShared, AddsTheCheapestOfTheSixPairs) {
    std::mt19937 rng(5);
    const PairTable& table = build_pair_table();
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<float> q = random_row(rng);
        const uint8_t a = uint8_t(rng() % 16), b = uint8_t(rng() % 16);
        std::vector<float> sums(pair_count, 1.0f);
        add_pair_errors_with_shared(q, a, b, sums);
        for (size_t k = 0; k < pair_count; ++k) {
            const uint8_t u = table.pairs[k][0], v = table.pairs[k][1];
            const float best = std::min({q[k], q[idx(a, u)], q[idx(b, u)], q[idx(a, v)], q[idx(b, v)],
                                         q[idx(a, b)]});
            ASSERT_EQ(sums[k], 1.0f + best) << k;
        }
    }
}

TEST(AddPairErrorsWithShared, OneSharedColourTwiceAndNaNs) {
    std::mt19937 rng(9);
    const PairTable& table = build_pair_table();
    std::vector<float> q = random_row(rng);
    std::vector<float> sums(pair_count, 0.0f);
    add_pair_errors_with_shared(q, 3, 3, sums);
    for (size_t k = 0; k < pair_count; ++k) {
        const uint8_t i = table.pairs[k][0], j = table.pairs[k][1];
        EXPECT_EQ(sums[k], std::min({q[k], q[idx(3, 3)], q[idx(3, i)], q[idx(3, j)]}));
    }
    // A NaN cost never wins a minimum.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> n(pair_count, 2.0f);
    n[idx(0, 0)] = nan;
    n[idx(0, 1)] = 1.0f;
    std::fill(sums.begin(), sums.end(), 0.0f);
    add_pair_errors_with_shared(n, 0, 1, sums);
    EXPECT_EQ(sums[idx(0, 0)], 1.0f);
    EXPECT_EQ(sums[idx(5, 6)], 1.0f);
    EXPECT_THROW(add_pair_errors_with_shared(n, 16, 0, sums), std::logic_error);
    EXPECT_THROW(add_pair_errors_with_shared(std::span(n).first(100), 0, 0, sums), std::logic_error);
}

// Several pixels' rows added at once give every pair entry of every sum
// the bits that adding them one by one gives, whatever the number of
// pixels (runs of eight and what is left over), with rows that hold a NaN
// among them and fractions whose sums depend on the order they are added
// in. Padding entries are no one's business.
TEST(AddPixelsPairErrorsSquare, MatchesAddingThePixelsOneByOne) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> value(0.0f, 50.0f);
    std::vector<std::vector<float>> rows(20, std::vector<float>(pair_count));
    for (std::vector<float>& row : rows)
        for (float& f : row) f = value(rng);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rows[3][idx(2, 5)] = nan;
    rows[12][0] = nan;
    rows[13][idx(7, 7)] = nan;
    struct Case {
        size_t first, count;
        uint8_t a;
        std::vector<uint8_t> seconds;
    };
    const std::vector<Case> cases{
        {0, 0, 4, {1, 2}},
        {0, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {0, 3, 6, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {4, 8, 15, {0, 15, 3}},
        {0, 16, 9, {10, 11, 12, 13, 14, 15}},
        {2, 18, 1, {2, 9}},
        {12, 2, 14, {15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pixels " << c.first << "+" << c.count << " shared " << int(c.a));
        std::vector<SquarePairSums> want(c.seconds.size()), got(c.seconds.size());
        for (size_t n = 0; n < want.size(); ++n)
            for (float& f : want[n]) f = value(rng);
        got = want;
        std::vector<const float*> pixels;
        for (size_t p = c.first; p < c.first + c.count; ++p) {
            pixels.push_back(rows[p].data());
            add_pair_errors_square(rows[p].data(), c.a, c.seconds, want);
        }
        add_pixels_pair_errors_square(pixels, c.a, c.seconds, got);
        for (size_t n = 0; n < want.size(); ++n)
            for (size_t i = 0; i < 16; ++i)
                for (size_t t = 0; i + t < 16; ++t)
                    ASSERT_EQ(std::bit_cast<uint32_t>(got[n][16 * i + t]), std::bit_cast<uint32_t>(want[n][16 * i + t]))
                        << "second " << n << " pair " << i << "," << i + t;
    }
    std::vector<SquarePairSums> sums(1);
    const std::vector<const float*> one{rows[0].data()};
    const std::vector<uint8_t> bad{16};
    EXPECT_THROW(add_pixels_pair_errors_square(one, 16, std::vector<uint8_t>{1}, sums), std::logic_error);
    EXPECT_THROW(add_pixels_pair_errors_square(one, 0, bad, sums), std::logic_error);
    EXPECT_THROW(add_pixels_pair_errors_square(one, 0, std::vector<uint8_t>{1, 2}, sums), std::logic_error);
}

// A spread pixel holds every pair {u, v} at 16 u + v, both ways round, and
// 0 in the padding; its cyclic form holds pair {i, i + t mod 16} at
// 16 t + i (t < 8) and 128 + i (t = 8); the flags say which rows hold a
// NaN and which hold no cost below 0.
TEST(SpreadPixels, HoldEveryPairInBothForms) {
    std::vector<std::vector<float>> rows(3, std::vector<float>(pair_count));
    for (size_t p = 0; p < rows.size(); ++p)
        for (size_t k = 0; k < pair_count; ++k) rows[p][k] = float(1000 * p + k);
    rows[1][idx(3, 9)] = std::numeric_limits<float>::quiet_NaN();
    rows[2][idx(0, 15)] = -0.5f;
    const std::vector<const float*> pixels{rows[0].data(), rows[1].data(), rows[2].data()};
    SpreadPixels spread;
    spread_pixels(pixels, spread);
    ASSERT_EQ(spread.count, 3u);
    for (size_t p = 0; p < rows.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(spread.source[p], rows[p].data());
        EXPECT_EQ(spread.nan[p], p == 1);
        EXPECT_EQ(spread.nonnegative[p], p == 0);
        for (uint8_t u = 0; u < 16; ++u)
            for (uint8_t v = 0; v < 16; ++v) {
                const float want = rows[p][idx(u, v)];
                EXPECT_EQ(std::bit_cast<uint32_t>(spread.rows[p][16 * u + v]), std::bit_cast<uint32_t>(want))
                    << int(u) << ", " << int(v);
            }
        for (size_t k = 256; k < 272; ++k) EXPECT_EQ(spread.rows[p][k], 0.0f) << k;
        for (size_t t = 0; t <= 8; ++t)
            for (size_t i = 0; i < (t < 8 ? 16u : 8u); ++i) {
                const float want = rows[p][idx(uint8_t(i), uint8_t((i + t) % 16))];
                EXPECT_EQ(std::bit_cast<uint32_t>(spread.cyclic[p][16 * t + i]), std::bit_cast<uint32_t>(want))
                    << t << ", " << i;
            }
    }
}

// The sums that keep their lane minima on the way are the plain form's to
// the bit, and so are the minima to those of the finished sums; a pixel
// with a NaN leaves the minima to the caller.
TEST(AddSpreadPairErrorsSquareMinima, SumsAndLaneMinimaAreThoseOfTheFinishedSquare) {
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> value(0, 12);
    std::vector<std::vector<float>> rows(16, std::vector<float>(pair_count));
    for (std::vector<float>& row : rows)
        for (float& f : row) f = float(value(rng)) * 0.25f;  // many equal sums
    struct Case {
        size_t count;
        uint8_t a;
        std::vector<uint8_t> seconds;
        bool nan;
    };
    const std::vector<Case> cases{
        {4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false},
        {1, 7, {0, 8, 15}, false},
        {16, 14, {15}, false},
        {4, 3, {4, 9}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " pixels shared " << int(c.a));
        std::vector<const float*> pixels;
        for (size_t p = 0; p < c.count; ++p) pixels.push_back(rows[p].data());
        std::vector<float> with_nan;
        if (c.nan) {
            with_nan = rows[1];
            with_nan[idx(4, 6)] = std::numeric_limits<float>::quiet_NaN();
            pixels[1] = with_nan.data();
        }
        SpreadPixels spread;
        spread_pixels(pixels, spread);
        std::vector<SquarePairSums> want(c.seconds.size(), square_sums_start());
        // Whatever the sums held before, they are the pixels' alone.
        SquarePairSums held;
        held.fill(std::numeric_limits<float>::quiet_NaN());
        std::vector<SquarePairSums> got(c.seconds.size(), held);
        std::vector<SquareLaneMinima> minima(c.seconds.size());
        add_spread_pair_errors_square(spread, c.a, c.seconds, want);
        EXPECT_EQ(add_spread_pair_errors_square_minima(spread, c.a, c.seconds, got, minima), !c.nan);
        for (size_t n = 0; n < want.size(); ++n) {
            for (size_t e = 0; e < 256; ++e) {
                if (c.nan || e / 16 < 8 || e % 16 < 8) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(got[n][e]), std::bit_cast<uint32_t>(want[n][e])) << n << " " << e;
                }
            }
            if (c.nan) continue;
            SquareLaneMinima from_sums;
            square_lane_minima(want[n].data(), from_sums.lanes.data(), from_sums.rows.data());
            EXPECT_EQ(minima[n].lanes, from_sums.lanes) << n;
            EXPECT_EQ(minima[n].rows, from_sums.rows) << n;
        }
    }
}

// The first smallest sums found on the way are those of a scan of the
// finished sums in pair table order that takes a later sum only when it is
// strictly smaller, the value's bits too; a sum whose first run holds a
// NaN (here +infinity against -infinity), or any sum beside a pixel with a
// NaN, is left to the caller with its entries written in full. Many sums
// are equal, so the tie rule decides most of them; pixels of four, eight
// and other counts, with costs below 0 or zeros of either sign, take each
// of the ways the sums are found.
TEST(AddSpreadPairErrorsSquareFirst, FindsTheScansFirstSmallestOrLeavesItToTheCaller) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> value(0, 6);
    std::vector<std::vector<float>> rows(16, std::vector<float>(pair_count));
    for (std::vector<float>& row : rows)
        for (float& f : row) f = float(value(rng)) * 0.5f;
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> all_inf(pair_count, inf), minus_inf = rows[2], with_nan = rows[1];
    minus_inf[idx(0, 1)] = -inf;
    with_nan[idx(4, 6)] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> zeros(pair_count, 0.0f);
    std::vector<float> negative = rows[4], signed_zeros(pair_count, 0.0f);
    for (size_t k = 0; k < pair_count; k += 3) negative[k] = -0.5f * float(k % 5);
    for (size_t k = 0; k < pair_count; k += 2) signed_zeros[k] = -0.0f;
    struct Case {
        const char* name;
        std::vector<const float*> pixels;
        uint8_t a;
        std::vector<uint8_t> seconds;
    };
    const std::vector<Case> cases{
        {"four pixels", {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()}, 0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"sixteen pixels", {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(),
                            rows[5].data(), rows[6].data(), rows[7].data(), rows[8].data(), rows[9].data(),
                            rows[10].data(), rows[11].data(), rows[12].data(), rows[13].data(), rows[14].data(),
                            rows[15].data()},
         14, {15}},
        {"every sum equal", {zeros.data(), zeros.data()}, 5, {0, 6, 15}},
        {"infinities", {all_inf.data(), minus_inf.data()}, 0, {1, 2, 3, 9}},
        {"eight pixels, one at +infinity", {rows[0].data(), rows[1].data(), all_inf.data(), rows[3].data(),
                                            rows[4].data(), rows[5].data(), rows[6].data(), rows[7].data()},
         9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}},
        {"costs below 0", {rows[0].data(), negative.data(), rows[2].data()}, 2, {0, 1, 3, 15}},
        {"zeros of both signs", {signed_zeros.data(), zeros.data(), signed_zeros.data(), signed_zeros.data()}, 0,
         {1, 7, 15}},
        {"a NaN pixel", {rows[0].data(), with_nan.data()}, 3, {4, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpreadPixels spread;
        spread_pixels(c.pixels, spread);
        const size_t n = c.seconds.size();
        std::vector<SquarePairSums> want(n, square_sums_start());
        add_spread_pair_errors_square(spread, c.a, c.seconds, want);
        SquarePairSums held;
        held.fill(std::numeric_limits<float>::quiet_NaN());
        std::vector<SquarePairSums> got(n, held);
        std::vector<uint8_t> best(n, 99);
        std::vector<float> found(n, -1.0f);
        const uint16_t open = add_spread_pair_errors_square_first(spread, c.a, c.seconds, got, best, found);
        const bool nan_pixel = c.pixels.size() == 2 && c.pixels[1] == with_nan.data();
        for (size_t k = 0; k < n; ++k) {
            SCOPED_TRACE(::testing::Message() << "beside " << int(c.seconds[k]));
            bool first_numbers = true;
            for (size_t l = 0; l < 16; ++l) first_numbers = first_numbers && want[k][l] == want[k][l];
            ASSERT_EQ(((open >> k) & 1) != 0, nan_pixel || !first_numbers);
            if ((open >> k) & 1) {
                for (size_t e = 0; e < 256; ++e)
                    if (e / 16 + e % 16 < 16) {
                        ASSERT_EQ(std::bit_cast<uint32_t>(got[k][e]), std::bit_cast<uint32_t>(want[k][e])) << e;
                    } else {
                        ASSERT_FALSE(got[k][e] < inf) << "padding " << e << " could be the smallest";
                    }
                continue;
            }
            size_t scan = 0;
            for (size_t e = 1; e < 256; ++e) {
                if (e / 16 + e % 16 < 16 && want[k][e] < want[k][scan]) scan = e;
            }
            EXPECT_EQ(best[k], square_pair_index(scan));
            EXPECT_EQ(std::bit_cast<uint32_t>(found[k]), std::bit_cast<uint32_t>(want[k][scan]));
        }
        if (c.name == std::string("infinities")) {
            EXPECT_NE(open, 0);
        }
        if (c.name == std::string("four pixels")) {
            EXPECT_EQ(open, 0);
        }
    }
}

TEST(BestIndices, MatchesNumpysStableArgsort) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> v(-50, 50);
    std::vector<float> values(4000);
    for (float& f : values) f = float(v(rng)) * 0.25f + (v(rng) > 45 ? 0.1f : 0.0f);
    const auto dir = test::scratch_dir("fli_argsort");
    test::RemoveAtEnd cleanup{dir};
    test::write_raw<float>(dir / "values.f32", values);
    ASSERT_EQ(test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/fli/peers/fli_rules_peer.py",
                             {"argsort", (dir / "values.f32").string(), "3000"}, testing::PythonIo().writing(dir / "out.txt"))
                  .status,
              0);
    std::ifstream in(dir / "out.txt");
    std::vector<size_t> expected;
    for (size_t i; in >> i;) expected.push_back(i);
    EXPECT_EQ(best_indices(values, 3000), expected);
}

// `count` random colours.
std::vector<Lab> random_lab(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> l(0, 100), ab(-60, 60);
    std::vector<Lab> px(count);
    for (Lab& p : px) p = Lab{l(rng), ab(rng), ab(rng)};
    return px;
}

// Pair-cost rows of a random 148 x 200 picture under method none.
PairCostTable random_rows(uint32_t seed) {
    return fli_pair_cost_rows(random_lab(seed, 148 * 200), palette_to_lab(colodore_palette()), DitherMethod::none,
                              0.15f, 2, 1, WidePattern::diagonal);
}

TEST(FliPairCostRows, EveryRowIsThePairCostOfItsPixelAtAnyThreadCount) {
    const std::vector<Lab> px = random_lab(3, 3000);
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const PairCostTable many = fli_pair_cost_rows(px, pal, DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
    const DitherContext ctx = dither_context(pal, DitherMethod::pair2, 2, 1, WidePattern::diagonal);
    const PairTable& t = build_pair_table();
    for (size_t i : {size_t(0), size_t(1234), size_t(2999)})
        for (size_t p = 0; p < pair_count; ++p)
            ASSERT_EQ(many[i * pair_count + p], pair_cost(ctx, px[i], pal, p, t.pairs[p][0], t.pairs[p][1], 0.15f));
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_TRUE(fli_pair_cost_rows(px, pal, DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal) == many);
}

// Every row of every pair-pattern method and pixel shape holds the bits of
// the shared pricer's row, whichever lanes price it: for colours in and
// out of the gamut, at the palette's own colours (where a pair's ends
// cost 0), with a spread of 0 and a negative one, and for a NaN.
TEST(FliPairCostRows, RampRowsHoldTheSharedPricersBits) {
    std::vector<Lab> px = random_lab(5, 700);
    const PaletteLab pal = palette_to_lab(colodore_palette());
    for (const Lab& c : pal) px.push_back(c);
    px.push_back(Lab{150.0f, 200.0f, -300.0f});
    px.push_back(Lab{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f});
    const PairTable& table = build_pair_table();
    for (DitherMethod method : {DitherMethod::pair2, DitherMethod::pair4})
        for (size_t w : {size_t(1), size_t(2)})
            for (float spread : {0.15f, 0.0f, -0.4f}) {
                SCOPED_TRACE(::testing::Message() << enum_id(method) << " " << w << " x 1, spread " << spread);
                const PairCostTable rows = fli_pair_cost_rows(px, pal, method, spread, w, 1, WidePattern::diagonal);
                const DitherContext ctx = dither_context(pal, method, w, 1, WidePattern::diagonal);
                std::vector<float> want(px.size() * pair_count);
                fli_pair_cost_rows_job(want, px, table, ctx, pal, spread);
                for (size_t k = 0; k < want.size(); ++k)
                    ASSERT_EQ(std::bit_cast<uint32_t>(rows[k]), std::bit_cast<uint32_t>(want[k]))
                        << "pixel " << k / pair_count << ", pair " << k % pair_count;
            }
}

// A kept table hands its storage to the next one of a size it holds, as
// it was left (here full of NaN); the rows written into it are every
// pixel's own, the same bits as a new table's. A larger table than any
// spare gets storage of its own.
TEST(KeptPairCostTable, HandsItsStorageOnAndTheRowsWrittenIntoItAreANewTablesOnes) {
    const std::vector<Lab> px = random_lab(8, 2000);
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const PairCostTable want = fli_pair_cost_rows(px, pal, DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
    const float* storage = nullptr;
    {
        KeptPairCostTable first(px.size() * pair_count);
        std::fill(first.values().begin(), first.values().end(), std::numeric_limits<float>::quiet_NaN());
        storage = first.values().data();
    }
    EXPECT_GE(spare_pair_cost_tables(), size_t(1));
    KeptPairCostTable again(px.size() * pair_count);
    EXPECT_EQ(again.values().data(), storage);
    ASSERT_EQ(again.values().size(), want.size());
    fli_pair_cost_rows_into(again.values(), px, pal, DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), again.values().begin(),
                           [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }));
    const KeptPairCostTable larger(64 * px.size() * pair_count);
    EXPECT_NE(larger.values().data(), storage);
    EXPECT_EQ(larger.values().size(), 64 * px.size() * pair_count);
    EXPECT_THROW(fli_pair_cost_rows_into(std::span<float>(again.values()).first(pair_count), px, pal,
                                         DitherMethod::none, 0.15f, 2, 1, WidePattern::diagonal),
                 std::logic_error);
}

// However many tables go at once, no more than a few are held.
TEST(KeptPairCostTable, HoldsAFewSparesAtMost) {
    {
        std::vector<std::unique_ptr<KeptPairCostTable>> many;
        for (size_t i = 0; i < spare_pair_cost_tables_most + 3; ++i)
            many.push_back(std::make_unique<KeptPairCostTable>(pair_count * (i + 1)));
    }
    EXPECT_EQ(spare_pair_cost_tables(), spare_pair_cost_tables_most);
}

TEST(PenalizeDisallowedPairs, ReplacesTheCostsOfFlaggedPairs) {
    std::vector<float> rows(pair_count * 3, 1.5f);
    std::array<uint8_t, pair_count> flags;
    flags.fill(1);
    flags[7] = 0;
    flags[135] = 0;
    penalize_disallowed_pairs(rows, flags);
    for (size_t r = 0; r < 3; ++r)
        for (size_t p = 0; p < pair_count; ++p)
            EXPECT_EQ(rows[r * pair_count + p], flags[p] ? 1.5f : 10000.0f);
}

TEST(FliCellCandidates, FifteenColoursCheapestFirstWithoutTheBackground) {
    const PairCostTable rows = random_rows(4);
    for (auto [row, column] : {std::pair<size_t, size_t>{0, 0}, {12, 20}, {24, 36}}) {
        const std::vector<ColorRamCandidate> c = fli_cell_candidates(rows, 148, 6, row, column);
        ASSERT_EQ(c.size(), 15u);
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_NE(c[i].color, 6);
            EXPECT_EQ(c[i].pairs.size(), row == 24 ? 5u : 8u);
            if (i) {
                EXPECT_TRUE(c[i - 1].cost < c[i].cost ||
                            (c[i - 1].cost == c[i].cost && c[i - 1].color < c[i].color));
            }
            // Each candidate is its own minima.
            const ColorRamCandidate own = fli_row_pair_minima(rows, 148, 6, row, column, c[i].color);
            EXPECT_EQ(own.cost, c[i].cost);
            EXPECT_EQ(own.pairs, c[i].pairs);
        }
        EXPECT_EQ(fli_cell_best(rows, 148, 6, row, column).color, c[0].color);
    }
    // The last item of row 24 sums lines 196 to 199: brute force over the
    // 16 pixels.
    const ColorRamCandidate m = fli_row_pair_minima(rows, 148, 2, 24, 5, 9);
    std::vector<float> acc(pair_count, 0.0f);
    for (size_t y = 196; y < 200; ++y)
        for (size_t x = 20; x < 24; ++x)
            add_pair_errors_with_shared(std::span<const float>(rows).subspan((y * 148 + x) * pair_count, pair_count), 2, 9, acc);
    EXPECT_EQ(m.pairs[4], size_t(std::min_element(acc.begin(), acc.end()) - acc.begin()));
}

// The prices of every unordered colour pair give each background's
// candidates to the bit, in the same order; a row with a NaN cost (which
// never wins a minimum) and one of ties are among the cells.
TEST(FliCellPairPrices, GiveEveryBackgroundsCandidates) {
    PairCostTable rows = random_rows(9);
    rows[(8 * 148 + 4) * pair_count + 17] = std::numeric_limits<float>::quiet_NaN();
    std::fill_n(rows.begin() + (16 * 148 + 8) * pair_count, 4 * pair_count, 2.0f);
    // Every background, then a few priced alone (the pairs without one of
    // them left out).
    const uint16_t few = color_bit(2) | color_bit(9) | color_bit(13);
    for (uint16_t backgrounds : {uint16_t(0xFFFF), few})
        for (auto [row, column] : {std::pair<size_t, size_t>{0, 0}, {1, 1}, {2, 2}, {24, 36}}) {
            CellPairPrices prices;
            fli_cell_pair_prices(rows, 148, row, column, prices, backgrounds);
            for (uint8_t g = 0; g < 16; ++g) {
                if (!(backgrounds & color_bit(g))) continue;
                SCOPED_TRACE(::testing::Message() << "cell " << row << "," << column << " background " << int(g));
                const std::vector<ColorRamCandidate> want = fli_cell_candidates(rows, 148, g, row, column);
                const std::vector<ColorRamCandidate> got = fli_cell_candidates_from(prices, g, row);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(got[i].color, want[i].color);
                    EXPECT_EQ(std::bit_cast<uint32_t>(got[i].cost), std::bit_cast<uint32_t>(want[i].cost));
                    EXPECT_EQ(got[i].pairs, want[i].pairs);
                }
                EXPECT_EQ(fli_cell_cheapest_from(prices, g), want.front().color);
            }
        }
}

// A cell priced from its own costs alone, made by the search's pricer a line
// of four pixels at a time, against the cell priced from the picture's
// whole table, bit for bit: under the ramp, mix and plain contexts, with
// and without disallowed colours, at the picture's corners and in row 24,
// whose last item holds lines 196 to 199.
TEST(FliCellPairPrices, FromOneCellsOwnCostsAreThoseOfThePicturesTable) {
    const PaletteLab palette = palette_to_lab(colodore_palette());
    std::vector<Lab> pixels = random_lab(21, 148 * 200);
    pixels[197 * 148 + 143] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    const struct {
        DitherMethod method;
        uint16_t allowed;
        uint16_t backgrounds;
    } cases[] = {{DitherMethod::pair4, 0xFFFF, 0xFFFF},
                 {DitherMethod::pair2, 0x7BEF, color_bit(0) | color_bit(6)},
                 {DitherMethod::bayer4, 0xFFFF, color_bit(11)},
                 {DitherMethod::none, 0xF0F3, 0xFFFF}};
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << int(t.method) << " allowed " << t.allowed);
        PairCostTable rows = fli_pair_cost_rows(pixels, palette, t.method, 0.3f, 2, 1, WidePattern::diagonal);
        const std::array<uint8_t, pair_count> flags = allowed_pairs(t.allowed);
        penalize_disallowed_pairs(rows, flags);
        const FliPairCostPricer pricer(palette, t.method, 0.3f, 2, 1, WidePattern::diagonal);
        std::vector<float> cell(fli_cell_rows_size);
        for (auto [row, column] : {std::pair<size_t, size_t>{0, 0}, {3, 17}, {24, 0}, {24, 35}, {24, 36}}) {
            SCOPED_TRACE(::testing::Message() << "cell " << row << "," << column);
            for (size_t j = 0; j < 8; ++j)
                pricer.price(std::span<const Lab>(pixels).subspan((8 * row + j) * 148 + 4 * column, 4),
                             cell.data() + j * 4 * pair_count);
            penalize_disallowed_pairs_here(cell, flags);
            CellPairPrices want, got;
            fli_cell_pair_prices(rows, 148, row, column, want, t.backgrounds);
            fli_cell_pair_prices_of(cell, row, got, t.backgrounds);
            const size_t items = row == 24 ? 5 : 8;
            for (uint8_t a = 0; a < 16; ++a)
                for (uint8_t b = 0; b < 16; ++b) {
                    if (a == b || !(t.backgrounds & (color_bit(a) | color_bit(b)))) continue;
                    const size_t k = 16 * a + b;
                    ASSERT_EQ(std::bit_cast<uint32_t>(got.cost[k]), std::bit_cast<uint32_t>(want.cost[k])) << k;
                    for (size_t i = 0; i < items; ++i) ASSERT_EQ(got.pairs[k][i], want.pairs[k][i]) << k;
                }
        }
    }
}

// A cell's pricing that drops the pairs too dear to be a background's
// cheapest keeps each background's cheapest colour, price and pairs to the
// bit; every other entry holds its own bits or +infinity where it costs
// strictly more. The cells: one where colour 5 in the colour RAM makes
// every line cheap and every other colour pays (so pairs are dropped), one
// of equal costs (every price ties), one of random half steps (ties among
// the line sums), and ones with a cost below 0 or a NaN (priced in full),
// in row 3 and in row 24, whose last item holds lines 196 to 199.
TEST(FliCellCheapestPrices, KeepEachBackgroundsCheapestToTheBit) {
    const auto contains = [](size_t p, uint8_t c) {
        const auto [x, y] = build_pair_table().pairs[p];
        return x == c || y == c;
    };
    const auto designed = [&](size_t row) {
        // Each line's pixels want colour 5, two colours of the line's own
        // and 5 again: only colour 5 beside the line's two covers them.
        std::vector<float> cell(fli_cell_rows_size, 10.0f);
        for (size_t line = 0; line < 8; ++line) {
            const uint8_t u = uint8_t((line * 3 + row) % 10 + 6), v = uint8_t(u == 15 ? 6 : u + 1);
            const std::array<uint8_t, 4> wants = {5, u, v, 5};
            for (size_t x = 0; x < 4; ++x)
                for (size_t p = 0; p < pair_count; ++p)
                    if (contains(p, wants[x])) cell[(line * 4 + x) * pair_count + p] = 0.5f * float(line % 3);
        }
        return cell;
    };
    std::mt19937 rng(5);
    const auto random_cell = [&] {
        std::vector<float> cell;
        for (size_t k = 0; k < 32; ++k) {
            const std::vector<float> row = random_row(rng);
            cell.insert(cell.end(), row.begin(), row.end());
        }
        return cell;
    };
    const struct {
        const char* name;
        size_t row;
        std::vector<float> cell;
        bool dropped;  // some pair is dropped
    } cases[] = {
        {"designed", 3, designed(3), true},
        {"designed", 24, designed(24), true},
        {"equal", 3, std::vector<float>(fli_cell_rows_size, 1.0f), false},
        {"random", 3, random_cell(), true},
        {"below 0", 3, [&] { auto c = designed(3); c[5 * pair_count + 40] = -1.0f; return c; }(), false},
        {"NaN", 24, [&] { auto c = designed(24); c[30 * pair_count + 7] = std::numeric_limits<float>::quiet_NaN(); return c; }(), false},
    };
    const uint16_t few = color_bit(0) | color_bit(5) | color_bit(9) | color_bit(12);
    auto spreads = std::make_unique<CellSpreads>();
    for (const auto& t : cases)
        for (uint16_t backgrounds : {uint16_t(0xFFFF), few}) {
            SCOPED_TRACE(::testing::Message() << t.name << " row " << t.row << " backgrounds " << backgrounds);
            const size_t row = t.row, items = row == 24 ? 5 : 8;
            CellPairPrices want, got;
            fli_cell_pair_prices_of(t.cell, row, want, backgrounds);
            fli_cell_cheapest_prices_of(t.cell, row, got, backgrounds, *spreads);
            size_t dropped = 0;
            for (uint8_t g = 0; g < 16; ++g) {
                if (!(backgrounds & color_bit(g))) continue;
                const uint8_t k = fli_cell_cheapest_from(want, g);
                ASSERT_EQ(fli_cell_cheapest_from(got, g), k) << int(g);
                const size_t at = 16 * g + k;
                EXPECT_EQ(std::bit_cast<uint32_t>(got.cost[at]), std::bit_cast<uint32_t>(want.cost[at])) << int(g);
                for (size_t i = 0; i < items; ++i) EXPECT_EQ(got.pairs[at][i], want.pairs[at][i]) << int(g);
                for (uint8_t c = 0; c < 16; ++c) {
                    if (c == g) continue;
                    const size_t e = 16 * g + c;
                    if (std::bit_cast<uint32_t>(got.cost[e]) == std::bit_cast<uint32_t>(want.cost[e])) continue;
                    ++dropped;
                    EXPECT_EQ(got.cost[e], std::numeric_limits<float>::infinity()) << e;
                    EXPECT_GT(want.cost[e], want.cost[at]) << e;
                }
            }
            EXPECT_EQ(dropped != 0, t.dropped);
        }
}

TEST(FliCellCandidates, EqualCostsKeepTheLowerColourAndPairZero) {
    // Every cost equal: every sum ties, so every item takes pair 0 and the
    // candidates come in colour order.
    const PairCostTable rows = [] {
        PairCostTable t(148 * 200 * pair_count);
        std::fill(t.begin(), t.end(), 1.0f);
        return t;
    }();
    const std::vector<ColorRamCandidate> c = fli_cell_candidates(rows, 148, 0, 3, 3);
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].color, i + 1);
        for (uint8_t p : c[i].pairs) EXPECT_EQ(p, 0);
    }
    EXPECT_THROW((void)fli_row_pair_minima(std::span<const float>(rows).first(1000), 148, 0, 0, 0, 1),
                 std::logic_error);
}

}  // namespace
}  // namespace zentaril
