#include "core/convert/colour/resample.h"
#include "core/convert/colour/resample_reference.h"
#include "python_peer.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace zentaril {
namespace {

// A grey-ish test image whose three channels differ, with values inside
// 20-230 so that ringing never reaches the 0-255 clamp.
RgbImage test_image(size_t w, size_t h) {
    RgbImage img = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = 20.0f + float((x * 53 + y * 97 + x * y * 7) % 211);
            p[1] = 125.0f + 100.0f * std::sin(0.3f * float(x) + 0.2f * float(y));
            p[2] = float((x + 2 * y) % 3) * 100.0f + 25.0f;
        }
    return img;
}

bool pillow_present() { return std::filesystem::exists("/usr/bin/python3"); }

// One resize for Pillow: the rectangle, the output size and Pillow's name of
// the filter.
struct PillowResize {
    Rect rect;
    size_t w, h;
    const char* filter;
};

// Resizes the three channels of `img` with Pillow's float images, which use
// the same kernel rule with weights in double precision, for every request
// in one Python run. Each result holds the channels one after the other.
std::vector<std::vector<float>> pillow_resize(const RgbImage& img,
                                              const std::vector<PillowResize>& requests) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zentaril_resample_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "in.f32", out_path = dir / "out.f32", script = dir / "r.py";
    const size_t n = img.width * img.height;
    std::vector<float> planes(3 * n);
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < n; ++i) planes[c * n + i] = img.pixels[3 * i + c];
    std::ofstream(in_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size() * 4));
    std::string list;
    char buf[256];
    for (const PillowResize& r : requests) {
        std::snprintf(buf, sizeof buf, "((%zu, %zu), '%s', (%.17g, %.17g, %.17g, %.17g)), ", r.w,
                      r.h, r.filter, r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1);
        list += buf;
    }
    std::ofstream(script) << "from PIL import Image\n"
                          << "size = (" << img.width << ", " << img.height << ")\n"
                          << "data = open('" << in_path.string() << "', 'rb').read()\n"
                          << "n = size[0] * size[1] * 4\n"
                          << "out = b''\n"
                          << "for (osize, f, box) in [" << list << "]:\n"
                          << "    for c in range(3):\n"
                          << "        im = Image.frombytes('F', size, data[c * n:(c + 1) * n])\n"
                          << "        out += im.resize(osize, getattr(Image.Resampling, f), box=box).tobytes()\n"
                          << "open('" << out_path.string() << "', 'wb').write(out)\n";
    EXPECT_EQ(testing::run_python({script.string()}).status, 0);
    std::ifstream data(out_path, std::ios::binary);
    std::vector<std::vector<float>> results;
    for (const PillowResize& r : requests) {
        std::vector<float> out(3 * r.w * r.h);
        data.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * 4));
        results.push_back(std::move(out));
    }
    std::filesystem::remove_all(dir);
    return results;
}

TEST(Resample, AgreesWithPillowOnTheKernelRule) {
    if (!pillow_present()) GTEST_SKIP() << "no /usr/bin/python3";
    struct Case { const char* name; Filter filter; const char* pillow; Rect rect; size_t w, h; };
    const Case cases[] = {
        {"lanczos shrink", Filter::lanczos, "LANCZOS", {0, 0, 37, 23}, 10, 7},
        {"lanczos fractional", Filter::lanczos, "LANCZOS", {1.5, 0.25, 36, 22.5}, 9, 5},
        {"lanczos enlarge", Filter::lanczos, "LANCZOS", {3.3, 2.7, 12.1, 9.9}, 41, 29},
        {"bilinear shrink", Filter::bilinear, "BILINEAR", {0.7, 1.1, 35.2, 21}, 11, 6},
        {"bilinear enlarge", Filter::bilinear, "BILINEAR", {3.3, 2.7, 30.1, 20.9}, 50, 40},
        {"lanczos stretch", Filter::lanczos, "LANCZOS", {0, 0, 37, 23}, 80, 5},
    };
    const RgbImage src = test_image(37, 23);
    std::vector<PillowResize> requests;
    for (const Case& c : cases) requests.push_back({c.rect, c.w, c.h, c.pillow});
    const auto all = pillow_resize(src, requests);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const RgbImage ours = resample(src, c.rect, c.w, c.h, c.filter, {0, 0, 0}, false);
        const auto& theirs = all[k];
        const size_t n = c.w * c.h;
        for (size_t ch = 0; ch < 3; ++ch) {
            double worst = 0;
            for (size_t i = 0; i < n; ++i)
                worst = std::max(worst, std::abs(double(ours.pixels[3 * i + ch]) - theirs[ch * n + i]));
            // Values are on the 0-255 scale: 1e-5 of the range.
            EXPECT_LT(worst, 255 * 1e-5) << "channel " << ch;
        }
    }
}

