#include "core/convert/cells/pair_costs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "dither_fixtures.h"
#include "peer_util.h"

namespace zentaril {
namespace {

using testing::random_lab;

PaletteLab test_palette() {
    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[3] = {50, 0, 0};
    pal[4] = {70, 20, -10};  // D = (20, 20, -10), |D|^2 = 900
    return pal;
}

TEST(PairCost, MixPricesTheDistanceToTheSegmentPlusThePenaltyOfTheMix) {
    const PaletteLab pal = test_palette();
    const size_t pair = pair_index(3, 4);
    const DitherContext mix = DitherContext::mix();
    // On the segment at u = 0.25: only the penalty weight x |D|^2 x u(1 - u).
    EXPECT_NEAR(pair_cost(mix, {55, 5, -2.5f}, pal, pair, 3, 4, 0.5f), 0.5 * 900 * 0.25 * 0.75, 1e-3);
    // Beyond B along the segment: the distance to B.
    EXPECT_NEAR(pair_cost(mix, {80, 30, -15}, pal, pair, 3, 4, 0.5f), 100 + 100 + 25, 1e-3);
    // Weight 0: the squared distance to the segment.
    EXPECT_NEAR(pair_cost(mix, {70, 0, -5}, pal, pair, 3, 4, 0.0f), 200, 1e-3);
}

TEST(PairCost, AColourWithItselfCostsItsDistanceUnderEveryKind) {
    const PaletteLab pal = test_palette();
    const Lab t{40, 10, 5};
    const float d = lab_distance(t, pal[3]);
    const size_t pair = pair_index(3, 3);
    EXPECT_EQ(pair_cost(DitherContext::none(), t, pal, pair, 3, 3, 0.15f), d);
    EXPECT_EQ(pair_cost(DitherContext::mix(), t, pal, pair, 3, 3, 0.15f), d);
    EXPECT_FLOAT_EQ(pair_cost(DitherContext::edges(), t, pal, pair, 3, 3, 0.15f), 1.001f * d);
    // Two palette entries with the same Lab values count as one colour.
    PaletteLab twin = pal;
    twin[4] = twin[3];
    EXPECT_EQ(pair_cost(DitherContext::mix(), t, twin, pair_index(3, 4), 3, 4, 0.15f), d);
}

TEST(PairCost, RampStepsPayTheirMixPenaltyWiderOnWidePixels) {
    const PaletteLab pal = test_palette();
    const size_t pair = pair_index(3, 4);
    for (float wide : {0.0f, 0.3f}) {
        SCOPED_TRACE(wide);
        const DitherContext ramp = DitherContext::ramp(pair_ramps(pal, 4, wide));
        const PairRamps& r = *ramp.ramps;
        const float p = r.pair_distances[pair];
        // A target on entry 1 (s = 1/4) still pays for that step.
        const Lab t = r.entries[pair * 5 + 1];
        const float u = 0.25f * 0.75f * (wide > 0 ? 1.0f + wide * (0.5f / 0.25f - 1.0f) : 1.0f);
        const float cost = pair_cost(ramp, t, pal, pair, 3, 4, 0.2f);
        EXPECT_NEAR(cost, std::min({0.2f * p * u, lab_distance(t, pal[3]), lab_distance(t, pal[4])}), 1e-3);
        // The middle step costs the same on either shape.
        const Lab mid = r.entries[pair * 5 + 2];
        EXPECT_NEAR(pair_cost(ramp, mid, pal, pair, 3, 4, 0.2f),
                    std::min({0.2f * p * 0.25f, lab_distance(mid, pal[3]), lab_distance(mid, pal[4])}), 1e-3);
    }
}

TEST(DitherContextForMethod, MatchesTheMethodFamily) {
    const PaletteLab pal = test_palette();
    EXPECT_EQ(dither_context(pal, DitherMethod::none, 1, 1, WidePattern::diagonal).kind, DitherContext::Kind::none);
    EXPECT_EQ(dither_context(pal, DitherMethod::bayer4, 1, 1, WidePattern::diagonal).kind, DitherContext::Kind::mix);
    EXPECT_EQ(dither_context(pal, DitherMethod::floyd, 2, 1, WidePattern::diagonal).kind, DitherContext::Kind::mix);
    const auto pair2 = dither_context(pal, DitherMethod::pair2, 1, 1, WidePattern::diagonal);
    ASSERT_EQ(pair2.kind, DitherContext::Kind::ramp);
    EXPECT_EQ(pair2.ramps->levels, 4u);
    EXPECT_EQ(pair2.ramps->entries.size(), 136u * 5);
    EXPECT_EQ(pair2.ramps->wide_factor, 0.0f);
    const auto pair4 = dither_context(pal, DitherMethod::pair4, 1, 1, WidePattern::diagonal);
    EXPECT_EQ(pair4.ramps->levels, 16u);
    const auto wide = dither_context(pal, DitherMethod::pair2, 2, 1, WidePattern::diagonal);
    EXPECT_EQ(wide.ramps->wide_factor, 0.3f);
}

TEST(ContextForRegion, SwitchesEdgesToNoneInBusyWindowsOnly) {
    const DitherContext edges = DitherContext::edges();
    // A flat window keeps the edges context.
    std::vector<Lab> flat(16 * 16, Lab{50, 0, 0});
    EXPECT_EQ(&context_for_region(edges, flat, 16, 4, 4, 4, 4), &edges);
    // Alternating L of 48.5 and 51.5 over the 8 x 8 window of the corner
    // cell: a mean squared deviation of exactly 2.25 is busy, a little less
    // is not.
    std::vector<Lab> busy(16 * 16), calm(16 * 16);
    for (size_t i = 0; i < busy.size(); ++i) {
        busy[i] = {i % 2 ? 48.5f : 51.5f, 0, 0};
        calm[i] = {i % 2 ? 48.75f : 51.25f, 0, 0};
    }
    EXPECT_EQ(&context_for_region(edges, busy, 16, 0, 0, 4, 4), &none_context());
    EXPECT_EQ(&context_for_region(edges, calm, 16, 0, 0, 4, 4), &edges);
    // Other contexts come back as they are whatever the window holds.
    const DitherContext mix = DitherContext::mix();
    EXPECT_EQ(&context_for_region(mix, busy, 16, 4, 4, 4, 4), &mix);
    // A corner cell sees the clipped window: busy pixels only outside it
    // and past its reach do not count.
    std::vector<Lab> corner(16 * 16, Lab{50, 0, 0});
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 8; x < 16; ++x) corner[y * 16 + x] = {x % 2 ? 10.0f : 90.0f, 0, 0};
    EXPECT_EQ(&context_for_region(edges, corner, 16, 0, 0, 4, 4), &edges);
    EXPECT_EQ(&context_for_region(edges, corner, 16, 4, 0, 4, 4), &none_context());
}

TEST(CandidateColors, RanksByVotesLowerColourFirstAmongEquals) {
    const PaletteLab pal = palette_to_lab(colodore_palette());
    std::vector<Lab> pixels;
    for (int i = 0; i < 3; ++i) pixels.push_back(pal[7]);
    for (int i = 0; i < 2; ++i) pixels.push_back(pal[12]);
    for (int i = 0; i < 2; ++i) pixels.push_back(pal[5]);
    EXPECT_EQ(candidate_colors(pixels, pal, 0xFFFF, 3), (std::vector<uint8_t>{7, 5, 12}));
    EXPECT_EQ(candidate_colors(pixels, pal, 0xFFFF, 0), (std::vector<uint8_t>{7}));
    EXPECT_EQ(candidate_colors(pixels, pal, 0, 4), std::vector<uint8_t>{});
    // Colours without votes follow in ascending order, cut to what is allowed.
    const uint16_t some = 1 << 1 | 1 << 5 | 1 << 12;
    EXPECT_EQ(candidate_colors(pixels, pal, some, 16), (std::vector<uint8_t>{5, 12, 1}));
}

// The ranking's votes are each pixel's first nearest allowed colour as one
// colour at a time finds it, on a palette with exact ties (greys twice
// over, and pixels halfway between two greys), pixels that are not numbers or infinite (no colour
// is nearer than infinity: colour 0 takes the vote), under masks of every
// kind.
TEST(CandidateColors, VotesForTheFirstNearestAllowedColour) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    PaletteLab greys{};
    // Colours c and c + 8 are the same grey, four apart from the next.
    for (size_t c = 0; c < 16; ++c) greys[c] = Lab{4.0f * float(c % 8), 0.0f, 0.0f};
    std::vector<Lab> pixels;
    for (int i = 0; i < 120; ++i) pixels.push_back(Lab{float(i % 31), 0.0f, 0.0f});
    for (const Lab odd : {Lab{nan, 0, 0}, Lab{inf, 0, 0}, Lab{0, -inf, 0}, Lab{0, 0, nan}}) pixels.push_back(odd);
    for (uint16_t mask : {uint16_t(0xFFFF), uint16_t(0x8001), uint16_t(0x0F0F), uint16_t(0xF0F0), uint16_t(1 << 9), uint16_t(0xFFFE)}) {
        SCOPED_TRACE(mask);
        std::array<size_t, 16> votes{};
        for (const Lab& p : pixels) {
            size_t best = 0;
            float best_d = inf;
            for (size_t c = 0; c < 16; ++c)
                if ((mask >> c & 1) && lab_distance(p, greys[c]) < best_d) {
                    best_d = lab_distance(p, greys[c]);
                    best = c;
                }
            ++votes[best];
        }
        std::vector<uint8_t> want;
        for (uint8_t c = 0; c < 16; ++c)
            if (mask >> c & 1) want.push_back(c);
        std::stable_sort(want.begin(), want.end(), [&](uint8_t p, uint8_t q) { return votes[p] > votes[q]; });
        EXPECT_EQ(candidate_colors(pixels, greys, mask, 16), want);
    }
}

