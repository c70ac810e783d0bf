#include "core/convert/colour/tone.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace zentaril {
namespace {

// A grey of the given lightness (a = b = 0).
Rgb grey(float l) { return lab_to_srgb(Lab{l, 0, 0}); }

RgbImage row_of(std::initializer_list<Rgb> colours) {
    RgbImage img = RgbImage::filled(colours.size(), 1);
    size_t x = 0;
    for (const Rgb& c : colours) {
        std::copy(c.begin(), c.end(), img.at(x++, 0));
    }
    return img;
}

float lightness(const float* p) { return srgb_to_lab(p[0], p[1], p[2]).l; }

TEST(ApplyTone, TheIdentityToneCopiesThePicture) {
    RgbImage img = row_of({{300, -5, 12.5f}, {1, 2, 3}});  // out of range stays as it is
    EXPECT_EQ(apply_tone(img, Tone{}), img);
    Tone t;
    t.brightness = 0.5f;
    const RgbImage empty = apply_tone(RgbImage{{}, 0, 7}, t);
    EXPECT_EQ(empty.height, 7u);
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(ToneCurve, ShapesLightness) {
    struct Case { const char* name; Tone tone; float in; float out; };
    Tone bright; bright.brightness = 1;
    Tone dark; dark.brightness = -1;
    Tone black; black.black = 0.2f;
    Tone gamma; gamma.gamma = 2;
    Tone contrast; contrast.contrast = 2;
    const Case cases[] = {
        {"brightness lifts mid grey to white", bright, 50, 100},
        {"and clamps what is brighter", bright, 80, 100},
        {"brightness -1 blacks out mid grey", dark, 50, 0},
        {"black point below", black, 19, 0},
        {"black point at", black, 20, 0},
        {"black point stretches", black, 60, 50},
        {"black point keeps white", black, 100, 100},
        {"gamma 2", gamma, 25, 50},
        {"gamma clamps first", gamma, -10, 0},
        {"contrast around 50", contrast, 60, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgb rgb = tone_curve(c.in, 0, 0, c.tone, 1, 0);
        EXPECT_NEAR(srgb_to_lab(rgb).l, c.out, 0.02f);
    }
    // Exact black, not merely dark.
    EXPECT_EQ(tone_curve(50, 10, 10, dark, 1, 0), (Rgb{0, 0, 0}));
}

TEST(ApplyTone, TurnsHueAndScalesSaturation) {
    const Rgb colour{140, 112, 100};  // a and b small: the turned colour stays in gamut
    const Lab in = srgb_to_lab(colour);
    Tone half_turn; half_turn.hue = 180;
    const RgbImage turned = apply_tone(row_of({colour}), half_turn);
    const Lab out = srgb_to_lab(turned.at(0, 0)[0], turned.at(0, 0)[1], turned.at(0, 0)[2]);
    EXPECT_NEAR(out.l, in.l, 0.05f);
    EXPECT_NEAR(out.a, -in.a, 0.3f);
    EXPECT_NEAR(out.b, -in.b, 0.3f);
    Tone grey_tone; grey_tone.saturation = 0;
    const RgbImage greyed = apply_tone(row_of({colour}), grey_tone);
    const float* g = greyed.at(0, 0);
    EXPECT_NEAR(g[0], g[1], 0.01f);
    EXPECT_NEAR(g[1], g[2], 0.01f);
}

TEST(ApplyTone, SharpeningLeavesAUniformPictureAlone) {
    const Rgb c = grey(40);
    RgbImage flat = RgbImage::filled(13, 11, c[0], c[1], c[2]);
    Tone t; t.sharpen = 2;
    const RgbImage out = apply_tone(flat, t);
    for (size_t i = 0; i < out.pixels.size(); ++i) EXPECT_NEAR(out.pixels[i], flat.pixels[i], 2e-3f);
}

TEST(ApplyTone, SharpeningSteepensAnEdge) {
    RgbImage edge = RgbImage::filled(12, 3);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 12; ++x) {
            const Rgb c = grey(x < 6 ? 30.0f : 70.0f);
            std::copy(c.begin(), c.end(), edge.at(x, y));
        }
    Tone t; t.sharpen = 1;
    const RgbImage out = apply_tone(edge, t);
    EXPECT_LT(lightness(out.at(5, 1)), 29.0f);
    EXPECT_GT(lightness(out.at(6, 1)), 71.0f);
    EXPECT_NEAR(lightness(out.at(0, 1)), 30.0f, 0.05f);  // far from the edge: unchanged
}

// Absurd but finite values of the unbounded tone settings still give a
// picture of numbers: no infinities meet on the way to a NaN.
TEST(ApplyTone, AbsurdValuesGiveNoNaN) {
    const RgbImage img = row_of({{200, 30, 40}, {10, 220, 90}, {128, 128, 128}, {0, 0, 255}});
    struct Case { const char* name; Tone tone; };
    const Case cases[] = {
        {"saturation", Tone{0, 1, 1, 3e38f, 0, 0, 0}},
        {"negative saturation", Tone{0, 1, 1, -3e38f, 0, 0, 0}},
        {"brightness with sharpening", Tone{3e38f, 0, 1, 1, 0, -3e38f, 0}},
        {"sharpening at contrast 0", Tone{0, 0, 1, 1, 0, 3e38f, 0}},
        {"hue", Tone{0, 1, 1, 1, 3e38f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbImage out = apply_tone(img, c.tone);
        for (const float v : out.pixels) EXPECT_FALSE(std::isnan(v));
    }
}

TEST(GaussianBlur, UsesNineNormalisedTapsAtSigmaOne) {
    // An impulse shows the taps: exp(-i^2 / 2) over their sum, i = -4..4.
    std::vector<float> plane(21 * 1, 0.0f);
    plane[10] = 1.0f;
    const auto out = gaussian_blur(plane, 21, 1, 1.0f);
    double sum = 0;
    for (int i = -4; i <= 4; ++i) sum += std::exp(-i * i / 2.0);
    for (int i = -5; i <= 5; ++i) {
        const double want = std::abs(i) <= 4 ? std::exp(-i * i / 2.0) / sum : 0.0;
        EXPECT_NEAR(out[size_t(10 + i)], want, 1e-6) << i;
    }
    // A sigma that is not a number reaches no neighbour: one tap, r = 0.
    EXPECT_EQ(gaussian_blur(plane, 21, 1, NAN).size(), 21u);
}

TEST(ApplyTone, GivesTheSameBytesAtAnyThreadCount) {
    RgbImage img = RgbImage::filled(157, 93);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = float((i * 31) % 256);
    Tone t;
    t.sharpen = 0.7f; t.hue = 25; t.gamma = 1.3f; t.black = 0.05f; t.saturation = 1.2f;
    RgbImage one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = apply_tone(img, t);
    }
    EXPECT_EQ(one, apply_tone(img, t));
}

// Unsharpened, every pixel holds the bits of the curve of its own Lab
// value, across every piece of the pool's loop (the picture is several
// pieces large): colours inside the gamut, beyond it (clamped), black
// from a lightness at or below 0, and a NaN pixel.
TEST(ApplyTone, UnsharpenedIsThePerPixelCurveOfTheLabValue) {
    RgbImage img = RgbImage::filled(211, 67);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = float((i * 37) % 256) + 0.25f;
    img.pixels[3 * 500 + 1] = std::numeric_limits<float>::quiet_NaN();
    // Any NaN is one value here: which of them an operation gives is the
    // compiler's choice.
    const auto bits = [](float v) { return std::isnan(v) ? 0x7FC00000u : std::bit_cast<uint32_t>(v); };
    struct Case { float brightness, saturation, black; };
    for (const Case c : {Case{0.1f, 1.4f, 0.0f}, Case{-0.6f, 3.0f, 0.0f}, Case{0.0f, 1.0f, 0.4f}})
        for (const float sharpen : {0.0f, -0.0f}) {
            Tone t;
            t.sharpen = sharpen; t.hue = 40; t.gamma = 0.8f; t.brightness = c.brightness; t.saturation = c.saturation;
            t.black = c.black;
            const float h = t.hue * (std::numbers::pi_v<float> / 180.0f);
            const RgbImage out = apply_tone(img, t);
            ASSERT_EQ(out.pixels.size(), img.pixels.size());
            size_t differing = 0;
            for (size_t i = 0; i < img.pixel_count(); ++i) {
                const float* p = img.pixels.data() + 3 * i;
                const Lab lab = srgb_to_lab(p[0], p[1], p[2]);
                const Rgb want = tone_curve(lab.l, lab.a, lab.b, t, std::cos(h), std::sin(h));
                for (size_t k = 0; k < 3; ++k) differing += bits(want[k]) != bits(out.pixels[3 * i + k]);
            }
            EXPECT_EQ(differing, 0u) << "brightness " << c.brightness << ", sharpen " << sharpen;
        }
}

}  // namespace
}  // namespace zentaril