TEST(ResampleWeights, TrimsFootprintsThatOnlyGrazeAPixel) {
    // Box enlarging by 2: a footprint of 0.5 inside one pixel is that pixel.
    auto w = resample_weights(4, 0, 4, 8, Filter::box);
    ASSERT_EQ(w[1].weights.size(), 1u);
    EXPECT_EQ(w[1].first, 0u);
    // A footprint across a border weighs both pixels by their overlaps.
    w = resample_weights(4, 0.25, 4.25, 4, Filter::box);
    ASSERT_EQ(w[0].weights.size(), 2u);
    EXPECT_FLOAT_EQ(w[0].weights[0], 0.75f);
    EXPECT_FLOAT_EQ(w[0].weights[1], 0.25f);
    // An edge 1e-10 past a border does not pull in the next pixel.
    w = resample_weights(4, 1e-10, 4 + 1e-10, 2, Filter::box);
    ASSERT_EQ(w[0].weights.size(), 2u);
    EXPECT_EQ(w[0].first, 0u);
    w = resample_weights(4, -1e-10, 4 - 1e-10, 2, Filter::box);
    ASSERT_EQ(w[1].weights.size(), 2u);
    EXPECT_EQ(w[1].first, 2u);
    // Samples whose centres lie outside the axis have no weights.
    w = resample_weights(4, -4, 8, 3, Filter::lanczos);
    EXPECT_TRUE(w[0].weights.empty());
    EXPECT_FALSE(w[1].weights.empty());
    EXPECT_TRUE(w[2].weights.empty());
    // Nearest takes the input under the centre.
    w = resample_weights(10, 0, 10, 3, Filter::nearest);
    EXPECT_EQ(w[2].first, 8u);
}