// The tables price through the shared pricer; they must hold the bits of
// `pair_cost` itself.
TEST(CellPairCosts, HoldExactlyThePairCostOfEveryPixelAndPair) {
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const size_t w = 18, h = 16;  // two whole cells across, a partial column
    auto pixels = random_lab(w * h, 9);
    const PairTable& table = build_pair_table();
    const DitherContext contexts[] = {DitherContext::none(), DitherContext::mix(), DitherContext::edges(),
                                      dither_context(pal, DitherMethod::pair2, 2, 1, WidePattern::diagonal)};
    for (const DitherContext& context : contexts) {
        SCOPED_TRACE(int(context.kind));
        const auto rows = cell_pair_costs(pixels, w, h, pal, 8, 8, context, 0.3f);
        ASSERT_EQ(rows.size(), 2u * 2 * 64 * 136);
        for (size_t k = 0; k < 4; ++k) {
            const size_t x0 = (k % 2) * 8, y0 = (k / 2) * 8;
            const DitherContext& local = context_for_region(context, pixels, w, x0, y0, 8, 8);
            for (size_t i = 0; i < 64; ++i)
                for (size_t p = 0; p < 136; ++p) {
                    const Lab& t = pixels[(y0 + i / 8) * w + x0 + i % 8];
                    ASSERT_EQ(rows[(k * 64 + i) * 136 + p],
                              pair_cost(local, t, pal, p, table.pairs[p][0], table.pairs[p][1], 0.3f));
                }
        }
    }
    const auto mixed = pair_cost_rows(pixels, pal, true, 0.3f);
    const auto plain = pair_cost_rows(pixels, pal, false, 0.3f);
    for (size_t i = 0; i < pixels.size(); i += 7)
        for (size_t p = 0; p < 136; ++p) {
            ASSERT_EQ(mixed[i * 136 + p], pair_cost(DitherContext::mix(), pixels[i], pal, p,
                                                    table.pairs[p][0], table.pairs[p][1], 0.3f));
            ASSERT_EQ(plain[i * 136 + p], pair_cost(DitherContext::none(), pixels[i], pal, p,
                                                    table.pairs[p][0], table.pairs[p][1], 0.3f));
        }
}

