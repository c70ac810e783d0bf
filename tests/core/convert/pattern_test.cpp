#include "core/convert/dither/pattern.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/convert/dither/pair_table.h"
#include "dither_fixtures.h"

namespace zentaril {
namespace {

using testing::colodore_lab;

TEST(PairRamps, HoldEveryPairsMixesWithExactEnds) {
    const PairRamps ramps = pair_ramps(colodore_lab(), 4, 0.0f);
    ASSERT_EQ(ramps.entries.size(), 136u * 5u);
    ASSERT_EQ(ramps.pair_distances.size(), 136u);
    const auto& pairs = build_pair_table().pairs;
    for (size_t p = 0; p < 136; ++p) {
        const uint8_t a = pairs[p][0], b = pairs[p][1];
        EXPECT_EQ(ramps.entries[p * 5], colodore_lab()[a]);
        EXPECT_EQ(ramps.entries[p * 5 + 4], colodore_lab()[b]);
        EXPECT_EQ(ramps.pair_distances[p], lab_distance(colodore_lab()[a], colodore_lab()[b]));
    }
    // Black to white: the middle step is linear 0.5, L* about 76, not 50.
    const Lab middle = ramps.entries[pair_index(0, 1) * 5 + 2];
    EXPECT_NEAR(middle.l, 76.07f, 0.05f);
    // A colour paired with itself stays that colour along its ramp.
    const Lab red = colodore_lab()[2];
    for (size_t k = 0; k < 5; ++k) {
        const Lab e = ramps.entries[pair_index(2, 2) * 5 + k];
        EXPECT_NEAR(e.l, red.l, 0.01f);
        EXPECT_NEAR(e.a, red.a, 0.01f);
        EXPECT_NEAR(e.b, red.b, 0.01f);
    }
}

TEST(RampContext, EmptyAndSingleColourMasks) {
    const PairRamps ramps = pair_ramps(colodore_lab(), 4, 0.0f);
    const Lab grey{50.0f, 0.0f, 0.0f};
    const RampChoice none = ramp_context(ramps, grey, 0, 0.15f);
    EXPECT_EQ(none.level, 0u);
    EXPECT_EQ(none.first, 0);
    EXPECT_EQ(none.second, 0);
    EXPECT_EQ(none.cost, std::numeric_limits<float>::infinity());

    const RampChoice one = ramp_context(ramps, grey, 1u << 6, 0.15f);
    EXPECT_EQ(one.level, 0u);
    EXPECT_EQ(one.first, 6);
    EXPECT_EQ(one.second, 6);
    EXPECT_FLOAT_EQ(one.cost, lab_distance(grey, colodore_lab()[6]));
}

// With spread 0 the choice is simply the nearest ramp entry; with a spread
// the far-apart black and white pair pays for its even mix.
TEST(RampContext, SpreadChargesForMixingDistantColours) {
    const PairRamps ramps = pair_ramps(colodore_lab(), 4, 0.0f);
    const Lab middle = ramps.entries[pair_index(0, 1) * 5 + 2];
    const RampChoice free = ramp_context(ramps, middle, 0b11, 0.0f);
    EXPECT_EQ(free.level, 2u);
    EXPECT_EQ(free.first, 0);
    EXPECT_EQ(free.second, 1);
    EXPECT_EQ(free.cost, 0.0f);

    const RampChoice charged = ramp_context(ramps, middle, 0b11, 0.15f);
    EXPECT_FLOAT_EQ(charged.cost, 0.25f * ramps.pair_distances[pair_index(0, 1)] * 0.15f);
}

// On wide pixels a mix of one part in four costs 1.3 times as much; an even
// mix costs the same as on square pixels.
TEST(RampContext, WidePixelsChargeUnevenMixesMore) {
    const PairRamps square = pair_ramps(colodore_lab(), 4, 0.0f);
    const PairRamps wide = pair_ramps(colodore_lab(), 4, 0.3f);
    EXPECT_FLOAT_EQ(square.step_penalty[1], 0.1875f);
    EXPECT_FLOAT_EQ(wide.step_penalty[1], 0.1875f * 1.3f);
    EXPECT_FLOAT_EQ(wide.step_penalty[3], 0.1875f * 1.3f);
    EXPECT_FLOAT_EQ(wide.step_penalty[2], square.step_penalty[2]);
    EXPECT_EQ(wide.step_penalty[0], 0.0f);
    EXPECT_EQ(wide.step_penalty[4], 0.0f);

    const Lab quarter = square.entries[pair_index(0, 1) * 5 + 1];
    const float base = square.pair_distances[pair_index(0, 1)] * 0.15f;
    const RampChoice s = ramp_context(square, quarter, 0b11, 0.15f);
    const RampChoice w = ramp_context(wide, quarter, 0b11, 0.15f);
    ASSERT_EQ(s.level, 1u);
    ASSERT_EQ(w.level, 1u);
    EXPECT_FLOAT_EQ(s.cost, 0.1875f * base);
    EXPECT_FLOAT_EQ(w.cost, 0.1875f * 1.3f * base);
}

// A slow, obvious search over all candidates in the same order.
RampChoice ramp_by_brute_force(const PairRamps& ramps, const Lab& colour, uint16_t mask,
                               float spread) {
    RampChoice best{0, 0, 0, std::numeric_limits<float>::infinity()};
    for (int a = 0; a < 16; ++a)
        for (int b = a; b < 16; ++b) {
            if (!(mask >> a & 1) || !(mask >> b & 1)) continue;
            const size_t p = pair_index(size_t(a), size_t(b));
            for (size_t k = 0; k <= (a == b ? 0 : ramps.levels); ++k) {
                const float cost = lab_distance(colour, ramps.entries[p * (ramps.levels + 1) + k]) +
                                   ramps.step_penalty[k] * (ramps.pair_distances[p] * spread);
                if (cost < best.cost) best = {k, uint8_t(a), uint8_t(b), cost};
            }
        }
    return best;
}

TEST(RampContext, AgreesWithABruteForceSearch) {
    const PairRamps ramps = pair_ramps(colodore_lab(), 8, 0.3f);
    const RgbImage image = testing::noise_image(40, 1, 3);
    const uint16_t masks[] = {0xFFFF, 0x0F0F, 0b1000000000000011, 0x8421};
    for (size_t i = 0; i < image.width; ++i) {
        const float* p = image.at(i, 0);
        const Lab lab = srgb_to_lab(p[0], p[1], p[2]);
        for (uint16_t mask : masks) {
            const RampChoice got = ramp_context(ramps, lab, mask, 0.15f);
            const RampChoice want = ramp_by_brute_force(ramps, lab, mask, 0.15f);
            EXPECT_EQ(got.level, want.level);
            EXPECT_EQ(got.first, want.first);
            EXPECT_EQ(got.second, want.second);
            EXPECT_EQ(got.cost, want.cost);
        }
    }
}

// Searching many masks at once gives each mask what searching it alone
// gives, to the bit: masks sharing colours and pairs, ties between pairs of
// the same colour seen from different masks, the empty and one-colour
// masks, and colours or spreads whose costs are not numbers or are
// infinite; at the ramps' lengths the dither methods use and one step,
// with the pairs of two colours filling their groups of eight or not.
TEST(RampContexts, EachMaskGetsWhatItsOwnSearchGives) {
    const RgbImage image = testing::noise_image(24, 1, 11);
    const std::vector<std::vector<uint16_t>> mask_lists = {
        {0x0013, 0x0017, 0x0031, 0x0113, 0x0000, 0x0001, 0x8000, 0x0013, 0xFFFF, 0x0F0F, 0x1001, 0x1003,
         0x0102, 0x8421, 0x0003, 0x7FFE, 0x4000},
        // Ten pairs of two colours: two groups, the second with six lanes
        // of padding.
        {0x0013, 0x0031, 0x8421, 0x0003, 0x0020},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; Lab colour; float spread; };
    std::vector<Case> cases;
    for (size_t i = 0; i < image.width; ++i) {
        const float* p = image.at(i, 0);
        cases.push_back({"noise", srgb_to_lab(p[0], p[1], p[2]), i % 3 == 0 ? 0.0f : 0.15f});
    }
    // A palette colour itself: its one-colour pair and every pair holding
    // it at an end cost the same.
    cases.push_back({"a palette colour", colodore_lab()[1], 0.0f});
    cases.push_back({"colour 1, spread", colodore_lab()[1], 0.15f});
    cases.push_back({"a palette colour, spread", colodore_lab()[4], 0.15f});
    cases.push_back({"not a number", Lab{nan, 0.0f, 0.0f}, 0.15f});
    cases.push_back({"infinite colour", Lab{inf, 0.0f, 0.0f}, 0.15f});
    cases.push_back({"infinite spread", colodore_lab()[6], inf});
    cases.push_back({"spread not a number", colodore_lab()[6], nan});
    std::vector<PairRamps> all_ramps;
    for (const auto& [levels, wide] : {std::pair{size_t(4), 0.3f}, std::pair{size_t(8), 0.0f},
                                       std::pair{size_t(16), 0.0f}, std::pair{size_t(1), 0.0f}})
        all_ramps.push_back(pair_ramps(colodore_lab(), levels, wide));
    // Ramps whose pair of colours 0 and 1 ends on a colour a little off
    // colour 1: that end must be measured itself.
    PairRamps moved_end = all_ramps[0];
    moved_end.entries[pair_index(0, 1) * (moved_end.levels + 1) + moved_end.levels].l += 0.5f;
    all_ramps.push_back(std::move(moved_end));
    // Ramps whose pair of colours 0 and 1 has two steps alike, and that
    // step's colour with no spread: the two steps tie at 0, below every
    // colour alone, and the first of them wins.
    PairRamps twin_steps = all_ramps[0];
    const Lab* twin = twin_steps.entries.data() + pair_index(0, 1) * (twin_steps.levels + 1);
    twin_steps.entries[pair_index(0, 1) * (twin_steps.levels + 1) + 2] = twin[1];
    cases.push_back({"a step of colours 0 and 1", twin[1], 0.0f});
    all_ramps.push_back(std::move(twin_steps));
    for (const PairRamps& ramps : all_ramps) {
        for (const std::vector<uint16_t>& masks : mask_lists) {
            SCOPED_TRACE(fmt::format("{} levels, {} masks", ramps.levels, masks.size()));
            std::vector<RampChoice> got(masks.size());
            RampPlan plan;
            plan_ramps(ramps, masks, plan);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                ramp_contexts(ramps, c.colour, plan, masks, c.spread, got);
                for (size_t m = 0; m < masks.size(); ++m) {
                    SCOPED_TRACE(masks[m]);
                    const RampChoice want = ramp_context(ramps, c.colour, masks[m], c.spread);
                    EXPECT_EQ(got[m].level, want.level);
                    EXPECT_EQ(got[m].first, want.first);
                    EXPECT_EQ(got[m].second, want.second);
                    EXPECT_EQ(std::bit_cast<uint32_t>(got[m].cost), std::bit_cast<uint32_t>(want.cost));
                }
            }
        }
    }
}

TEST(QuantizePattern, SingleAndEmptyMasks) {
    const RgbImage image = testing::noise_image(12, 9, 1);
    const ThresholdMatrix m = bayer_matrix(4);
    const std::vector<uint16_t> one(image.pixel_count(), 1u << 11);
    const std::vector<uint16_t> none(image.pixel_count(), 0);
    for (uint8_t c : quantize_pattern(image, colodore_lab(), one, std::nullopt, m, 0.15f, 1, 1))
        EXPECT_EQ(c, 11);
    for (uint8_t c : quantize_pattern(image, colodore_lab(), none, std::nullopt, m, 0.15f, 1, 1))
        EXPECT_EQ(c, 0);
}

TEST(QuantizePattern, ExactPaletteColoursShowAtEveryThreshold) {
    RgbImage image = RgbImage::filled(16, 8);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 16; ++x)
            for (size_t k = 0; k < 3; ++k) image.at(x, y)[k] = float(colodore_palette()[x][k]);
    const auto m = threshold_matrix(DitherMethod::pair2, 2, 1, WidePattern::diagonal);
    const auto out = quantize_pattern(image, colodore_lab(), {}, std::nullopt, m, 0.15f, 2, 1);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 16);
}