TEST(ResampleWeights, MarksTheCoreWithinOneKernelUnit) {
    const auto w = resample_weights(100, 0, 100, 10, Filter::lanczos);  // s = 10
    const SampleWeights& s = w[5];  // centre 55
    ASSERT_FALSE(s.weights.empty());
    EXPECT_EQ(s.first, 25u);
    EXPECT_EQ(s.first + s.core_start, 45u);
    EXPECT_EQ(s.first + s.core_end, 65u);
    float sum = 0;
    for (float v : s.weights) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(Kernels, GiveZeroOutsideTheirSupportAndForNaN) {
    EXPECT_EQ(lanczos3_kernel(0), 1.0);
    EXPECT_EQ(lanczos3_kernel(3), 0.0);
    EXPECT_EQ(lanczos3_kernel(NAN), 0.0);
    EXPECT_NEAR(lanczos3_kernel(1.5), (std::sin(M_PI * 1.5) / (M_PI * 1.5)) *
                                          (std::sin(M_PI * 0.5) / (M_PI * 0.5)), 1e-15);
    EXPECT_EQ(triangle_kernel(0.25), 0.75);
    EXPECT_EQ(triangle_kernel(NAN), 0.0);
    EXPECT_EQ(box_kernel(-0.5), 1.0);
    EXPECT_EQ(box_kernel(0.5), 0.0);
}

TEST(Resample, FillsWhatLiesOutsideTheSource) {
    const RgbImage src = test_image(8, 8);
    const Rgb fill{10, 20, 30};
    const RgbImage outside = resample(src, {20, 20, 30, 30}, 4, 4, Filter::lanczos, fill, true);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(outside.at(i % 4, i / 4)[1], 20.0f);
    // Fit mode: the frame reaches one source width past the left edge.
    const RgbImage fit = resample_frame(src, {-8, 0, 8, 8}, 4, 2, Filter::lanczos, fill);
    EXPECT_EQ(fit.at(0, 0)[0], 10.0f);
    EXPECT_EQ(fit.at(1, 1)[2], 30.0f);
    EXPECT_NE(fit.at(2, 0)[0], 10.0f);
    EXPECT_EQ(resample(src, {0, 0, 8, 8}, 0, 5, Filter::box, fill, true).pixels.size(), 0u);
}

TEST(Resample, KeepsAConstantWithEveryFilter) {
    const RgbImage src = RgbImage::filled(13, 9, 77, 140, 201);
    const Filter filters[] = {Filter::lanczos, Filter::box,      Filter::bilinear,
                              Filter::nearest, Filter::majority, Filter::lanczosclean};
    for (Filter f : filters) {
        SCOPED_TRACE(enum_id(f));
        const RgbImage a = resample_frame(src, {0.3, 0.1, 12.2, 8.7}, 7, 11, f, {0, 0, 0});
        const RgbImage b = resample(src, {0.3, 0.1, 12.2, 8.7}, 5, 4, f, {0, 0, 0}, false);
        for (size_t i = 0; i < a.pixel_count(); ++i) {
            EXPECT_NEAR(a.pixels[3 * i], 77.0f, 2e-3f);
            EXPECT_NEAR(a.pixels[3 * i + 2], 201.0f, 2e-3f);
        }
        for (size_t i = 0; i < b.pixel_count(); ++i) EXPECT_NEAR(b.pixels[3 * i + 1], 140.0f, 2e-3f);
    }
}

TEST(Resample, BoxHalvingAveragesInLinearLight) {
    const RgbImage src = test_image(6, 4);
    const RgbImage half = resample(src, {0, 0, 6, 4}, 3, 2, Filter::box, {0, 0, 0}, true);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x)
            for (size_t c = 0; c < 3; ++c) {
                float sum = 0;
                for (size_t dy = 0; dy < 2; ++dy)
                    for (size_t dx = 0; dx < 2; ++dx)
                        sum += srgb255_to_linear(src.at(2 * x + dx, 2 * y + dy)[c]);
                EXPECT_NEAR(half.at(x, y)[c], linear_to_srgb255(sum / 4), 1e-3f);
            }
    // Nearest in linear light gives the source pixel under each centre.
    const RgbImage near = resample(src, {0, 0, 6, 4}, 3, 2, Filter::nearest, {0, 0, 0}, true);
    EXPECT_NEAR(near.at(1, 1)[0], src.at(3, 3)[0], 1e-3f);
}

// A hard black-white edge: the clean filter never leaves the range of the
// samples within one kernel unit, and the frame's lanczos stays between the
// gamma-space and the ringing-free results.
TEST(Resample, CleanFiltersDoNotRingAtAHardEdge) {
    RgbImage edge = RgbImage::filled(40, 3);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 20; x < 40; ++x)
            for (size_t c = 0; c < 3; ++c) edge.at(x, y)[c] = 255.0f;
    const Rect r{0, 0, 40, 3};
    const RgbImage clean = resample(edge, r, 17, 3, Filter::lanczosclean, {0, 0, 0}, true);
    const RgbImage plain = resample(edge, r, 17, 3, Filter::lanczos, {0, 0, 0}, true);
    const RgbImage gamma = resample(edge, r, 17, 3, Filter::lanczos, {0, 0, 0}, false);
    const RgbImage frame = resample_frame(edge, r, 17, 3, Filter::lanczos, {0, 0, 0});
    bool plain_rings = false;
    const double u = 40.0 / 17.0;
    for (size_t x = 0; x < 17; ++x) {
        const double c = (x + 0.5) * u;
        // The source samples within one kernel unit of the centre.
        const bool sees_black = c - u < 20.0 - 0.5, sees_white = c + u > 20.5;
        const float v = clean.at(x, 1)[0];
        if (!sees_white) {
            EXPECT_LE(v, 1e-3f) << x;
        }
        if (!sees_black) {
            EXPECT_GE(v, 255.0f - 1e-3f) << x;
        }
        const float p = plain.at(x, 1)[0];
        if ((!sees_white && p > 1e-3f) || (!sees_black && p < 255.0f - 1e-3f)) plain_rings = true;
        const float lo = std::min(gamma.at(x, 1)[0], v), hi = std::max(gamma.at(x, 1)[0], v);
        EXPECT_GE(frame.at(x, 1)[0], lo - 1e-3f) << x;
        EXPECT_LE(frame.at(x, 1)[0], hi + 1e-3f) << x;
    }
    EXPECT_TRUE(plain_rings);
}

