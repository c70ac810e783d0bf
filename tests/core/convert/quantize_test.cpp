#include "core/convert/dither/quantize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tbb/global_control.h>
#include <vector>

#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/dither.h"
#include "core/convert/dither/pattern.h"
#include "dither_fixtures.h"
#include "photo_fixtures.h"

namespace zentaril {
namespace {

using testing::colodore_lab;

Dither with_method_id(size_t id) {
    Dither d;
    d.method = static_cast<DitherMethod>(id);
    return d;
}

TEST(EdgeMask, OffWithoutProtectionOrPixels) {
    const RgbImage image = testing::noise_image(8, 8, 2);
    EXPECT_FALSE(edge_mask(image, 0.0f, 0));
    EXPECT_FALSE(edge_mask(image, -1.0f, 3));
    EXPECT_FALSE(edge_mask(image, std::nanf(""), 0));
    EXPECT_FALSE(edge_mask(RgbImage{}, 1.0f, 0));
    // One pixel has no gradient at all.
    const auto one = edge_mask(RgbImage::filled(1, 1, 255.0f, 0.0f, 0.0f), 1.0f, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->flags, std::vector<uint8_t>{0});
}

// A vertical step of 12 in L*: its Sobel gradient, divided by 4, is 12 x 4 / 4
// = 12 at the two columns beside the step. Protect 1 marks above 8, protect
// 0.9 above 13.2.
TEST(EdgeMask, MarksStrongGradientsByTheProtectThreshold) {
    RgbImage image = RgbImage::filled(6, 3);
    const Rgb dark = lab_to_srgb(Lab{40.0f, 0.0f, 0.0f});
    const Rgb light = lab_to_srgb(Lab{52.0f, 0.0f, 0.0f});
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 6; ++x)
            for (size_t k = 0; k < 3; ++k) image.at(x, y)[k] = x < 3 ? dark[k] : light[k];
    const auto strong = edge_mask(image, 1.0f, 0);
    ASSERT_TRUE(strong);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 6; ++x)
            EXPECT_EQ(strong->flags[y * 6 + x], x == 2 || x == 3 ? 1 : 0) << x << "," << y;
    const auto weak = edge_mask(image, 0.9f, 0);
    ASSERT_TRUE(weak);
    for (uint8_t f : weak->flags) EXPECT_EQ(f, 0);
}

// Each pass widens the marks by one pixel in the four directions: two
// passes turn one mark into a diamond of 13, cut where it meets the border.
TEST(EdgeMask, GrowWidensIntoADiamondCutAtTheBorder) {
    struct Case { size_t x, y; size_t marked; };
    const Case cases[] = {{4, 4, 13}, {0, 4, 9}, {0, 0, 6}, {1, 1, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x * 10 + c.y);
        EdgeMask mask{std::vector<uint8_t>(81, 0), 9, 9};
        mask.flags[c.y * 9 + c.x] = 1;
        grow_edge_mask(mask, 2);
        size_t marked = 0;
        for (size_t y = 0; y < 9; ++y)
            for (size_t x = 0; x < 9; ++x) {
                const size_t d = (x > c.x ? x - c.x : c.x - x) + (y > c.y ? y - c.y : c.y - y);
                EXPECT_EQ(mask.flags[y * 9 + x], d <= 2 ? 1 : 0);
                marked += mask.flags[y * 9 + x];
            }
        EXPECT_EQ(marked, c.marked);
    }
}

// A bright dot on one row: the columns beside it see the gradient, the dot
// itself (dark on both sides) does not; one grow pass closes the gap.
TEST(EdgeMask, GrowsTheMarksOfTheTarget) {
    RgbImage row = RgbImage::filled(7, 1);
    for (size_t k = 0; k < 3; ++k) row.at(3, 0)[k] = 255.0f;
    const auto marks = edge_mask(row, 1.0f, 0);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->flags, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 0}));
    const auto grown = edge_mask(row, 1.0f, 1);
    EXPECT_EQ(grown->flags, (std::vector<uint8_t>{0, 1, 1, 1, 1, 1, 0}));
    // A flat picture has nothing to grow from.
    const auto flat = edge_mask(RgbImage::filled(7, 7, 128.0f, 128.0f, 128.0f), 1.0f, 1000000);
    ASSERT_TRUE(flat);
    for (uint8_t f : flat->flags) EXPECT_EQ(f, 0);
}