// Busy windows reach into the partial column that is itself not priced.
TEST(CellPairCosts, WindowsSeeThePartialColumn) {
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const size_t w = 12, h = 8;
    std::vector<Lab> pixels(w * h, Lab{50, 0, 0});
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 8; x < w; ++x) pixels[y * w + x] = {x % 2 ? 0.0f : 100.0f, 0, 0};
    const auto rows = cell_pair_costs(pixels, w, h, pal, 8, 8, DitherContext::edges(), 0.3f);
    ASSERT_EQ(rows.size(), 64u * 136);
    const PairTable& table = build_pair_table();
    const size_t p = pair_index(0, 1);
    EXPECT_EQ(rows[p], pair_cost(DitherContext::none(), pixels[0], pal, p, table.pairs[p][0],
                                 table.pairs[p][1], 0.3f));
}

TEST(CellPairCosts, AreTheSameAtOneThreadAndAtMany) {
    const PaletteLab pal = palette_to_lab(pepto_palette());
    const size_t w = test::all_cases ? 160 : 40, h = test::all_cases ? 200 : 48;
    const auto pixels = random_lab(w * h, 10);
    const auto ramp = dither_context(pal, DitherMethod::pair4, 2, 1, WidePattern::diagonal);
    auto [one, many] = test::at_one_and_many_threads([&] {
        auto rows = cell_pair_costs(pixels, w, h, pal, 4, 8, ramp, 0.15f);
        auto more = pair_cost_rows(pixels, pal, true, 0.15f);
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    });
    EXPECT_TRUE(one == many);
}


