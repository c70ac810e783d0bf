#include "core/editing/dither_core.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

// A flat grey piece of n pixels, all in the region, between black and white.
struct Grey {
    RgbImage image;
    std::vector<uint8_t> mask;
    std::vector<float> thresholds;
    std::vector<uint16_t> allowed;
    ThresholdDither dither;

    Grey(size_t n, float level, uint16_t colours, ThresholdKind kind) {
        image = RgbImage::filled(n, 1, level, level, level);
        mask.assign(n, 1);
        for (size_t i = 0; i < n; ++i) thresholds.push_back((float(i) + 0.5f) / float(n));
        allowed.assign(n, colours);
        dither.image = &image;
        dither.mask = mask;
        dither.thresholds = thresholds;
        dither.allowed = allowed;
        dither.palette_rgb = colodore_palette();
        dither.palette = palette_to_lab(colodore_palette());
        dither.kind = kind;
    }
};

size_t count(const std::vector<uint8_t>& v, uint8_t c) { return size_t(std::count(v.begin(), v.end(), c)); }

TEST(DitherCore, MixesBlackAndWhiteForGreyDarkFirst) {
    for (ThresholdKind kind : {ThresholdKind::bayer4, ThresholdKind::blue, ThresholdKind::pairs}) {
        SCOPED_TRACE(int(kind));
        Grey grey(64, 128, 0b11, kind);  // black 0, white 1
        const std::vector<uint8_t> out = dither_core(grey.dither);
        EXPECT_EQ(count(out, 0) + count(out, 1), 64u);
        // sRGB 128 is about a fifth of white's light.
        EXPECT_NEAR(double(count(out, 1)) / 64, 0.22, 0.08);
        // Patterns give low thresholds the dark entries; a pair gives its
        // second colour to the thresholds below its share.
        const bool pairs = kind == ThresholdKind::pairs;
        EXPECT_EQ(out.front(), pairs ? 1 : 0);
        EXPECT_EQ(out.back(), pairs ? 0 : 1);
    }
}

TEST(DitherCore, EdgeCases) {
    struct Case {
        const char* name;
        ThresholdKind kind;
        uint16_t allowed;
        float amount;
        float threshold;
        uint8_t wanted;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        // sRGB 128 lies nearer white than black in Lab.
        {"amount 0 gives the nearest colour", ThresholdKind::bayer8, 0b11, 0.0f, 0.01f, 1},
        {"below 0 as well", ThresholdKind::bayer2, 0b11, -1.0f, 0.01f, 1},
        {"one colour, pattern", ThresholdKind::bayer4, 1u << 5, 1.0f, 0.9f, 5},
        {"one colour, pairs", ThresholdKind::pairs, 1u << 5, 1.0f, 0.0f, 5},
        {"no colour, pattern", ThresholdKind::bayer4, 0, 1.0f, 0.9f, 0},
        {"no colour, pairs", ThresholdKind::pairs, 0, 1.0f, 0.0f, 0},
        {"threshold 1 is the last entry", ThresholdKind::bayer4, 0b11, 1.0f, 1.0f, 1},
        {"above 1 too", ThresholdKind::bayer4, 0b11, 1.0f, 7.0f, 1},
        {"negative is the first", ThresholdKind::bayer4, 0b11, 1.0f, -3.0f, 0},
        {"not a number is the first", ThresholdKind::bayer4, 0b11, 1.0f, nan, 0},
        {"pairs: the second above its share", ThresholdKind::pairs, 0b11, 1.0f, 0.01f, 1},
        {"pairs: the first below", ThresholdKind::pairs, 0b11, 1.0f, 0.9f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grey grey(1, 128, c.allowed, c.kind);
        grey.thresholds[0] = c.threshold;
        grey.dither.amount = c.amount;
        EXPECT_EQ(dither_core(grey.dither), std::vector<uint8_t>{c.wanted});
    }
}

TEST(DitherCore, PixelsOutsideTheRegionAreZero) {
    Grey grey(4, 200, 0b11, ThresholdKind::pairs);
    grey.mask = {1, 0, 2, 1};
    grey.dither.mask = grey.mask;
    grey.thresholds = {0.0f, 0.0f, 0.0f, 0.0f};
    const std::vector<uint8_t> out = dither_core(grey.dither);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 1);
}

// Levels 0 act as 1: the ramps have only their ends, so a mix is priced at
// the colours themselves and grey between black and white still mixes.
TEST(DitherCore, PairLevelsZeroActsAsOne) {
    Grey zero(64, 128, 0b11, ThresholdKind::pairs), one(64, 128, 0b11, ThresholdKind::pairs);
    zero.dither.levels = 0;
    one.dither.levels = 1;
    EXPECT_EQ(dither_core(zero.dither), dither_core(one.dither));
}

}  // namespace
}  // namespace zentaril