// The memo against the call, bit for bit: the linear value of every byte and
// its neighbours, signed zeros, values outside 0-1, subnormals and NaNs (the
// memo's own empty mark among them), then many values met in turn and again
// so that entries sharing a slot push each other out.
std::vector<float> memo_test_values() {
    std::vector<float> values;
    for (float v : srgb_to_linear_table())
        for (int step = -2; step <= 2; ++step) {
            float u = v;
            for (int i = 0; i < std::abs(step); ++i) u = std::nextafter(u, step < 0 ? -1.0f : 2.0f);
            values.push_back(u);
        }
    for (int byte = 0; byte < 256; ++byte)
        for (int step = -1; step <= 1; ++step)
            values.push_back(step == 0 ? float(byte) : std::nextafter(float(byte), step * 1000.0f));
    for (uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x3F800000u, 0x3F800001u,
                          0xBF800000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFFFFFFFu, 0x7FFFFFFFu,
                          0x3B4D2E1Cu})
        values.push_back(std::bit_cast<float>(bits));
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<float>(uint32_t(rng())));
    std::uniform_real_distribution<float> channel(0.0f, 255.0f);
    for (int i = 0; i < 100000; ++i) values.push_back(channel(rng));
    return values;
}

TEST(SrgbEncodeMemo, GivesTheBitsOfTheCallForEveryValueItMeets) {
    const std::vector<float> values = memo_test_values();
    SrgbEncodeMemo memo;
    for (int round = 0; round < 2; ++round)
        for (float v : values)
            ASSERT_EQ(std::bit_cast<uint32_t>(memo(v)), std::bit_cast<uint32_t>(linear_to_srgb255(v)))
                << std::bit_cast<uint32_t>(v);
}

TEST(SrgbDecodeMemo, GivesTheBitsOfTheCallForEveryValueItMeets) {
    const std::vector<float> values = memo_test_values();
    const auto& table = srgb_to_linear_table();
    SrgbDecodeMemo memo;
    for (int round = 0; round < 2; ++round)
        for (float v : values)
            ASSERT_EQ(std::bit_cast<uint32_t>(memo(v, table)),
                      std::bit_cast<uint32_t>(srgb255_to_linear(v, table)))
                << std::bit_cast<uint32_t>(v);
}

// Pictures of fractional values with whole-byte rows and flat bands, every
// filter, linear and not, shrinking, enlarging, rectangles partly outside:
// each result pinned by a hash of its bits, recorded with the first form of
// the passes (sums in small arrays), so that a faster form keeps every bit.
RgbImage pinned_image(size_t w, size_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    RgbImage img = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const float v = value(rng);
                // A third of the picture whole bytes, a band flat.
                p[c] = y % 3 == 0 ? std::floor(v) : (x / 7) % 4 == 1 ? 100.0f : v;
            }
        }
    return img;
}

uint64_t bits_hash(const RgbImage& img) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    mix(img.width);
    mix(img.height);
    for (float v : img.pixels) mix(std::bit_cast<uint32_t>(v));
    return h;
}

struct PinnedResample {
    Filter filter;
    bool frame;  // resample_frame, else resample
    bool linear;
    size_t sw, sh;
    Rect rect;
    size_t w, h;
};

