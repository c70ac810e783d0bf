#include "core/convert/dither/mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "core/convert/dither/threshold.h"
#include "dither_fixtures.h"

namespace zentaril {
namespace {

using testing::colodore_lab;

constexpr uint16_t black_and_white = 0b11;  // colours 0 and 1

// A grey of linear 0.5 between black and white only: the running error picks
// white, white, black, white, so three of every four cells show white.
TEST(MixSequence, FollowsTheTargetThroughTheCarriedError) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    std::array<uint8_t, 4> seq{};
    mix_sequence(Rgb{0.5f, 0.5f, 0.5f}, black_and_white, colodore_lab(), linear, 0.5f, seq);
    EXPECT_EQ(seq, (std::array<uint8_t, 4>{1, 1, 0, 1}));

    // With no error feedback the nearest colour repeats.
    mix_sequence(Rgb{0.5f, 0.5f, 0.5f}, black_and_white, colodore_lab(), linear, 0.0f, seq);
    EXPECT_EQ(seq, (std::array<uint8_t, 4>{1, 1, 1, 1}));

    // A mask without colours yields colour 0 throughout.
    mix_sequence(Rgb{0.5f, 0.5f, 0.5f}, 0, colodore_lab(), linear, 0.5f, seq);
    EXPECT_EQ(seq, (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(MixError, WeighsTheMeanAgainstTheScatter) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const Lab grey = srgb_to_lab(Rgb{linear_to_srgb255(0.5f), linear_to_srgb255(0.5f),
                                     linear_to_srgb255(0.5f)});
    EXPECT_NEAR(grey.l, 76.07f, 0.01f);
    const std::array<uint8_t, 4> mixed{1, 1, 0, 1};
    const std::array<uint8_t, 4> white{1, 1, 1, 1};
    EXPECT_NEAR(mix_error(grey, mixed, colodore_lab(), linear, 0.075f), 318.1f, 0.5f);
    EXPECT_NEAR(mix_error(grey, white, colodore_lab(), linear, 0.075f), 572.7f, 0.5f);
    // Weight 0 leaves only the distance to the mean.
    const float mean_l = 116.0f * std::cbrt(0.75f) - 16.0f;
    EXPECT_NEAR(mix_error(grey, mixed, colodore_lab(), linear, 0.0f),
                (mean_l - grey.l) * (mean_l - grey.l), 0.1f);
}

// The worked example: sorted black, white, white, white, so under the 2 x 2
// Bayer thresholds only the cell of threshold 0.125 shows black, with and
// without the retry over near colours.
TEST(PatternColor, ReproducesTheGreyBetweenBlackAndWhite) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const float v = linear_to_srgb255(0.5f);
    const Rgb grey{v, v, v};
    const ThresholdMatrix bayer = bayer_matrix(2);
    for (float spread : {0.0f, 0.15f}) {
        SCOPED_TRACE(spread);
        std::vector<uint8_t> cells;
        for (float t : bayer.thresholds)
            cells.push_back(pattern_color(grey, black_and_white, colodore_lab(), linear, 4, 0.5f,
                                          spread, t));
        EXPECT_EQ(cells, (std::vector<uint8_t>{0, 1, 1, 1}));
    }
}

TEST(PatternColor, FallsBackToTheNearestColour) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const float v = linear_to_srgb255(0.5f);
    const Rgb grey{v, v, v};
    struct Case { const char* name; uint16_t mask; size_t length; float amount; uint8_t expect; };
    const Case cases[] = {
        {"length 1", black_and_white, 1, 0.5f, 1},
        {"length 0", black_and_white, 0, 0.5f, 1},
        {"no amount", black_and_white, 4, 0.0f, 1},
        {"negative amount", black_and_white, 4, -1.0f, 1},
        {"one colour", 0b1, 4, 0.5f, 0},
        {"no colour", 0, 4, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At the threshold that would show black in the worked example.
        EXPECT_EQ(pattern_color(grey, c.mask, colodore_lab(), linear, c.length, c.amount, 0.15f,
                                0.125f),
                  c.expect);
    }
}

// A pixel that is exactly a palette colour shows it at every threshold.
TEST(PatternColor, ExactPaletteColoursShowEverywhere) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const auto& rgb = colodore_palette();
    for (uint8_t c = 0; c < 16; ++c) {
        SCOPED_TRACE(int(c));
        const Rgb colour{float(rgb[c][0]), float(rgb[c][1]), float(rgb[c][2])};
        for (float t : {0.001f, 0.3f, 0.6f, 0.999f})
            for (size_t length : {size_t{4}, size_t{16}, size_t{32}})
                EXPECT_EQ(pattern_color(colour, 0xFFFF, colodore_lab(), linear, length, 0.5f,
                                        0.15f, t),
                          c);
    }
}

// The sequence is sorted dark to light and the threshold picks along it:
// the lowest threshold the darkest entry, the highest the lightest; out of
// range thresholds saturate.
TEST(PatternColor, ThresholdPicksAlongTheSortedSequence) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const float v = linear_to_srgb255(0.5f);
    const Rgb grey{v, v, v};
    auto at = [&](float t) {
        return pattern_color(grey, black_and_white, colodore_lab(), linear, 4, 0.5f, 0.0f, t);
    };
    EXPECT_EQ(at(0.0001f), 0);
    EXPECT_EQ(at(0.999f), 1);
    EXPECT_EQ(at(-3.0f), 0);
    EXPECT_EQ(at(std::nanf("")), 0);
    EXPECT_EQ(at(7.0f), 1);
}

