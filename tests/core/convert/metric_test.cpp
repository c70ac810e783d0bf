#include "core/convert/metric/metric.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "core/convert/metric/blur_loops.h"
#include "core/convert/colour/palette.h"
#include "peer_util.h"
#include "photo_fixtures.h"

namespace zentaril {
namespace {

using testing::photo_like;

Picture random_picture(size_t w, size_t h, uint32_t seed) {
    Picture pic = Picture::filled(w, h);
    std::mt19937 rng(seed);
    for (auto& p : pic.pixels) p = uint8_t(rng() % 16);
    return pic;
}

RgbImage shown(const Picture& pic, const PaletteRgb& palette) {
    RgbImage img = RgbImage::filled(pic.width, pic.height);
    for (size_t i = 0; i < pic.pixels.size(); ++i)
        for (size_t c = 0; c < 3; ++c) img.pixels[3 * i + c] = float(palette[pic.pixels[i]][c]);
    return img;
}

TEST(GaussianKernel, HasThreeSpreadsOfTapsEachSideAndSumsToOne) {
    struct Case {
        float spread, px;
        size_t taps;
    };
    const Case cases[] = {{0.6f, 1, 5}, {0.6f, 2, 3}, {3.0f, 4, 7}, {2.5f, 1, 17},
                          {3.0f, 1, 19}, {0.0f, 1, 1}, {-1.0f, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.spread << " at " << c.px);
        const auto k = gaussian_kernel(c.spread, c.px);
        ASSERT_EQ(k.size(), c.taps);
        EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-6);
        // Each tap comes from two rounded values of the distribution, so the
        // two sides agree only up to float rounding.
        for (size_t i = 0; i < k.size() / 2; ++i) EXPECT_NEAR(k[i], k[k.size() - 1 - i], 1e-6);
        for (size_t i = 0; i + 1 <= k.size() / 2; ++i) EXPECT_LE(k[i], k[i + 1]);
    }
    EXPECT_EQ(gaussian_kernel(0.0f, 3), std::vector<float>{1.0f});
}

// The taps are the normal distribution's mass over each pixel.
TEST(GaussianKernel, TapsAreTheNormalMassOverEachPixel) {
    const auto k = gaussian_kernel(1.0f, 1);
    auto phi = [](double x) { return 0.5 * (1.0 + std::erf(x / std::sqrt(2.0))); };
    double total = phi(3.5) - phi(-3.5);
    for (int i = -3; i <= 3; ++i)
        EXPECT_NEAR(k[size_t(i + 3)], (phi(i + 0.5) - phi(i - 0.5)) / total, 2e-7);
}

TEST(FilterPlane, KeepsAConstantPlaneConstantUpToTheBorders) {
    const size_t w = 13, h = 7;
    const Plane plane(w * h, 42.5f);
    const auto wide = gaussian_kernel(3.0f, 1), narrow = gaussian_kernel(0.6f, 2);
    for (const auto& out : {filter_plane(plane, w, h, wide, narrow),
                            filter_plane(plane, w, h, narrow, wide),
                            filter_plane(plane, 1, w * h, wide, wide)}) {
        for (float v : out) EXPECT_NEAR(v, 42.5f, 1e-4f);
    }
}

// A fast path inside rows must give the bits of the plain border rule.
TEST(FilterPlane, InnerColumnsMatchTheRenormalisedSum) {
    const size_t w = 40, h = 9;
    Plane plane(w * h);
    std::mt19937 rng(3);
    for (float& v : plane) v = float(rng() % 1000) / 7.0f;
    const auto kx = gaussian_kernel(2.5f, 1), ky = gaussian_kernel(0.8f, 1);
    const Plane out = filter_plane(plane, w, h, kx, ky);
    const size_t rx = kx.size() / 2, ry = ky.size() / 2;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            double sum = 0, norm = 0;
            for (size_t j = 0; j < ky.size(); ++j) {
                const ptrdiff_t sy = ptrdiff_t(y + j) - ptrdiff_t(ry);
                if (sy < 0 || sy >= ptrdiff_t(h)) continue;
                double row = 0, rnorm = 0;
                for (size_t i = 0; i < kx.size(); ++i) {
                    const ptrdiff_t sx = ptrdiff_t(x + i) - ptrdiff_t(rx);
                    if (sx < 0 || sx >= ptrdiff_t(w)) continue;
                    row += kx[i] * plane[size_t(sy) * w + size_t(sx)];
                    rnorm += kx[i];
                }
                sum += ky[j] * row / rnorm;
                norm += ky[j];
            }
            EXPECT_NEAR(out[y * w + x], sum / norm, 1e-3) << x << "," << y;
        }
}