const PinnedResample pinned_resamples[] = {
    {Filter::lanczos, true, true, 211, 157, {0, 0, 211, 157}, 40, 25},
    {Filter::lanczos, true, true, 211, 157, {-10.5, 3.25, 190, 170}, 64, 50},
    {Filter::lanczos, true, true, 31, 17, {0, 0, 31, 17}, 80, 40},
    {Filter::lanczos, false, true, 211, 157, {2, 2, 200, 150}, 33, 21},
    {Filter::lanczosclean, false, true, 211, 157, {0, 0, 211, 157}, 50, 31},
    {Filter::lanczosclean, true, true, 97, 61, {1.5, 0.5, 96, 60}, 20, 13},
    {Filter::box, false, true, 211, 157, {0, 0, 211, 157}, 30, 22},
    {Filter::box, false, false, 211, 157, {5, 5, 120, 100}, 45, 40},
    {Filter::bilinear, true, true, 211, 157, {0, 0, 211, 157}, 70, 50},
    {Filter::bilinear, false, false, 13, 9, {0, 0, 13, 9}, 40, 30},
    {Filter::nearest, true, true, 211, 157, {0, 0, 211, 157}, 60, 44},
    {Filter::lanczos, false, false, 211, 157, {0, 0, 211, 157}, 41, 29},
};

const uint64_t pinned_hashes[] = {
    0x3e04661ce4b6de7eull,
    0x32f1720b07c05f59ull,
    0x9b1a70aafc2df3daull,
    0x419583c0b58d09b4ull,
    0x5d7e9d43bc56a166ull,
    0x7f0045057fca0078ull,
    0x4476e98868b0527aull,
    0x391b4f8093949244ull,
    0xdfa71c3d58ac256dull,
    0xc49144d68bb54dd2ull,
    0x4c16f31f1fcdd9edull,
    0x294df66c7a9df0a3ull,
};

TEST(Resample, KeepsThePinnedBitsOfEveryFilter) {
    static_assert(std::size(pinned_resamples) == std::size(pinned_hashes));
    for (size_t k = 0; k < std::size(pinned_resamples); ++k) {
        const PinnedResample& c = pinned_resamples[k];
        SCOPED_TRACE(k);
        const RgbImage src = pinned_image(c.sw, c.sh, uint32_t(c.sw * 7 + c.w));
        const Rgb fill{3, 4, 5};
        const RgbImage out = c.frame ? resample_frame(src, c.rect, c.w, c.h, c.filter, fill)
                                     : resample(src, c.rect, c.w, c.h, c.filter, fill, c.linear);
        EXPECT_EQ(bits_hash(out), pinned_hashes[k]);
    }
}

TEST(Resample, GivesTheSameBytesAtAnyThreadCount) {
    const RgbImage src = test_image(301, 207);
    const Rect r{2.5, 1.25, 290.5, 200};
    RgbImage one_frame, one_clean;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one_frame = resample_frame(src, r, 64, 50, Filter::lanczos, {1, 2, 3});
        one_clean = resample(src, r, 64, 50, Filter::lanczosclean, {1, 2, 3}, true);
    }
    EXPECT_EQ(one_frame, resample_frame(src, r, 64, 50, Filter::lanczos, {1, 2, 3}));
    EXPECT_EQ(one_clean, resample(src, r, 64, 50, Filter::lanczosclean, {1, 2, 3}, true));
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

