#include "core/convert/dither/dither.h"

#include <gtest/gtest.h>

#include "dither_fixtures.h"

namespace zentaril {
namespace {

using testing::colodore_lab;

Dither with_method(DitherMethod method, WidePattern wide = WidePattern::diagonal) {
    Dither d;
    d.method = method;
    d.wide = wide;
    return d;
}

TEST(DitherSetup, TakesTheFormOfTheMethod) {
    using F = DitherSetup::Form;
    struct Case { DitherMethod method; F form; size_t length; };
    const Case cases[] = {
        {DitherMethod::none, F::none, 0},      {DitherMethod::bayer2, F::ordered, 4},
        {DitherMethod::bayer4, F::ordered, 16}, {DitherMethod::bayer8, F::ordered, 32},
        {DitherMethod::blue, F::ordered, 16},  {DitherMethod::pair2, F::pattern, 0},
        {DitherMethod::pair4, F::pattern, 0},  {DitherMethod::floyd, F::diffusion, 0},
        {DitherMethod::sierra2, F::diffusion, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(enum_id(c.method));
        Dither d = with_method(c.method);
        d.strength = 0.8f;
        const DitherSetup s = dither_setup(d, colodore_lab(), 1, 1);
        EXPECT_EQ(s.form, c.form);
        EXPECT_EQ(s.pattern_length, c.length);
        if (c.form == F::ordered) {
            EXPECT_FLOAT_EQ(s.amount, 0.4f);
            EXPECT_EQ(s.spread, d.spread);
        }
        EXPECT_EQ(s.ramps.has_value(), c.form == F::pattern);
    }
}

// The pair ramps take the resolution of the matrix: 8 levels (9 entries a
// pair) on wide pixels with "diagonal", 4 (5 entries) with "classic".
TEST(DitherSetup, PairRampsFollowTheMatrixLevels) {
    const auto diagonal = dither_setup(with_method(DitherMethod::pair2), colodore_lab(), 2, 1);
    ASSERT_TRUE(diagonal.ramps);
    EXPECT_EQ(diagonal.matrix.levels, 8u);
    EXPECT_EQ(diagonal.ramps->entries.size(), 136u * 9u);
    EXPECT_EQ(diagonal.ramps->wide_factor, 0.3f);
    const auto classic = dither_setup(with_method(DitherMethod::pair2, WidePattern::classic),
                                      colodore_lab(), 2, 1);
    EXPECT_EQ(classic.ramps->entries.size(), 136u * 5u);
    const auto square = dither_setup(with_method(DitherMethod::pair4), colodore_lab(), 1, 1);
    EXPECT_EQ(square.ramps->entries.size(), 136u * 17u);
    EXPECT_EQ(square.ramps->wide_factor, 0.0f);
}

// The per-pixel entry gives, pixel by pixel, what the whole-picture
// quantisers give.
TEST(QuantizePixel, AgreesWithTheWholePictureQuantisers) {
    const RgbImage image = testing::noise_image(24, 16, 4);
    const auto masks = testing::four_colour_cells(24, 16, 4, 8);
    for (DitherMethod method : {DitherMethod::none, DitherMethod::bayer2, DitherMethod::bayer8,
                                DitherMethod::blue, DitherMethod::pair2, DitherMethod::pair4}) {
        SCOPED_TRACE(enum_id(method));
        const Dither d = with_method(method);
        const DitherSetup setup = dither_setup(d, colodore_lab(), 2, 1);
        std::vector<uint8_t> whole;
        if (setup.form == DitherSetup::Form::ordered)
            whole = quantize_ordered(image, colodore_lab(), masks, std::nullopt, setup.matrix,
                                     setup.pattern_length, d.strength, d.spread);
        else if (setup.form == DitherSetup::Form::pattern)
            whole = quantize_pattern(image, colodore_lab(), masks, std::nullopt, setup.matrix,
                                     d.spread, 2, 1);
        else
            whole = quantize_nearest(image, colodore_lab(), masks);
        for (size_t y = 0; y < 16; ++y)
            for (size_t x = 0; x < 24; ++x) {
                const float* p = image.at(x, y);
                const Rgb rgb{p[0], p[1], p[2]};
                EXPECT_EQ(quantize_pixel(setup, rgb, srgb_to_lab(rgb), x, y, masks[y * 24 + x],
                                         false, colodore_lab()),
                          whole[y * 24 + x]);
            }
    }
}

TEST(QuantizePixel, EdgePixelsAndDiffusionTakeTheNearestColour) {
    const RgbImage image = testing::noise_image(16, 8, 7);
    for (size_t id = 0; id < enum_count<DitherMethod>; ++id) {
        const auto method = static_cast<DitherMethod>(id);
        SCOPED_TRACE(enum_id(method));
        const DitherSetup setup = dither_setup(with_method(method), colodore_lab(), 2, 1);
        const bool diffusion = setup.form == DitherSetup::Form::diffusion;
        for (size_t i = 0; i < image.pixel_count(); ++i) {
            const float* p = image.pixels.data() + 3 * i;
            const Rgb rgb{p[0], p[1], p[2]};
            const uint8_t nearest = testing::nearest_by_hand(p, 0x0FF0, colodore_lab());
            EXPECT_EQ(quantize_pixel(setup, rgb, srgb_to_lab(rgb), i % 16, i / 16, 0x0FF0, true,
                                     colodore_lab()),
                      nearest);
            if (diffusion) {
                EXPECT_EQ(quantize_pixel(setup, rgb, srgb_to_lab(rgb), i % 16, i / 16, 0x0FF0,
                                         false, colodore_lab()),
                          nearest);
            }
        }
    }
}

TEST(QuantizeNearest, TiesGoToTheLowerColourAndEmptyMasksToZero) {
    // Two palette colours at the same place: the lower number wins.
    PaletteLab palette = colodore_lab();
    palette[9] = palette[4];
    const auto& rgb = colodore_palette()[4];
    const RgbImage image = RgbImage::filled(3, 1, rgb[0], rgb[1], rgb[2]);
    const std::vector<uint16_t> masks = {0xFFFF, 1u << 9 | 1u << 4, 0};
    EXPECT_EQ(quantize_nearest(image, palette, masks), (std::vector<uint8_t>{4, 4, 0}));
    EXPECT_EQ(quantize_nearest(image, palette, {}), (std::vector<uint8_t>{4, 4, 4}));
    EXPECT_TRUE(quantize_nearest(RgbImage{}, palette, {}).empty());
}

// With no strength the ordered methods give exactly the undithered picture,
// and edge pixels are never dithered.
TEST(QuantizeOrdered, NoStrengthAndEdgesGiveTheNearestColour) {
    const RgbImage image = testing::noise_image(32, 16, 8);
    const auto masks = testing::four_colour_cells(32, 16, 4, 8);
    const auto plain = quantize_nearest(image, colodore_lab(), masks);
    const EdgeMask edges{std::vector<uint8_t>(32 * 16, 1), 32, 16};
    for (DitherMethod method :
         {DitherMethod::bayer2, DitherMethod::bayer4, DitherMethod::bayer8, DitherMethod::blue}) {
        SCOPED_TRACE(enum_id(method));
        const auto m = threshold_matrix(method, 2, 1, WidePattern::diagonal);
        const size_t length = ordered_pattern_length(method);
        EXPECT_EQ(quantize_ordered(image, colodore_lab(), masks, std::nullopt, m, length, 0.0f,
                                   0.15f),
                  plain);
        EXPECT_EQ(quantize_ordered(image, colodore_lab(), masks, edges, m, length, 1.0f, 0.15f),
                  plain);
        EXPECT_NE(quantize_ordered(image, colodore_lab(), masks, std::nullopt, m, length, 1.0f,
                                   0.15f),
                  plain);
    }
}

TEST(QuantizeOrdered, SameBytesAtAnyThreadCount) {
    const RgbImage image = testing::gradient_image(128, 96);
    const auto m = threshold_matrix(DitherMethod::blue, 1, 1, WidePattern::diagonal);
    const auto [one, many] = testing::one_and_many_threads<std::vector<uint8_t>>([&] {
        return quantize_ordered(image, colodore_lab(), {}, std::nullopt, m, 16, 1.0f, 0.15f);
    });
    EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace zentaril