TEST(SobelEnergy, ClampsAtTheBorder) {
    const std::vector<float> plane = {0, 1, 2, 3, 4, 5};  // 3 x 2
    // At (0, 0): gx = (1 + 2 + 4) - (0 + 0 + 3) = 4 with clamping; gy = (3 + 6 + 4) - (0 + 0 + 1) = 12.
    EXPECT_EQ(sobel_energy(plane, 3, 2, 0), 4.0f * 4.0f + 12.0f * 12.0f);
    EXPECT_EQ(sobel_energy(std::vector<float>{7.0f}, 1, 1, 0), 0.0f);
}

// Every method keeps a pixel to its single allowed colour.
TEST(Quantize, SingleColourMasksHoldForEveryMethod) {
    const RgbImage image = testing::noise_image(16, 8, 3);
    std::vector<uint16_t> masks(image.pixel_count());
    for (size_t i = 0; i < masks.size(); ++i) masks[i] = uint16_t(1u << (i % 16));
    for (size_t id = 0; id < enum_count<DitherMethod>; ++id) {
        SCOPED_TRACE(id);
        const Dither d = with_method_id(id);
        const auto shaped = quantize(image, colodore_lab(), d, masks, std::nullopt, 2, 1);
        const auto plain = quantize_plain(image, colodore_lab(), d, masks, std::nullopt);
        for (size_t i = 0; i < masks.size(); ++i) {
            EXPECT_EQ(shaped[i], i % 16);
            EXPECT_EQ(plain[i], i % 16);
        }
    }
}

// Edge pixels come out undithered: the nearest allowed colour under the
// ordered and pattern methods of both entries. Under diffusion they neither
// send nor receive error, which is what a scan without strength gives.
TEST(Quantize, EdgePixelsAreNeverDithered) {
    const RgbImage image = testing::noise_image(24, 16, 6);
    const auto masks = testing::four_colour_cells(24, 16, 4, 8);
    const EdgeMask all{std::vector<uint8_t>(image.pixel_count(), 1), 24, 16};
    std::vector<uint8_t> nearest(image.pixel_count());
    for (size_t i = 0; i < nearest.size(); ++i)
        nearest[i] = testing::nearest_by_hand(image.pixels.data() + 3 * i, masks[i], colodore_lab());
    for (size_t id = 0; id < enum_count<DitherMethod>; ++id) {
        SCOPED_TRACE(id);
        const Dither d = with_method_id(id);
        const auto shaped = quantize(image, colodore_lab(), d, masks, all, 2, 1);
        const auto plain = quantize_plain(image, colodore_lab(), d, masks, all);
        if (id < 7) {
            EXPECT_EQ(shaped, nearest);
            EXPECT_EQ(plain, nearest);
        } else {
            Dither still = d;
            still.strength = 0.0f;
            EXPECT_EQ(shaped, quantize(image, colodore_lab(), still, masks, std::nullopt, 2, 1));
            EXPECT_EQ(plain, quantize_plain(image, colodore_lab(), still, masks, std::nullopt));
            EXPECT_NE(plain, quantize_plain(image, colodore_lab(), d, masks, std::nullopt));
        }
    }
}