// The frame's lanczos pixel by pixel, straight from the weight lists, in
// double precision: the slow obvious twin of the two-pass version.
RgbImage frame_lanczos_twin(const RgbImage& src, const Rect& r, size_t w, size_t h, Rgb fill) {
    const auto cols = resample_weights(src.width, r.x0, r.x1, w, Filter::lanczos);
    const auto rows = resample_weights(src.height, r.y0, r.y1, h, Filter::lanczos);
    RgbImage out = RgbImage::filled(w, h, fill[0], fill[1], fill[2]);
    const auto lin = [&](size_t x, size_t y, size_t c) {
        return double(srgb255_to_linear(src.at(x, y)[c]));
    };
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const SampleWeights& cw = cols[x];
            const SampleWeights& rw = rows[y];
            if (cw.weights.empty() || rw.weights.empty()) continue;
            for (size_t c = 0; c < 3; ++c) {
                double L = 0, K = 0, G = 0, klo = 1e9, khi = -1e9;
                for (size_t j = 0; j < rw.weights.size(); ++j) {
                    const size_t sy = rw.first + j;
                    double l = 0, g = 0, lo = 1e9, hi = -1e9;
                    for (size_t i = 0; i < cw.weights.size(); ++i) {
                        l += cw.weights[i] * lin(cw.first + i, sy, c);
                        g += cw.weights[i] * src.at(cw.first + i, sy)[c];
                        if (i >= cw.core_start && i < cw.core_end) {
                            lo = std::min(lo, lin(cw.first + i, sy, c));
                            hi = std::max(hi, lin(cw.first + i, sy, c));
                        }
                    }
                    const double clamped = std::clamp(l, lo, hi);
                    L += rw.weights[j] * l;
                    K += rw.weights[j] * clamped;
                    G += rw.weights[j] * g;
                    if (j >= rw.core_start && j < rw.core_end) {
                        klo = std::min(klo, clamped);
                        khi = std::max(khi, clamped);
                    }
                }
                const float p = linear_to_srgb255(float(L));
                const float k = linear_to_srgb255(float(std::clamp(K, klo, khi)));
                const float s = std::clamp(float(G), 0.0f, 255.0f);
                out.at(x, y)[c] = std::clamp(p, std::min(s, k), std::max(s, k));
            }
        }
    return out;
}

// Rows made on demand, as a picture too large to keep is read.
class ImageRows final : public RowSource {
public:
    explicit ImageRows(const RgbImage& image) : image_(image) {}
    void read(size_t y, size_t x0, size_t x1, float* out) const override {
        std::copy(image_.row(y) + 3 * x0, image_.row(y) + 3 * x1, out);
    }

private:
    const RgbImage& image_;
};

// The frame's passes give the same bits from a kept picture's rows as from
// rows made on demand, with frames that read up to the picture's last float
// and frames that stop short of it.
TEST(ResampleFrame, GivesTheSameBitsFromKeptAndMadeRows) {
    const RgbImage src = pinned_image(73, 41, 5);
    const ImageRows rows(src);
    const Rect cases[] = {{0, 0, 73, 41}, {-6.5, 2.25, 80, 45}, {3, 1, 60, 30}};
    for (const Rect& r : cases) {
        const RgbImage kept = resample_frame(src, r, 29, 17, Filter::lanczos, {7, 8, 9});
        const RgbImage made = resample_frame(SourceView(rows, src.width, src.height), r, 29, 17,
                                             Filter::lanczos, {7, 8, 9});
        EXPECT_EQ(bits_hash(kept), bits_hash(made)) << r.x0 << " " << r.y0;
    }
}