// The pruned cell totals against the plain running sums: a pair that is
// summed holds the very bits of the whole-cell sum, and a pair left out is
// sure to cost more than some wanted pair. Cells painted from a palette
// with two equal colours make exact ties; a pixel that is not a number and
// a negative weight (prices that may shrink) must stop every pruning
// (a total that is not a number is never beyond another).
TEST(CellTotals, SumExactlyAndLeaveOutOnlyPairsThatCostMore) {
    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[9] = pal[2];
    const size_t w = 16, h = 8;
    std::mt19937 rng(41);
    const DitherContext contexts[] = {DitherContext::none(), DitherContext::mix(), DitherContext::edges(),
                                      dither_context(pal, DitherMethod::pair2, 1, 1, WidePattern::classic),
                                      dither_context(pal, DitherMethod::pair4, 2, 1, WidePattern::diagonal)};
    size_t left_out = 0;
    for (int round = 0; round < 10; ++round) {
        auto pixels = random_lab(w * h, 50 + round);
        if (round % 3 == 1)
            for (auto& p : pixels) p = pal[rng() % 2 ? 2 : 9];
        if (round == 5) pixels[3] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
        const float weight = round == 7 ? -0.5f : 0.3f;
        std::array<bool, 136> wanted{};
        for (size_t p = 0; p < 136; ++p) wanted[p] = round % 2 == 0 || rng() % 3 != 0;
        const size_t cw = round == 8 ? 4 : 8, ch = round == 9 ? 1 : 8;
        for (const DitherContext& context : contexts) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << int(context.kind));
            const PairPricer pricer(context, pal, weight);
            PairPricer::CellScratch scratch;
            for (size_t x = 0; x + cw <= w; x += cw) {
                std::vector<float> rows(ch * 136);
                pricer.cell_row_sums(pixels, w, x, 0, cw, ch, rows.data());
                const float* whole = rows.data() + (ch - 1) * 136;
                float totals[136];
                pricer.cell_totals(pixels, w, x, 0, cw, ch, wanted, totals, scratch);
                float cheapest = std::numeric_limits<float>::infinity();
                for (size_t p = 0; p < 136; ++p)
                    if (wanted[p] && whole[p] < cheapest) cheapest = whole[p];
                for (size_t p = 0; p < 136; ++p) {
                    if (!wanted[p]) continue;
                    if (std::isinf(totals[p]) && !std::isinf(whole[p])) {
                        EXPECT_TRUE(pricer.prices_grow()) << p;
                        EXPECT_GT(whole[p], cheapest) << p;
                        ++left_out;
                    } else {
                        EXPECT_EQ(std::bit_cast<uint32_t>(totals[p]), std::bit_cast<uint32_t>(whole[p])) << p;
                    }
                }
            }
        }
    }
    EXPECT_GT(left_out, 1000u);
}

// The sixteen distances a pricer hands its callers are `lab_distance`'s,
// bit for bit, under every kind of context (each keeps the palette), for
// signed zeros, infinities and NaN as well as colours.
TEST(PairPricer, DistancesAreLabDistanceBitForBit) {
    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[5] = {-0.0f, 0.0f, -0.0f};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Lab> targets = random_lab(40, 9);
    targets.push_back({-0.0f, -0.0f, 0.0f});
    targets.push_back({inf, 0.0f, -inf});
    targets.push_back({nan, 1.0f, 2.0f});
    targets.push_back(pal[7]);
    const DitherContext contexts[] = {DitherContext::none(), DitherContext::mix(),
                                      DitherContext::ramp(pair_ramps(pal, 2, 0.0f))};
    for (const DitherContext& context : contexts) {
        const PairPricer pricer(context, pal, 0.3f);
        for (const Lab& t : targets) {
            float d[16];
            pricer.distances(t, d);
            for (size_t c = 0; c < 16; ++c)
                ASSERT_EQ(std::bit_cast<uint32_t>(d[c]), std::bit_cast<uint32_t>(lab_distance(t, pal[c]))) << c;
        }
    }
}

