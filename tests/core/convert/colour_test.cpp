#include "core/convert/colour/colour.h"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

#include "core/convert/colour/colour_lanes.h"
#include "core/convert/colour/linear_light.h"

namespace zentaril {
namespace {

// The own cube root replaces the library's in the Lab curve only if it gives
// the very same bits, so it is compared at every float it computes itself
// (2^-7 up to 2^6, 109 million values) and at the edges where it hands
// over to the library.
TEST(CubeRoot, IsTheLibrarysRootAtEveryFloatItComputes) {
    const uint32_t first = std::bit_cast<uint32_t>(0x1p-7f), last = std::bit_cast<uint32_t>(0x1p6f);
    const size_t differing = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(first, last, 1u << 16), size_t(0),
        [](const tbb::blocked_range<uint32_t>& range, size_t count) {
            for (uint32_t bits = range.begin(); bits != range.end(); ++bits) {
                const float t = std::bit_cast<float>(bits);
                count += std::bit_cast<uint32_t>(cube_root(t)) !=
                         std::bit_cast<uint32_t>(std::cbrt(t));
            }
            return count;
        },
        std::plus<>());
    EXPECT_EQ(differing, 0u);
    for (float t : {0.0f, -0.0f, 1e-30f, 0.0078f, 0x1p6f, 1e6f, 3e38f, -8.0f,
                    std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        const float root = cube_root(t), library = std::cbrt(t);
        EXPECT_TRUE(std::bit_cast<uint32_t>(root) == std::bit_cast<uint32_t>(library) ||
                    (std::isnan(root) && std::isnan(library)))
            << t;
    }
}

// The eight-lane root and Lab curve give the one-value forms' bits in every
// lane: at every float the lanes root themselves (2^-7 up to 2^6), and for
// lanes the library roots (zeros, tiny, huge, negative, infinite and NaN
// values) mixed among lanes that do not, on both sides of the curve's break.
TEST(CubeRoot, EightLanesGiveTheOneValueBits) {
    const auto same = [](float x, float y) {
        return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
    };
    const uint32_t first = std::bit_cast<uint32_t>(0x1p-7f), last = std::bit_cast<uint32_t>(0x1p6f);
    const size_t differing = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(first, last, 1u << 16), size_t(0),
        [&](const tbb::blocked_range<uint32_t>& range, size_t count) {
            float in[8], out[8];
            for (uint32_t bits = range.begin(); bits < range.end(); bits += 8) {
                for (uint32_t k = 0; k < 8; ++k) in[k] = std::bit_cast<float>(std::min(bits + k, last - 1));
                lanes::cube_root8(in, out);
                for (size_t k = 0; k < 8; ++k) count += !same(out[k], cube_root(in[k]));
            }
            return count;
        },
        std::plus<>());
    EXPECT_EQ(differing, 0u);
    const float edges[] = {0.0f, -0.0f, 1e-30f, 0.0078f, 0.008856f, 0.0088561f, 0x1p6f, 1e6f, 3e38f, -8.0f,
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (size_t start = 0; start < std::size(edges); ++start) {
        float in[8], roots[8], curve[8];
        for (size_t k = 0; k < 8; ++k) in[k] = k % 2 ? edges[(start + k / 2) % std::size(edges)] : 0.5f + float(k);
        lanes::cube_root8(in, roots);
        lanes::lab_f8(in, curve);
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_TRUE(same(roots[k], cube_root(in[k]))) << in[k];
            EXPECT_TRUE(same(curve[k], colour_detail::lab_f(in[k]))) << in[k];
        }
    }
}

// The error diffusion reads a source colour's lightness from its Lab value
// instead of through its linear-light form: both must hold the same bits,
// for whole bytes (the table), values between them, values beyond 0-255
// and a NaN.
TEST(SrgbToLab, LightnessIsTheLightnessOfTheLinearColour) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-20.0f, 275.0f);
    for (int i = 0; i < 20000; ++i) {
        float c[3];
        for (float& v : c) v = i % 2 ? any(rng) : float(rng() % 256);
        if (i == 7) c[1] = std::numeric_limits<float>::quiet_NaN();
        const float linear = linear_lightness(srgb255_to_linear(c[0]), srgb255_to_linear(c[1]),
                                              srgb255_to_linear(c[2]));
        const float lab = srgb_to_lab(c[0], c[1], c[2]).l;
        ASSERT_TRUE(std::bit_cast<uint32_t>(linear) == std::bit_cast<uint32_t>(lab) ||
                    (std::isnan(linear) && std::isnan(lab)))
            << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(SrgbToLab, BlackAndWhiteSitAtTheEndsOfLightness) {
    const Lab black = srgb_to_lab(0, 0, 0);
    EXPECT_NEAR(black.l, 0.0f, 1e-4f);
    EXPECT_NEAR(black.a, 0.0f, 1e-4f);
    EXPECT_NEAR(black.b, 0.0f, 1e-4f);
    const Lab white = srgb_to_lab(255, 255, 255);
    EXPECT_NEAR(white.l, 100.0f, 1e-3f);
    EXPECT_NEAR(white.a, 0.0f, 1e-2f);
    EXPECT_NEAR(white.b, 0.0f, 1e-2f);
}

// Reference values of the same formulas in double precision; the float
// result must agree to float rounding, which catches a wrong constant.
TEST(SrgbToLab, MatchesTheFormulaInDoublePrecision) {
    const auto reference = [](double r, double g, double b) {
        auto lin = [](double v) {
            const double c = v / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        const double R = lin(r), G = lin(g), B = lin(b);
        const double x = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.9505;
        const double y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
        const double z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.089;
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
        return Lab{float(116 * f(y) - 16), float(500 * (f(x) - f(y))), float(200 * (f(y) - f(z)))};
    };
    const float samples[][3] = {{129, 51, 56}, {46, 44, 155}, {237, 241, 113},
                                {3, 2, 1},     {10.5f, 200, 77}, {255, 0, 0}};
    for (const auto& s : samples) {
        const Lab got = srgb_to_lab(s[0], s[1], s[2]);
        const Lab want = reference(s[0], s[1], s[2]);
        EXPECT_NEAR(got.l, want.l, 2e-3f);
        EXPECT_NEAR(got.a, want.a, 2e-3f);
        EXPECT_NEAR(got.b, want.b, 2e-3f);
    }
}

TEST(LabToSrgb, RoundTripsColoursInsideTheCube) {
    const float samples[][3] = {{129, 51, 56}, {117, 206, 200}, {12, 12, 12}, {250, 3, 128}};
    for (const auto& s : samples) {
        const Rgb back = lab_to_srgb(srgb_to_lab(s[0], s[1], s[2]));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], s[c], 0.02f);
    }
}