// A flat colour under pair4 on square pixels: every 4 x 4 tile shows the
// second colour on exactly `level` of its 16 cells.
TEST(QuantizePattern, FlatColourShowsTheMixStepPerTile) {
    const Rgb colour{120.0f, 90.0f, 160.0f};
    const RgbImage image = RgbImage::filled(16, 8, colour[0], colour[1], colour[2]);
    const ThresholdMatrix m = threshold_matrix(DitherMethod::pair4, 1, 1, WidePattern::diagonal);
    const PairRamps ramps = pair_ramps(colodore_lab(), 16, 0.0f);
    const RampChoice choice = ramp_context(ramps, srgb_to_lab(colour), 0xFFFF, 0.15f);
    ASSERT_NE(choice.first, choice.second);
    ASSERT_GT(choice.level, 0u);
    ASSERT_LT(choice.level, 16u);
    const auto out = quantize_pattern(image, colodore_lab(), {}, std::nullopt, m, 0.15f, 1, 1);
    for (size_t ty = 0; ty < 2; ++ty)
        for (size_t tx = 0; tx < 4; ++tx) {
            size_t second = 0;
            for (size_t y = 0; y < 4; ++y)
                for (size_t x = 0; x < 4; ++x) {
                    const uint8_t c = out[(ty * 4 + y) * 16 + tx * 4 + x];
                    EXPECT_TRUE(c == choice.first || c == choice.second);
                    second += c == choice.second;
                }
            EXPECT_EQ(second, choice.level);
        }
}