// The shaped entry hands each method to its routine with the pixel shape.
TEST(Quantize, DispatchesEachMethodWithThePixelShape) {
    const RgbImage image = testing::noise_image(32, 16, 12);
    const auto masks = testing::four_colour_cells(32, 16, 4, 8);
    EdgeMask edges{std::vector<uint8_t>(image.pixel_count(), 0), 32, 16};
    for (size_t i = 0; i < edges.flags.size(); i += 5) edges.flags[i] = 1;
    const PaletteLab& pal = colodore_lab();
    for (size_t id = 0; id < enum_count<DitherMethod>; ++id) {
        const auto method = static_cast<DitherMethod>(id);
        SCOPED_TRACE(enum_id(method));
        Dither d = with_method_id(id);
        d.wide = WidePattern::rows;
        d.strength = 0.7f;
        std::vector<uint8_t> want;
        if (id == 0) {
            want = quantize_nearest(image, pal, masks);
        } else if (id <= 4) {
            want = quantize_ordered(image, pal, masks, edges, threshold_matrix(method, 2, 1, d.wide),
                                    ordered_pattern_length(method), d.strength, d.spread);
        } else if (id <= 6) {
            want = quantize_pattern(image, pal, masks, edges, threshold_matrix(method, 2, 1, d.wide),
                                    d.spread, 2, 1);
        } else {
            want = error_diffuse_masked(image, pal, masks, edges.flags,
                                        diffusion_kernel(uint8_t(id), 2, 1), d.strength,
                                        d.serpentine, true)
                       .indices;
        }
        EXPECT_EQ(quantize(image, pal, d, masks, edges, 2, 1), want);
    }
}

// Method none ignores the pixel shape and the edges.
TEST(Quantize, NoneIgnoresShapeAndEdges) {
    const RgbImage image = testing::noise_image(16, 16, 13);
    const EdgeMask edges{std::vector<uint8_t>(256, 1), 16, 16};
    const auto want = quantize_nearest(image, colodore_lab(), {});
    EXPECT_EQ(quantize(image, colodore_lab(), with_method_id(0), {}, edges, 4, 4), want);
    EXPECT_EQ(quantize(image, colodore_lab(), with_method_id(0), {}, std::nullopt, 2, 1), want);
}

TEST(QuantizePlain, DispatchesOnSquarePixels) {
    const RgbImage image = testing::noise_image(32, 16, 14);
    const auto masks = testing::four_colour_cells(32, 16, 8, 8);
    const PaletteLab& pal = colodore_lab();
    for (size_t id = 1; id <= 6; ++id) {
        const auto method = static_cast<DitherMethod>(id);
        SCOPED_TRACE(enum_id(method));
        const Dither d = with_method_id(id);
        const ThresholdMatrix m = method == DitherMethod::blue
                                      ? square_blue_noise()
                                      : threshold_matrix(method, 1, 1, WidePattern::diagonal);
        const auto want = id <= 4 ? quantize_ordered_plain(image, pal, masks, std::nullopt, m, d.strength)
                                  : quantize_pattern_plain(image, pal, masks, std::nullopt, m, d.spread);
        EXPECT_EQ(quantize_plain(image, pal, d, masks, std::nullopt), want);
    }
    // Diffusion ids past the table take Floyd-Steinberg, in Lab.
    const auto floyd = error_diffuse_masked(image, pal, masks, {}, diffusion_kernel(7, 1, 1), 1.0f,
                                            true, false)
                           .indices;
    EXPECT_EQ(quantize_plain(image, pal, with_method_id(7), masks, std::nullopt), floyd);
    EXPECT_EQ(quantize_plain(image, pal, with_method_id(23), masks, std::nullopt), floyd);
    EXPECT_NE(quantize_plain(image, pal, with_method_id(11), masks, std::nullopt), floyd);
}