TEST(ResampleFrame, MatchesItsSlowTwinOnAFrameReachingOutside) {
    const RgbImage src = test_image(61, 47);
    const Rect cases[] = {{-10.5, 3.25, 50.5, 40}, {5, -20, 70, 60.75}, {0, 0, 61, 47}};
    for (const Rect& r : cases) {
        for (const auto& [w, h] : {std::pair<size_t, size_t>{17, 13}, {90, 70}}) {
            const RgbImage fast = resample_frame(src, r, w, h, Filter::lanczos, {7, 8, 9});
            const RgbImage slow = frame_lanczos_twin(src, r, w, h, {7, 8, 9});
            ASSERT_EQ(fast.pixels.size(), slow.pixels.size());
            for (size_t i = 0; i < fast.pixels.size(); ++i)
                ASSERT_NEAR(fast.pixels[i], slow.pixels[i], 0.02f) << "at " << i << " of " << r.x0;
        }
    }
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

// The frame's across pass on one packed row: the wide form, which sums
// several columns at once, against the one-column form, bit for bit, over
// column counts on either side of the group's size, frames reaching past
// either edge (columns without weights inside a group), shrinking and
// enlarging (neighbouring columns with different numbers of taps), and
// rows holding NaNs, infinities, signed zeros and huge values, with
// random floats in the lanes no sum keeps; and two rows at once, side by
// side. Every other float is compared bit for bit.
TEST(ResampleFrame, TheWideRowSumsGiveThePlainOnesBitForBit) {
    using resample_detail::packed_pixel;
    struct Case {
        size_t width;
        double x0, x1;
        size_t columns;
    };
    const Case cases[] = {{50, 0, 50, 1},       {50, 0, 50, 7},       {50, 0, 50, 8},
                          {50, 0, 50, 9},       {211, -30.5, 240, 17}, {211, 3.25, 190, 64},
                          {13, -4, 17, 40},     {400, 0, 400, 23},    {31, 10, 11.5, 16}};
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, 0.0f, 3.4e38f, -3.4e38f, 1e-40f};
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> value(-1.0f, 256.0f);
    std::uniform_int_distribution<size_t> pick(0, 40);
    for (const Case& c : cases)
        for (bool wild : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + " to " + std::to_string(c.columns) + (wild ? ", extreme values" : ""));
            const auto cols = resample_weights(c.width, c.x0, c.x1, c.columns, Filter::lanczos);
            size_t begin = c.width, end = 0;
            for (const SampleWeights& sw : cols)
                if (!sw.weights.empty()) begin = std::min(begin, sw.first), end = std::max(end, sw.first + sw.weights.size());
            ASSERT_LT(begin, end);
            const size_t pixels = end - begin;
            std::vector<float> packed(pixels * packed_pixel), other(pixels * packed_pixel);
            for (std::vector<float>* row : {&packed, &other})
                for (float& v : *row) {
                    const size_t k = pick(rng);
                    v = wild && k < std::size(extremes) ? extremes[k] : value(rng);
                }
            // The two rows' pixels side by side, as the pair form reads them.
            std::vector<float> pair(2 * pixels * packed_pixel);
            for (size_t p = 0; p < pixels; ++p) {
                std::copy_n(packed.begin() + ptrdiff_t(p * packed_pixel), packed_pixel, pair.begin() + ptrdiff_t(2 * p * packed_pixel));
                std::copy_n(other.begin() + ptrdiff_t(p * packed_pixel), packed_pixel,
                            pair.begin() + ptrdiff_t((2 * p + 1) * packed_pixel));
            }
            std::vector<float> wide(9 * c.columns, 1.0f), plain(9 * c.columns, 2.0f);
            std::vector<float> first(9 * c.columns, 3.0f), second(9 * c.columns, 4.0f), other_plain(9 * c.columns, 5.0f);
            const resample_detail::ColumnGroups groups = resample_detail::group_columns(cols.data(), cols.size());
            resample_detail::frame_row_sums(cols.data(), cols.size(), begin, groups, packed.data(), wide.data());
            resample_detail::frame_row_sums_plain(cols.data(), cols.size(), begin, packed.data(), plain.data());
            resample_detail::frame_row_sums_plain(cols.data(), cols.size(), begin, other.data(), other_plain.data());
            resample_detail::frame_row_pair_sums(cols.data(), cols.size(), begin, groups, pair.data(), first.data(),
                                                 second.data());
            // A NaN's sign and payload follow which of an addition's two
            // operands the compiler hands the processor first, which no
            // order of operations fixes; any NaN stands for any other.
            const auto same = [](float a, float b) {
                return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
            };
            for (size_t i = 0; i < wide.size(); ++i) {
                ASSERT_TRUE(same(wide[i], plain[i])) << "at " << i << ": " << wide[i] << " against " << plain[i];
                ASSERT_TRUE(same(first[i], plain[i])) << "the pair's first row at " << i;
                ASSERT_TRUE(same(second[i], other_plain[i])) << "the pair's second row at " << i;
            }
        }
}

}  // namespace
}  // namespace zentaril