// The eight-pixel Lab conversion gives `opponent_to_lab`'s bits at every
// pixel, and the eight-pixel errors those of its distance to a target,
// over runs that start off the eights and end in a part of one.
// The planes hold values on both sides of the Lab curve's break, values
// whose roots the library takes (beyond 2^6, zeros, negatives, infinities
// and NaNs) and plain ones, mixed across the lanes; the targets plain
// colours, the pixels' own Lab (an error of 0), and signed zeros,
// infinities and NaN.
TEST(OpponentToLabRun, IsOpponentToLabAtEveryPixel) {
    const float specials[] = {0.0f, -0.0f, 0.008856f, 0.0088561f, 0.0078f, 80.0f, 1e30f, -3.0f,
                              std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    const size_t n = 203;
    std::array<Plane, 3> planes;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> plain(-0.2f, 1.3f);
    for (size_t c = 0; c < 3; ++c) {
        planes[c].resize(n);
        for (size_t i = 0; i < n; ++i)
            planes[c][i] = (i + c) % 5 == 0 ? specials[(i / 5 + 3 * c) % std::size(specials)] : plain(rng);
    }
    const auto same = [](float x, float y) {
        return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
    };
    struct Run {
        size_t first, last;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Lab special_targets[] = {{-0.0f, 0.0f, -0.0f}, {inf, 0.0f, 1.0f}, {50.0f, -inf, 3.0f},
                                   {std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f}};
    std::vector<Lab> targets(n);
    for (size_t i = 0; i < n; ++i)
        targets[i] = i % 7 == 0   ? special_targets[(i / 7) % std::size(special_targets)]
                     : i % 7 == 3 ? opponent_to_lab(planes, opponent_inverse, i)
                                  : Lab{100.0f * plain(rng), 80.0f * plain(rng) - 40.0f, -60.0f * plain(rng)};
    for (const Run run : {Run{0, n}, Run{3, 190}, Run{5, 12}, Run{40, 47}}) {
        std::vector<Lab> out(n);
        std::vector<float> errors(n);
        opponent_to_lab_run(planes, opponent_inverse, run.first, run.last, out.data());
        opponent_errors_run(planes, opponent_inverse, targets.data(), run.first, run.last, errors.data());
        for (size_t i = run.first; i < run.last; ++i) {
            const Lab want = opponent_to_lab(planes, opponent_inverse, i);
            EXPECT_TRUE(same(out[i].l, want.l) && same(out[i].a, want.a) && same(out[i].b, want.b))
                << "pixel " << i << " of " << run.first << " to " << run.last;
            EXPECT_TRUE(same(errors[i], std::sqrt(lab_distance(want, targets[i]))))
                << "pixel " << i << " of " << run.first << " to " << run.last;
        }
    }
}

// The filtered image takes its linear light from `colors_to_linear`: it
// must hold the bits of the planes filtered from `srgb_to_opponent`, for
// whole bytes, values between and beyond 0-255 and zeros of both signs, at
// both pixel shapes.
TEST(FilteredLab, IsTheLabOfTheFilteredOpponentPixels) {
    const size_t w = 96, h = 80;
    RgbImage image = photo_like(w, h, 21);
    const float specials[] = {0.0f, -0.0f, 255.0f, 260.0f, -2.0f, 17.5f};
    for (size_t i = 0; i < image.pixels.size(); i += 11) image.pixels[i] = specials[(i / 11) % std::size(specials)];
    for (size_t i = 0; i < 3 * w; ++i) image.pixels[i] = -0.0f;
    std::vector<Opponent> pixels(w * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = srgb_to_opponent(image.pixels.data() + 3 * i);
    for (size_t px_w : {1, 2}) {
        std::array<Plane, 3> planes;
        for (size_t c = 0; c < 3; ++c) planes[c] = filter_channel(pixels, w, h, c, px_w, 1, metric_filters);
        const std::vector<Lab> lab = filtered_lab(image, px_w, 1, metric_filters);
        ASSERT_EQ(lab.size(), w * h);
        size_t differing = 0;
        for (size_t i = 0; i < lab.size(); ++i) {
            const Lab want = opponent_to_lab(planes, opponent_inverse, i);
            differing += std::bit_cast<uint32_t>(lab[i].l) != std::bit_cast<uint32_t>(want.l) ||
                         std::bit_cast<uint32_t>(lab[i].a) != std::bit_cast<uint32_t>(want.a) ||
                         std::bit_cast<uint32_t>(lab[i].b) != std::bit_cast<uint32_t>(want.b);
        }
        EXPECT_EQ(differing, 0u) << "pixels " << px_w << " wide";
    }
}

// The blur's inner loops run on the widest lanes the processor has, many
// outputs side by side: each value must still be the scalar loops' sum,
// cleared to +0 and then one multiplication and one addition a tap in tap
// order, scaled by its norm across, over lengths that end inside a vector
// and start off one, NaNs, infinities and signed zeros (taps among them)
// included.
TEST(BlurLoops, GiveTheScalarLoopsBits) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 1e-40f, 3e38f};
    const size_t stride = 331;
    std::vector<float> in(stride * 20), factors(301);
    for (size_t i = 0; i < in.size(); ++i) in[i] = i % 13 == 0 ? specials[(i / 13) % std::size(specials)] : any(rng);
    for (float& f : factors) f = any(rng);
    std::vector<float> taps(19);
    for (float& t : taps) t = any(rng);
    taps[4] = -0.0f;
    taps[11] = 1e-40f;
    const auto bits = [](float v) { return std::isnan(v) ? 0x7FC00000u : std::bit_cast<uint32_t>(v); };
    for (const size_t count : {size_t(1), size_t(5), size_t(19)})
        for (const size_t first : {size_t(0), size_t(3)})
            for (const size_t n : {size_t(1), size_t(7), size_t(29), size_t(40), size_t(63), size_t(296)}) {
                SCOPED_TRACE(::testing::Message() << count << " taps, " << first << ", " << n);
                const float norm = 0.8137f;
                std::vector<float> across(n), down(n), want_across(n, 0.0f), want_down(n, 0.0f);
                tap_sums_across(across.data(), in.data() + first, taps.data(), count, factors.data() + first, n);
                tap_sums_down(down.data(), in.data() + first, stride, taps.data(), count, norm, n);
                for (size_t j = 0; j < count; ++j)
                    for (size_t i = 0; i < n; ++i) {
                        want_across[i] += taps[j] * in[first + i + j];
                        want_down[i] += (norm * taps[j]) * in[j * stride + first + i];
                    }
                for (size_t i = 0; i < n; ++i) want_across[i] *= factors[first + i];
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(bits(across[i]), bits(want_across[i])) << i;
                    ASSERT_EQ(bits(down[i]), bits(want_down[i])) << i;
                }
            }
}