// A solver hands the quantisers the target's Lab it holds: every method
// gives the picture it gives from the target alone, with the pixel shape
// and without, with masks and edges; and the Lab handed in is the one the
// pattern methods read, not a conversion of their own.
TEST(Quantize, HeldLabGivesThePictureOfTheTarget) {
    const RgbImage image = testing::noise_image(32, 16, 21);
    const auto masks = testing::four_colour_cells(32, 16, 8, 8);
    const PaletteLab& pal = colodore_lab();
    const std::vector<Lab> lab = colors_to_lab(image.pixels);
    EdgeMask edges{std::vector<uint8_t>(32 * 16, 0), 32, 16};
    for (size_t i = 0; i < edges.flags.size(); i += 7) edges.flags[i] = 1;
    for (size_t id = 0; id <= 7; ++id) {
        const Dither d = with_method_id(id);
        SCOPED_TRACE(enum_id(d.method));
        for (const std::optional<EdgeMask>& e : {std::optional<EdgeMask>{}, std::optional<EdgeMask>{edges}}) {
            EXPECT_EQ(quantize_plain(image, pal, d, masks, e, lab), quantize_plain(image, pal, d, masks, e));
            EXPECT_EQ(quantize(image, pal, d, masks, e, 2, 1, lab), quantize(image, pal, d, masks, e, 2, 1));
        }
    }
    // Every pixel's Lab taken from the darkest target colour: the pattern
    // pictures follow the Lab, not the pixels.
    const Lab black = srgb_to_lab(0.0f, 0.0f, 0.0f);
    const std::vector<Lab> dark(lab.size(), black);
    const RgbImage black_image = RgbImage::filled(32, 16, 0.0f, 0.0f, 0.0f);
    for (DitherMethod method : {DitherMethod::pair2, DitherMethod::pair4}) {
        Dither d;
        d.method = method;
        SCOPED_TRACE(enum_id(method));
        EXPECT_EQ(quantize_plain(image, pal, d, masks, std::nullopt, dark),
                  quantize_plain(black_image, pal, d, masks, std::nullopt));
        EXPECT_EQ(quantize(image, pal, d, masks, std::nullopt, 2, 1, dark),
                  quantize(black_image, pal, d, masks, std::nullopt, 2, 1));
    }
    // A Lab of another size is refused.
    EXPECT_THROW((void)quantize_plain(image, pal, with_method_id(5), masks, std::nullopt,
                                      std::span<const Lab>(lab).first(10)),
                 std::logic_error);
}

// The plain ordered offset: the channel moves by (t - 0.5) x 48 x strength.
TEST(QuantizeOrderedPlain, OffsetsByTheThreshold) {
    // A grey halfway between palette greys 11 (74) and 12 (123) in sRGB: the
    // offset pushes cells of low threshold down to 11 and high ones up to 12.
    const RgbImage image = RgbImage::filled(2, 2, 98.0f, 98.0f, 98.0f);
    const uint16_t greys = (1u << 11) | (1u << 12);
    const std::vector<uint16_t> masks(4, greys);
    const ThresholdMatrix bayer = bayer_matrix(2);  // 0.125 0.625 / 0.875 0.375
    EXPECT_EQ(quantize_ordered_plain(image, colodore_lab(), masks, std::nullopt, bayer, 1.0f),
              (std::vector<uint8_t>{11, 12, 12, 11}));
    // No strength: every cell its nearest grey.
    const auto flat = quantize_ordered_plain(image, colodore_lab(), masks, std::nullopt, bayer, 0.0f);
    EXPECT_EQ(flat[0], flat[1]);
    EXPECT_EQ(flat[1], flat[2]);
}