// Entries of equal L* are ordered by colour number, so a palette with two
// colours of the same lightness still gives one fixed pattern.
TEST(PatternColor, EqualLightnessSortsByColourNumber) {
    PaletteLab palette = colodore_lab();
    palette[5] = Lab{50.0f, 40.0f, 0.0f};
    palette[9] = Lab{50.0f, -40.0f, 0.0f};
    const PaletteLinear linear = linear_palette(palette);
    const uint16_t mask = (1u << 5) | (1u << 9);
    const Rgb grey = lab_to_srgb(Lab{50.0f, 0.0f, 0.0f});
    std::array<uint8_t, 16> seq{};
    mix_sequence(Rgb{srgb255_to_linear(grey[0]), srgb255_to_linear(grey[1]),
                     srgb255_to_linear(grey[2])},
                 mask, palette, linear, 0.5f, seq);
    size_t fives = 0;
    for (uint8_t c : seq) fives += c == 5;
    ASSERT_GT(fives, 0u);
    ASSERT_LT(fives, 16u);
    // The first `fives` thresholds show colour 5, the rest colour 9.
    for (size_t k = 0; k < 16; ++k) {
        const float t = (float(k) + 0.5f) / 16.0f;
        EXPECT_EQ(pattern_color(grey, mask, palette, linear, 16, 0.5f, 0.0f, t),
                  k < fives ? 5 : 9);
    }
}

// Over a tile the colours of the sequence appear in proportion, and their
// mean follows the target.
TEST(PatternColor, TileMeanFollowsTheTarget) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const ThresholdMatrix bayer = bayer_matrix(4);
    for (float level : {0.1f, 0.3f, 0.7f}) {
        const float v = linear_to_srgb255(level);
        float mean = 0.0f;
        for (float t : bayer.thresholds)
            mean += linear[pattern_color(Rgb{v, v, v}, black_and_white, colodore_lab(), linear,
                                         16, 0.5f, 0.0f, t)][0];
        EXPECT_NEAR(mean / 16.0f, level, 1.0f / 16.0f + 1e-3f);
    }
}

// The obvious way: build the sequence (and the retry over near colours),
// sort all of it, index it.
uint8_t pattern_color_by_hand(const Rgb& rgb, uint16_t mask, const PaletteLab& palette,
                              const PaletteLinear& linear, size_t length, float amount,
                              float spread, float threshold) {
    const Lab lab = srgb_to_lab(rgb);
    if (std::popcount(mask) <= 1 || length < 2 || amount <= 0.0f) {
        float best = 1e30f;
        uint8_t pick = 0;
        for (uint8_t c = 0; c < 16; ++c)
            if ((mask >> c & 1) && lab_distance(lab, palette[c]) < best) {
                best = lab_distance(lab, palette[c]);
                pick = c;
            }
        return pick;
    }
    const Rgb target{srgb255_to_linear(rgb[0]), srgb255_to_linear(rgb[1]), srgb255_to_linear(rgb[2])};
    std::vector<uint8_t> seq(std::min<size_t>(length, 64));
    mix_sequence(target, mask, palette, linear, amount, seq);
    if (spread * 0.5f > 0.0f) {
        float d = 1e30f;
        for (int c = 0; c < 16; ++c)
            if (mask >> c & 1) d = std::min(d, lab_distance(lab, palette[c]));
        uint16_t near = 0;
        for (int c = 0; c < 16; ++c)
            if ((mask >> c & 1) && lab_distance(lab, palette[c]) <= 9.0f * d + 1.0f)
                near = uint16_t(near | 1u << c);
        bool strays = false;
        for (uint8_t c : seq) strays = strays || !(near >> c & 1);
        if (strays) {
            std::vector<uint8_t> retry(seq.size());
            mix_sequence(target, near, palette, linear, amount, retry);
            if (mix_error(lab, retry, palette, linear, spread * 0.5f) <
                mix_error(lab, seq, palette, linear, spread * 0.5f))
                seq = retry;
        }
    }
    std::stable_sort(seq.begin(), seq.end(), [&](uint8_t p, uint8_t q) {
        return palette[p].l < palette[q].l || (palette[p].l == palette[q].l && p < q);
    });
    const float scaled = threshold * float(seq.size());
    const size_t index = scaled > 0.0f ? std::min(size_t(scaled), seq.size() - 1) : 0;
    return seq[index];
}

TEST(PatternColor, AgreesWithTheSortedSequence) {
    const PaletteLinear linear = linear_palette(colodore_lab());
    const RgbImage colours = testing::noise_image(64, 1, 31);
    const uint16_t masks[] = {0xFFFF, 0x00FF, 0b1000100010001, 0b111, 0xF0F0};
    for (size_t i = 0; i < colours.width; ++i) {
        const float* p = colours.at(i, 0);
        const Rgb rgb{p[0], p[1], p[2]};
        for (uint16_t mask : masks)
            for (size_t length : {size_t{4}, size_t{16}, size_t{32}})
                for (float t : {0.01f, 0.26f, 0.5f, 0.74f, 0.99f})
                    EXPECT_EQ(pattern_color(rgb, mask, colodore_lab(), linear, length, 0.5f, 0.15f, t),
                              pattern_color_by_hand(rgb, mask, colodore_lab(), linear, length, 0.5f,
                                                    0.15f, t));
    }
}

}  // namespace
}  // namespace zentaril