TEST(PictureError, IsZeroForTheSameColoursAndForAnEmptyTarget) {
    const PaletteRgb& pal = colodore_palette();
    const Picture pic = random_picture(24, 16, 1);
    EXPECT_EQ(picture_error(shown(pic, pal), pic, pal, 1, 1), 0.0f);
    EXPECT_EQ(picture_error(shown(pic, pal), pic, pal, 2, 1), 0.0f);
    EXPECT_EQ(picture_error(RgbImage{}, Picture{}, pal, 1, 1), 0.0f);
}

// A single pixel is its own blur: the distance is the two colours' Lab
// distance, taken through the opponent planes and back.
TEST(PictureError, OfOnePixelIsTheLabDistanceOfTheTwoColours) {
    const PaletteRgb& pal = colodore_palette();
    const RgbImage target = RgbImage::filled(1, 1, 200.0f, 100.0f, 30.0f);
    const Picture pic = Picture::filled(1, 1, 6);
    const Lab t = srgb_to_lab(200.0f, 100.0f, 30.0f);
    const Lab p = srgb_to_lab(float(pal[6][0]), float(pal[6][1]), float(pal[6][2]));
    EXPECT_NEAR(picture_error(target, pic, pal, 1, 1), std::sqrt(lab_distance(t, p)), 0.01);
}