// The plain pair search: a colour between black and white at L* of a 1 in
// 4 mix on the 2 x 2 matrix shows white on one cell in four.
TEST(QuantizePatternPlain, RoundsTheMixToTheMatrixLevels) {
    const PaletteLab& pal = colodore_lab();
    const Rgb quarter = lab_to_srgb(Lab{pal[0].l + 0.27f * (pal[1].l - pal[0].l), 0.0f, 0.0f});
    const RgbImage image = RgbImage::filled(2, 2, quarter[0], quarter[1], quarter[2]);
    const std::vector<uint16_t> bw(4, 0b11);
    const ThresholdMatrix bayer = bayer_matrix(2);
    EXPECT_EQ(quantize_pattern_plain(image, pal, bw, std::nullopt, bayer, 0.0f),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    // A mask without colours gives 0.
    const std::vector<uint16_t> none(4, 0);
    EXPECT_EQ(quantize_pattern_plain(image, pal, none, std::nullopt, bayer, 0.15f),
              (std::vector<uint8_t>(4, 0)));
}

// The pair search's choice among prices, both forms against the rule
// written out by hand: the first of equal prices, signed zeros equal, a
// NaN never chosen unless it comes first and then kept, infinities
// ordinary; tables shorter than, equal to and longer than sixteen lanes.
TEST(FirstCheapest, TakesTheFirstLeastAndKeepsALeadingNaN) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> costs;
        size_t want;
    };
    std::vector<Case> cases = {
        {{5.0f}, 0},
        {{nan}, 0},
        {{3.0f, 1.0f, 1.0f, 2.0f}, 1},
        {{nan, 1.0f, 0.0f}, 0},
        {{2.0f, nan, 1.0f, nan}, 2},
        {{inf, inf, nan, inf}, 0},
        {{nan, nan, -inf}, 0},
        {{inf, 7.0f, -inf, -inf}, 2},
        {{0.5f, 0.0f, -0.0f}, 1},
        {{0.5f, -0.0f, 0.0f}, 1},
        {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 0},
    };
    // Past the first run of sixteen lanes: the least in the second run,
    // ties across the runs, and a NaN in the first lane of the second run.
    std::vector<float> long_one(136, 4.0f);
    long_one[17] = 2.0f;
    long_one[135] = 1.0f;
    cases.push_back({long_one, 135});
    long_one[40] = 1.0f;
    cases.push_back({long_one, 40});
    std::vector<float> sixteen(16, 3.0f);
    sixteen[15] = nan;
    sixteen[9] = 2.5f;
    cases.push_back({sixteen, 9});
    std::vector<float> seventeen(17, 3.0f);
    seventeen[16] = 2.0f;
    seventeen[0] = nan;
    cases.push_back({seventeen, 0});
    seventeen[0] = 3.0f;
    cases.push_back({seventeen, 16});
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(first_cheapest_one_lane(cases[c].costs), cases[c].want);
        EXPECT_EQ(first_cheapest(cases[c].costs), cases[c].want);
    }
    EXPECT_THROW((void)first_cheapest(std::vector<float>{}), std::logic_error);
}

// The pair search sixteen pairs at a time gives the one-lane search's
// picture bit for bit: photos and noise, four-colour cells, all sixteen
// colours, masks of one colour, of none and of random colours, both pair
// matrices, spreads from none to large, edges, Lab handed in with NaNs and
// infinities in it, at one thread and at many.
TEST(QuantizePatternPlain, SixteenLanesGiveTheOneLanePicture) {
    const PaletteLab& pal = colodore_lab();
    const size_t w = 64, h = 40;
    const std::vector<RgbImage> images = {testing::photo_like(w, h, 7), testing::noise_image(w, h, 31)};
    std::vector<uint16_t> random_masks(w * h);
    uint32_t state = 99;
    for (uint16_t& m : random_masks) {
        state = state * 1664525u + 1013904223u;
        m = static_cast<uint16_t>(state >> 16);
    }
    for (size_t i = 0; i < random_masks.size(); i += 37) random_masks[i] = 0;
    for (size_t i = 5; i < random_masks.size(); i += 41) random_masks[i] = uint16_t(1u << (i % 16));
    const std::vector<std::vector<uint16_t>> mask_sets = {
        testing::four_colour_cells(w, h, 4, 8), {}, random_masks, std::vector<uint16_t>(w * h, 0xFFFF)};
    EdgeMask edges{std::vector<uint8_t>(w * h, 0), w, h};
    for (size_t i = 0; i < edges.flags.size(); i += 11) edges.flags[i] = 1;
    std::vector<Lab> odd_lab = colors_to_lab(images[0].pixels);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < odd_lab.size(); i += 13) odd_lab[i].l = nan;
    for (size_t i = 3; i < odd_lab.size(); i += 17) odd_lab[i].a = inf;
    for (size_t i = 6; i < odd_lab.size(); i += 19) odd_lab[i] = Lab{-inf, inf, 0.0f};
    for (size_t i = 8; i < odd_lab.size(); i += 23) odd_lab[i] = pal[i % 16];
    // A palette of greys whose steps are exact, and targets at every
    // sixteenth and thirty-second of the way along: the mix steps land on
    // whole and half levels, where the rounding is tested.
    PaletteLab greys{};
    for (size_t c = 0; c < 16; ++c) greys[c] = Lab{64.0f * float(c % 2) + 128.0f * float(c / 8), 0.0f, 0.0f};
    std::vector<Lab> exact_steps(w * h);
    for (size_t i = 0; i < exact_steps.size(); ++i) exact_steps[i] = Lab{2.0f * float(i % 33), 0.0f, 0.0f};
    for (int threads : {1, 0}) {
        std::optional<tbb::global_control> one;
        if (threads == 1) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
        for (DitherMethod method : {DitherMethod::pair2, DitherMethod::pair4}) {
            const ThresholdMatrix m = threshold_matrix(method, 1, 1, WidePattern::diagonal);
            for (float spread : {0.0f, 0.15f, 3.0f})
                for (size_t k = 0; k < mask_sets.size(); ++k)
                    for (size_t im = 0; im < images.size(); ++im) {
                        SCOPED_TRACE(::testing::Message() << threads << " " << enum_id(method) << " "
                                                          << spread << " " << k << " " << im);
                        const auto& masks = mask_sets[k];
                        EXPECT_EQ(quantize_pattern_plain(images[im], pal, masks, std::nullopt, m, spread),
                                  quantize_pattern_plain(images[im], pal, masks, std::nullopt, m, spread, {},
                                                         PairLanes::one));
                        EXPECT_EQ(quantize_pattern_plain(images[im], pal, masks, edges, m, spread),
                                  quantize_pattern_plain(images[im], pal, masks, edges, m, spread, {}, PairLanes::one));
                        EXPECT_EQ(
                            quantize_pattern_plain(images[0], greys, masks, std::nullopt, m, spread, exact_steps),
                            quantize_pattern_plain(images[0], greys, masks, std::nullopt, m, spread, exact_steps,
                                                   PairLanes::one));
                        EXPECT_EQ(quantize_pattern_plain(images[0], pal, masks, std::nullopt, m, spread, odd_lab),
                                  quantize_pattern_plain(images[0], pal, masks, std::nullopt, m, spread, odd_lab,
                                                         PairLanes::one));
                    }
        }
    }
}