TEST(LabToSrgb, ClampsColoursOutsideTheCube) {
    const Lab cases[] = {{-20, 0, 0}, {150, 0, 0}, {50, 200, -200}, {50, -200, 200}};
    for (const Lab& lab : cases) {
        const Rgb rgb = lab_to_srgb(lab);
        for (float v : rgb) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 255.0f);
        }
    }
    EXPECT_EQ(lab_to_srgb({-20, 0, 0}), (Rgb{0, 0, 0}));
}

TEST(SrgbToLinearTable, UsesTheLinearBranchUpToTheThreshold) {
    const auto& t = srgb_to_linear_table();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[255], 1.0f);
    EXPECT_EQ(t[10], (10.0f / 255.0f) / 12.92f);
    EXPECT_EQ(t[11], std::pow((11.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
    // Whole values come from the table, others from the formula; both agree.
    EXPECT_EQ(srgb255_to_linear(128.0f), t[128]);
    EXPECT_NEAR(srgb255_to_linear(128.5f), (t[128] + t[129]) / 2, 1e-3f);
    EXPECT_NEAR(linear_to_srgb255(t[200]), 200.0f, 1e-3f);
}

TEST(ColorsToLab, KeepsOrderAndGivesTheSameBytesAtAnyThreadCount) {
    // Larger than the conversions kept for a second asking, so both runs convert.
    constexpr size_t n = 512 * 512 + 1;
    std::vector<float> rgb(3 * n);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float((i * 37) % 256);
    std::vector<Lab> one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = colors_to_lab(rgb);
    }
    const std::vector<Lab> many = colors_to_lab(rgb);
    ASSERT_EQ(one.size(), n);
    EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(Lab)));
    EXPECT_EQ(one[7], srgb_to_lab(rgb[21], rgb[22], rgb[23]));
}