// The picture's colours go in as palette bytes; a bare index buffer scores
// as the picture holding it.
TEST(PictureError, ScoresIndicesAsAPictureAndMatchesTheErrorMap) {
    const PaletteRgb& pal = pepto_palette();
    const RgbImage target = photo_like(33, 21, 5);
    const Picture pic = random_picture(33, 21, 6);
    const float error = picture_error(target, pic, pal, 2, 1);
    EXPECT_EQ(score_indices(target, pic.pixels, pal, 2, 1), error);
    const auto map = error_map(target, shown(pic, pal), 2, 1, metric_filters);
    double sum = 0;
    for (float d : map) sum += d;
    EXPECT_EQ(float(sum / double(map.size())), error);
}

// The conversion scores its two runs against one filtered target.
TEST(PictureScorer, ScoresEveryPictureAsPictureErrorDoes) {
    const PaletteRgb& pal = colodore_palette();
    const RgbImage target = photo_like(40, 24, 11);
    const PictureScorer scorer(target, 2, 1);
    for (uint32_t seed : {12u, 13u, 14u}) {
        const Picture pic = random_picture(40, 24, seed);
        EXPECT_EQ(scorer.score(pic.pixels, pal), picture_error(target, pic, pal, 2, 1));
    }
}

TEST(PictureError, IsTheSameAtOneThreadAndAtMany) {
    const PaletteRgb& pal = colodore_palette();
    const RgbImage target = photo_like(320, 200, 7);
    const Picture pic = random_picture(320, 200, 8);
    auto [one, many] = test::at_one_and_many_threads([&] {
        return std::pair{picture_error(target, pic, pal, 1, 1), filtered_lab(target, 2, 1, metric_filters)};
    });
    EXPECT_EQ(one.first, many.first);
    EXPECT_TRUE(one.second == many.second);
}

TEST(PictureErrorDeathTest, RefusesAnIndexAbove15) {
    Picture pic = Picture::filled(2, 2, 3);
    pic.pixels[3] = 16;
    EXPECT_DEBUG_DEATH((void)picture_error(RgbImage::filled(2, 2), pic, colodore_palette(), 1, 1),
                       "above 15");
}

// An independent model in Python, in 64-bit floats with the exact erf,
// agrees with the metric on photo-like pictures at every pixel shape.
TEST(PictureError, AgreesWithAnIndependentModel) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    const auto dir = test::scratch_dir("metric_peer");
    const test::RemoveAtEnd cleanup{dir};
    struct Case {
        size_t w, h, px_w, px_h;
    };
    const Case cases[] = {{64, 40, 1, 1}, {40, 50, 2, 1}, {20, 12, 4, 4}, {3, 2, 1, 1}};
    const PaletteRgb& pal = colodore_palette();
    std::vector<uint8_t> pal_bytes;
    for (const Rgb8& c : pal) pal_bytes.insert(pal_bytes.end(), c.begin(), c.end());
    test::write_raw<uint8_t>(dir / "palette.u8", pal_bytes);
    uint32_t seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " px " << c.px_w << "x" << c.px_h);
        const RgbImage target = photo_like(c.w, c.h, seed++);
        const Picture pic = random_picture(c.w, c.h, seed++);
        test::write_raw<float>(dir / "target.f32", target.pixels);
        test::write_raw<uint8_t>(dir / "picture.u8", pic.pixels);
        const auto run = test::run_peer(test::peer_script("metric_peer.py"),
                                        {(dir / "target.f32").string(), (dir / "picture.u8").string(),
                                         (dir / "palette.u8").string(), std::to_string(c.w), std::to_string(c.h),
                                         std::to_string(c.px_w), std::to_string(c.px_h)});
        ASSERT_EQ(run.status, 0) << run.output;
        const double expected = std::stod(run.output);
        const float got = picture_error(target, pic, pal, c.px_w, c.px_h);
        EXPECT_NEAR(got, expected, 1e-4 * expected + 1e-4);
    }
}

}  // namespace
}  // namespace zentaril