// The pair search's rounding against the library's, bit for bit: the 8,193
// floats around every whole and half step up to 16, the most the search's
// matrices have, every 4,099th float up to 2^23, where the fast form hands
// over to the library, and the floats on either side of that hand-over.
TEST(RoundHalfAway, GivesTheLibraryRoundsBits) {
    size_t wrong = 0;
    float first_wrong = 0.0f;
    const auto check = [&](uint32_t bits) {
        const float v = std::bit_cast<float>(bits);
        if (std::bit_cast<uint32_t>(round_half_away(v)) != std::bit_cast<uint32_t>(std::round(v)) &&
            wrong++ == 0)
            first_wrong = v;
    };
    for (int half = 0; half <= 32; ++half) {
        const uint32_t at = std::bit_cast<uint32_t>(0.5f * float(half));
        for (uint32_t bits = at > 4096 ? at - 4096 : 0; bits <= at + 4096; ++bits) check(bits);
    }
    for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(0x1p23f) + 4; bits += 4099) check(bits);
    for (const float v : {-0.0f, 0.49999997f, 8388607.5f, 0x1p23f, 0x1p23f + 1.0f, -0.5f, -2.5f,
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()})
        check(std::bit_cast<uint32_t>(v));
    EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;
}

TEST(Quantize, SameBytesAtAnyThreadCount) {
    const RgbImage image = testing::gradient_image(96, 64);
    const auto masks = testing::four_colour_cells(96, 64, 4, 8);
    const auto edges = edge_mask(image, 0.5f, 1);
    for (size_t id = 0; id < enum_count<DitherMethod>; ++id) {
        SCOPED_TRACE(id);
        const Dither d = with_method_id(id);
        const auto [one, many] = testing::one_and_many_threads<std::vector<uint8_t>>([&] {
            auto a = quantize(image, colodore_lab(), d, masks, edges, 2, 1);
            const auto b = quantize_plain(image, colodore_lab(), d, masks, edges);
            a.insert(a.end(), b.begin(), b.end());
            return a;
        });
        EXPECT_EQ(one, many);
    }
    const auto [e1, e8] = testing::one_and_many_threads<std::optional<EdgeMask>>(
        [&] { return edge_mask(image, 0.8f, 2); });
    EXPECT_EQ(e1, e8);
}

}  // namespace
}  // namespace zentaril