// The ramp prices of the pricer, pixel by pixel and summed over cells with
// pruning, against the scalar price, bit for bit: on ramps that end on the
// pairs' palette colours (whose end distances come from the pixel's sixteen
// distances to the palette) and on ramps whose last steps are a hair off
// them (which must price their own ends). A palette with two equal colours,
// a pixel that is not a number and pixels on palette colours are among the
// targets.
TEST(RampPrices, MatchTheScalarPriceWhetherOrNotTheRampsEndOnTheColours) {
    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[9] = pal[2];
    const PairTable& table = build_pair_table();
    const auto nudged = [](PairRamps ramps) {
        for (size_t p = 0; p < 136; ++p) {
            float& l = ramps.entries[p * (ramps.levels + 1) + ramps.levels].l;
            l = std::nextafter(l, 200.0f);
        }
        return DitherContext::ramp(std::move(ramps));
    };
    const DitherContext contexts[] = {DitherContext::ramp(pair_ramps(pal, 2, 0.0f)),
                                      DitherContext::ramp(pair_ramps(pal, 4, 0.3f)),
                                      dither_context(pal, DitherMethod::pair4, 2, 1, WidePattern::diagonal),
                                      nudged(pair_ramps(pal, 2, 0.0f)), nudged(pair_ramps(pal, 4, 0.3f))};
    const size_t w = 16, h = 8;
    auto pixels = random_lab(w * h, 77);
    for (size_t i = 0; i < 16; ++i) pixels[i * 5] = pal[i];
    pixels[7] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    std::array<bool, 136> wanted;
    wanted.fill(true);
    for (size_t k = 0; k < std::size(contexts); ++k) {
        SCOPED_TRACE(::testing::Message() << "context " << k);
        const PairPricer pricer(contexts[k], pal, 0.3f);
        const auto scalar = [&](const Lab& t, size_t p) {
            return pair_cost(contexts[k], t, pal, p, table.pairs[p][0], table.pairs[p][1], 0.3f);
        };
        alignas(32) float prices[136];
        for (const Lab& t : pixels) {
            pricer.price_all(t, prices);
            for (size_t p = 0; p < 136; ++p)
                ASSERT_EQ(std::bit_cast<uint32_t>(prices[p]), std::bit_cast<uint32_t>(scalar(t, p))) << p;
        }
        PairPricer::CellScratch scratch;
        for (size_t x = 0; x < w; x += 8) {
            std::array<float, 136> sums{};
            for (size_t r = 0; r < h; ++r)
                for (size_t c = 0; c < 8; ++c)
                    for (size_t p = 0; p < 136; ++p) sums[p] += scalar(pixels[r * w + x + c], p);
            float totals[136];
            pricer.cell_totals(pixels, w, x, 0, 8, h, wanted, totals, scratch);
            const float cheapest = *std::min_element(sums.begin(), sums.end());
            for (size_t p = 0; p < 136; ++p) {
                if (std::isinf(totals[p]) && !std::isinf(sums[p])) {
                    EXPECT_GT(sums[p], cheapest) << p;
                    continue;
                }
                EXPECT_EQ(std::bit_cast<uint32_t>(totals[p]), std::bit_cast<uint32_t>(sums[p])) << p;
            }
        }
    }
}

// With one pair kept the cell solve takes the pruned totals; with two it
// sums every pair. The first of two must be the one.
TEST(CellTotals, KeepTheSolvesFirstPair) {
    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[14] = pal[6];
    const size_t w = 64, h = 32;
    auto pixels = random_lab(w * h, 8);
    for (size_t i = 0; i < w * h / 2; ++i) pixels[i] = pal[i % 5 ? 6 : 14];
    const DitherContext contexts[] = {DitherContext::none(), DitherContext::mix(), DitherContext::edges(),
                                      dither_context(pal, DitherMethod::pair2, 1, 1, WidePattern::classic)};
    for (const DitherContext& context : contexts)
        for (uint16_t allowed : {uint16_t(0xFFFF), uint16_t(0x4A65)}) {
            SCOPED_TRACE(::testing::Message() << "kind " << int(context.kind) << " allowed " << allowed);
            const auto one = solve_pair_cells(pixels, w, h, pal, allowed, context, 0.15f, 8, 8, 1);
            const auto two = solve_pair_cells(pixels, w, h, pal, allowed, context, 0.15f, 8, 8, 2);
            ASSERT_EQ(one.size(), two.size());
            for (size_t k = 0; k < one.size(); ++k) EXPECT_EQ(one[k].front(), two[k].front()) << k;
        }
}

}  // namespace
}  // namespace zentaril
