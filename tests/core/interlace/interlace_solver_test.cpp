#include "core/interlace/interlace_solver.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

const PaletteRgb& palette() { return colodore_palette(); }

RgbImage filled_with(const Rgb& c) {
    return RgbImage::filled(interlace_width, interlace_height, c[0], c[1], c[2]);
}

// Soft gradients with noise: something of every hue and lightness.
RgbImage photo_like(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-12.0f, 12.0f);
    RgbImage img = RgbImage::filled(interlace_width, interlace_height);
    for (size_t y = 0; y < interlace_height; ++y)
        for (size_t x = 0; x < interlace_width; ++x) {
            float* p = img.pixels.data() + 3 * (y * interlace_width + x);
            p[0] = std::clamp(255.0f * float(x) / 320.0f + noise(rng), 0.0f, 255.0f);
            p[1] = std::clamp(255.0f * float(y) / 200.0f + noise(rng), 0.0f, 255.0f);
            p[2] = std::clamp(128.0f + 100.0f * std::sin(float(x + y) / 30.0f) + noise(rng), 0.0f, 255.0f);
        }
    return img;
}

// Every hires pixel's two colours as the eye gets them (frame 0's, frame 1's).
std::vector<std::pair<uint8_t, uint8_t>> pairs_of(const InterlaceData& d) {
    const std::vector<uint8_t> a = interlace_frame_pixels(d, 0), b = interlace_frame_pixels(d, 1);
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (size_t y = 0; y < interlace_height; ++y)
        for (size_t x = 0; x < interlace_width; ++x)
            out.emplace_back(a[y * 160 + (x >> 1)], interlace_b_at(b.data() + y * 160, x, d.background));
    return out;
}

// A picture of one mix of two colours is solved as that mix everywhere
// inside the border column: the best pair is known, and only the mean of
// the two frames reaches it.
TEST(InterlaceSolve, FindsTheKnownBestPairOfAFlatMix) {
    const PaletteLab lab = palette_to_lab(palette());
    struct Case {
        const char* name;
        uint8_t p, q;
        InterlaceKind kind;
    };
    const Case cases[] = {{"red and orange, drazlace", 2, 8, InterlaceKind::drazlace},
                          {"blue and light blue, mci", 6, 14, InterlaceKind::mci},
                          {"grey and light grey, mci", 12, 15, InterlaceKind::mci}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbImage target = filled_with(lab_to_srgb(interlace_mix(lab[c.p], lab[c.q])));
        for (Quality quality : {Quality::fast, Quality::best}) {
            const InterlaceData d = solve_interlace(
                {target, palette(), 0xFFFF, Dither{DitherMethod::none}, quality, c.kind, 100.0f});
            const auto pairs = pairs_of(d);
            size_t wrong = 0;
            for (size_t y = 0; y < interlace_height; ++y)
                for (size_t x = 1; x < interlace_width; ++x) {
                    const auto [p, q] = pairs[y * interlace_width + x];
                    if (!((p == c.p && q == c.q) || (p == c.q && q == c.p))) ++wrong;
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// A flat palette colour is that colour in both frames: no mix is nearer.
TEST(InterlaceSolve, AFlatPaletteColourNeedsNoMix) {
    for (uint8_t c : {uint8_t(0), uint8_t(5), uint8_t(10)}) {
        const Rgb8& rgb = palette()[c];
        const RgbImage target = filled_with(Rgb{float(rgb[0]), float(rgb[1]), float(rgb[2])});
        const InterlaceData d = solve_interlace({target, palette(), 0xFFFF, Dither{DitherMethod::floyd},
                                                 Quality::fast, InterlaceKind::drazlace, 25.0f});
        for (const auto& [p, q] : pairs_of(d)) {
            ASSERT_EQ(p, c);
            ASSERT_EQ(q, c);
        }
    }
}

// Under every limit and dither no pixel mixes two colours further apart in
// lightness than the limit, but each row's first, whose second colour is
// the background the hardware shows left of the shifted frame; the flicker
// measure counts that one too.
TEST(InterlaceSolve, HonoursTheFlickerLimitInEveryCell) {
    const PaletteLab lab = palette_to_lab(palette());
    const RgbImage target = photo_like(3);
    for (float limit : {0.0f, 8.0f, 25.0f}) {
        for (DitherMethod m : {DitherMethod::none, DitherMethod::bayer4, DitherMethod::floyd}) {
            for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
                SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(int(m)) + " " + std::to_string(int(kind)));
                const InterlaceData d =
                    solve_interlace({target, palette(), 0xFFFF, Dither{m}, Quality::fast, kind, limit});
                const auto pairs = pairs_of(d);
                float worst = 0.0f;
                for (size_t i = 0; i < pairs.size(); ++i) {
                    const float gap = std::fabs(lab[pairs[i].first].l - lab[pairs[i].second].l);
                    worst = std::max(worst, gap);
                    if (i % interlace_width == 0) continue;
                    ASSERT_LE(gap, limit) << int(pairs[i].first) << " " << int(pairs[i].second);
                }
                const auto a = interlace_frame_pixels(d, 0), b = interlace_frame_pixels(d, 1);
                EXPECT_EQ(interlace_flicker(a, b, d.background, lab).worst, worst);
                if (kind == InterlaceKind::drazlace) {
                    EXPECT_EQ(d.screen[0], d.screen[1]);
                }
            }
        }
    }
}

// Mixing two frames reaches shades one frame lacks: the interlace picture
// of a photograph scores better than the same solve limited to pairs of one
// colour (what a single frame can show), and MCI's own screens at least as
// well as Drazlace's shared ones at quality best.
TEST(InterlaceSolve, MixingBeatsASingleFrame) {
    const RgbImage target = photo_like(5);
    const auto score = [&](InterlaceKind kind, float limit, Quality q) {
        return interlace_metric(
            target, solve_interlace({target, palette(), 0xFFFF, Dither{DitherMethod::none}, q, kind, limit}),
            palette());
    };
    const float single = score(InterlaceKind::drazlace, 0.0f, Quality::fast);
    const float mixed = score(InterlaceKind::drazlace, 100.0f, Quality::fast);
    EXPECT_LT(mixed, single);
    EXPECT_LE(score(InterlaceKind::mci, 100.0f, Quality::best),
              score(InterlaceKind::drazlace, 100.0f, Quality::best) * 1.02f);
}

// The optimiser only keeps what lowers the rows' error.
TEST(InterlaceSolve, BestIsNoWorseThanFast) {
    const RgbImage target = photo_like(8);
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        const auto metric = [&](Quality q) {
            return interlace_metric(
                target, solve_interlace({target, palette(), 0xFFFF, Dither{DitherMethod::none}, q, kind, 25.0f}),
                palette());
        };
        EXPECT_LE(metric(Quality::best), metric(Quality::fast) * 1.01f);
    }
}

TEST(InterlaceSolve, SameBytesAtAnyThreadCount) {
    const RgbImage target = photo_like(4);
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        const InterlaceInputs in{target, palette(), 0xFFFF, Dither{DitherMethod::atkinson}, Quality::best, kind, 25.0f};
        InterlaceData one;
        {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
            one = solve_interlace(in);
        }
        EXPECT_EQ(solve_interlace(in), one);
    }
}