TEST(QuantizePattern, EdgePixelsTakeTheirNearestColour) {
    const RgbImage image = testing::noise_image(16, 16, 5);
    const auto masks = testing::four_colour_cells(16, 16, 4, 8);
    EdgeMask edges{std::vector<uint8_t>(256, 1), 16, 16};
    const ThresholdMatrix m = threshold_matrix(DitherMethod::pair2, 2, 1, WidePattern::diagonal);
    const auto out = quantize_pattern(image, colodore_lab(), masks, edges, m, 0.15f, 2, 1);
    for (size_t i = 0; i < out.size(); ++i) {
        const float* p = image.pixels.data() + 3 * i;
        EXPECT_EQ(out[i], testing::nearest_by_hand(p, masks[i], colodore_lab()));
    }
}

// Every pixel as `ramp_context` decides it alone, whatever the masks around
// it: masks that change from pixel to pixel (more of them than a thread
// keeps planned), the full and one-colour masks, pixels on a mix's exact
// cost tie (palette colours, which sit on two pairs' ends) and pixels that
// are not numbers or beyond the range, at both pixel shapes.
TEST(QuantizePattern, EveryPixelGetsWhatItsOwnSearchGives) {
    // A width and a height that are not whole strips and bands too.
    for (const auto& [width, height] : {std::pair{size_t(40), size_t(30)}, std::pair{size_t(37), size_t(11)}}) {
        SCOPED_TRACE(fmt::format("{} x {}", width, height));
        RgbImage image = testing::noise_image(width, height, 3);
        for (size_t x = 0; x < 16; ++x)
            for (size_t k = 0; k < 3; ++k) image.at(x, 0)[k] = float(colodore_palette()[x][k]);
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        image.at(0, 1)[0] = nan;
        image.at(1, 1)[1] = nan;
        image.at(2, 1)[2] = inf;
        image.at(3, 1)[0] = -inf;
        std::vector<uint16_t> masks(image.pixel_count());
        uint32_t seed = 77;
        for (size_t i = 0; i < masks.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            masks[i] = i % 5 == 0 ? uint16_t(0xFFFF) : i % 7 == 0 ? uint16_t(1u << (seed >> 28)) : uint16_t(seed >> 16);
        }
        for (const auto& [method, px_w, wide] : {std::tuple{DitherMethod::pair2, 2, 0.3f},
                                                 std::tuple{DitherMethod::pair4, 1, 0.0f}}) {
            const ThresholdMatrix m = threshold_matrix(method, size_t(px_w), 1, WidePattern::diagonal);
            const PairRamps ramps = pair_ramps(colodore_lab(), m.levels, wide);
            const auto out = quantize_pattern(image, colodore_lab(), masks, std::nullopt, m, 0.15f, size_t(px_w), 1);
            for (size_t i = 0; i < out.size(); ++i) {
                const float* p = image.pixels.data() + 3 * i;
                const RampChoice choice = ramp_context(ramps, srgb_to_lab(p[0], p[1], p[2]), masks[i], 0.15f);
                const float t = m.at(i % image.width, i / image.width);
                const uint8_t want = float(choice.level) / float(m.levels) > t ? choice.second : choice.first;
                EXPECT_EQ(out[i], want) << "pixel " << i << " mask " << masks[i];
            }
        }
    }
}

TEST(QuantizePattern, SameBytesAtAnyThreadCount) {
    const RgbImage image = testing::noise_image(160, 200, 9);
    const auto masks = testing::four_colour_cells(160, 200, 4, 8);
    const ThresholdMatrix m = threshold_matrix(DitherMethod::pair4, 2, 1, WidePattern::diagonal);
    const auto [one, many] = testing::one_and_many_threads<std::vector<uint8_t>>([&] {
        return quantize_pattern(image, colodore_lab(), masks, std::nullopt, m, 0.15f, 2, 1);
    });
    EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace zentaril