// The conversion reads its linear light from `colors_to_linear`: every
// pixel must still hold `srgb_to_lab`'s bits, for whole bytes, values
// between, values beyond 0-255, zeros of both signs, infinities and NaNs.
TEST(ColorsToLab, IsSrgbToLabAtEveryPixel) {
    const float specials[] = {0.0f, -0.0f, 255.0f, 256.0f, -1.0f, -0.5f, 1e-20f, 300.25f,
                              std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(-10.0f, 265.0f);
    std::vector<float> rgb(3 * 20000);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = i % 7 == 0 ? specials[(i / 7) % std::size(specials)] : i % 2 ? float(rng() % 256) : any(rng);
    for (size_t i = 0; i < 3 * 16; ++i) rgb[i] = i % 5 ? -0.0f : 0.0f;
    const std::vector<Lab> lab = colors_to_lab(rgb);
    ASSERT_EQ(lab.size(), rgb.size() / 3);
    const auto bits = [](float v) { return std::isnan(v) ? 0x7FC00000u : std::bit_cast<uint32_t>(v); };
    size_t differing = 0;
    for (size_t i = 0; i < lab.size(); ++i) {
        const Lab want = srgb_to_lab(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        if (bits(lab[i].l) != bits(want.l) || bits(lab[i].a) != bits(want.a) || bits(lab[i].b) != bits(want.b)) {
            if (differing++ < 5) ADD_FAILURE() << "pixel " << i;
        }
    }
    EXPECT_EQ(differing, 0u);
}

TEST(ColorsToLab, AKeptConversionIsHandedOutOnlyForTheVeryPixelsItCameFrom) {
    std::vector<float> a(3 * 64000), b(3 * 64000);
    for (size_t i = 0; i < a.size(); ++i) a[i] = float((i * 53) % 256);
    for (size_t i = 0; i < b.size(); ++i) b[i] = float((i * 11) % 256);
    const std::vector<Lab> first = colors_to_lab(a);
    (void)colors_to_lab(b);
    // Asked again after another picture: the same values.
    EXPECT_EQ(0, std::memcmp(first.data(), colors_to_lab(a).data(), first.size() * sizeof(Lab)));
    // One channel of one pixel changed, by the least step a float has.
    a[3 * 40000 + 1] = std::nextafter(a[3 * 40000 + 1], 1000.0f);
    const std::vector<Lab> changed = colors_to_lab(a);
    EXPECT_EQ(changed[40000], srgb_to_lab(a[120000], a[120001], a[120002]));
    EXPECT_NE(changed[40000], first[40000]);
    EXPECT_EQ(changed[39999], first[39999]);
}

// The linear-light channels of a picture, whole bytes and values between,
// at one thread and many, and handed out again only for the very pixels
// they came from.
TEST(ColorsToLinear, GivesEveryChannelsLinearValueAndKeepsItOnlyForTheSamePixels) {
    std::vector<float> a(3 * 64000), b(3 * 64000);
    for (size_t i = 0; i < a.size(); ++i) a[i] = i % 5 ? float((i * 53) % 256) : float(i % 997) / 3.7f;
    for (size_t i = 0; i < b.size(); ++i) b[i] = float((i * 11) % 256);
    std::vector<float> one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = colors_to_linear(a);
    }
    ASSERT_EQ(one.size(), a.size());
    for (size_t i = 0; i < a.size(); i += 7)
        ASSERT_EQ(std::bit_cast<uint32_t>(one[i]), std::bit_cast<uint32_t>(srgb255_to_linear(a[i]))) << i;
    (void)colors_to_linear(b);
    EXPECT_EQ(0, std::memcmp(one.data(), colors_to_linear(a).data(), one.size() * sizeof(float)));
    a[120001] = std::nextafter(a[120001], 1000.0f);
    const std::vector<float> changed = colors_to_linear(a);
    EXPECT_EQ(changed[120001], srgb255_to_linear(a[120001]));
    EXPECT_NE(changed[120001], one[120001]);
    EXPECT_EQ(changed[120000], one[120000]);
}

// The linear light of a tone step's fractions comes from the row decode:
// every channel must hold `srgb255_to_linear`'s bits, for whole bytes,
// fractions, values beyond 0-255, zeros of both signs, infinities and
// NaNs, at one thread and many.
TEST(ColorsToLinear, EveryChannelIsTheOneValueDecodesBits) {
    const float specials[] = {0.0f, -0.0f, 255.0f, 256.0f, -1.0f, -0.5f, 1e-20f, 300.25f, 254.99998f, 0.0031f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-10.0f, 265.0f);
    std::vector<float> rgb(3 * 30001);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = i % 5 == 0 ? specials[(i / 5) % std::size(specials)] : i % 3 ? any(rng) : float(rng() % 256);
    const auto bits = [](float v) { return std::isnan(v) ? 0x7FC00000u : std::bit_cast<uint32_t>(v); };
    for (const int threads : {1, 8}) {
        std::vector<float> linear;
        {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            rgb[0] = float(threads);  // a new picture each time, not the kept one
            linear = colors_to_linear(rgb);
        }
        ASSERT_EQ(linear.size(), rgb.size());
        size_t differing = 0;
        for (size_t i = 0; i < rgb.size(); ++i)
            if (bits(linear[i]) != bits(srgb255_to_linear(rgb[i])) && differing++ < 5)
                ADD_FAILURE() << "channel " << i << " of " << rgb[i] << " at " << threads << " threads";
        EXPECT_EQ(differing, 0u) << threads << " threads";
    }
}

}  // namespace
}  // namespace zentaril