// With the background's neighbours in lightness left out, no colour mixes
// with it under the limit: the rows must still show the picture, not only
// the background (every pair but a row's first within the limit).
TEST(InterlaceSolve, ABackgroundWithoutMixesLeavesTheRowsTheirColours) {
    const PaletteLab lab = palette_to_lab(palette());
    // Black above, the mix of purple and green (a grey none of the allowed
    // colours shows alone) below; 2, 8-12 and 15 left out.
    const Rgb grey = lab_to_srgb(interlace_mix(lab[4], lab[5]));
    RgbImage target = filled_with(grey);
    for (size_t i = 0; i < interlace_width * interlace_height / 2 * 3; ++i) target.pixels[i] = 0.0f;
    const uint16_t allowed = 0xFFFF & ~uint16_t(1u << 2 | 0x1F00u | 1u << 15);
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci})
        for (Quality quality : {Quality::fast, Quality::best}) {
            SCOPED_TRACE(std::to_string(int(kind)) + " " + std::to_string(int(quality)));
            const InterlaceData d =
                solve_interlace({target, palette(), allowed, Dither{DitherMethod::none}, quality, kind, 25.0f});
            const auto pairs = pairs_of(d);
            size_t black = 0, mixed = 0;
            for (size_t y = 0; y < interlace_height; ++y)
                for (size_t x = 1; x < interlace_width; ++x) {
                    const auto [p, q] = pairs[y * interlace_width + x];
                    ASSERT_LE(std::fabs(lab[p].l - lab[q].l), 25.0f) << x << ", " << y;
                    if (y < interlace_height / 2 && p == 0 && q == 0) ++black;
                    if (y >= interlace_height / 2 && ((p == 4 && q == 5) || (p == 5 && q == 4))) ++mixed;
                }
            EXPECT_EQ(black, (interlace_width - 1) * interlace_height / 2);
            EXPECT_EQ(mixed, (interlace_width - 1) * interlace_height / 2);
        }
}

// Colours left out of the allowed set are never shown.
TEST(InterlaceSolve, UsesOnlyAllowedColours) {
    const RgbImage target = photo_like(6);
    const uint16_t allowed = 0x00FF;  // colours 0-7
    const InterlaceData d = solve_interlace(
        {target, palette(), allowed, Dither{DitherMethod::none}, Quality::fast, InterlaceKind::mci, 100.0f});
    for (const auto& [p, q] : pairs_of(d)) {
        ASSERT_LT(p, 8);
        ASSERT_LT(q, 8);
    }
}

}  // namespace
}  // namespace zentaril
