#include "core/convert/colour/rotate.h"
#include "core/convert/lanes/lanes.h"
#include "python_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zentaril {
namespace {

RgbImage numbered(size_t w, size_t h) {
    RgbImage img = RgbImage::filled(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = float(i % 251) + 0.25f;
    return img;
}

// The picture through chains of Pillow's transpose operations, one channel
// a float image, each chain applied in its order; one Python run for all.
std::vector<RgbImage> pillow_transpose(const RgbImage& img, const std::vector<std::string>& chains) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zentaril_rotate_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "in.f32", out_path = dir / "out.f32", script = dir / "t.py";
    const size_t n = img.pixel_count();
    std::vector<float> planes(3 * n);
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < n; ++i) planes[c * n + i] = img.pixels[3 * i + c];
    std::ofstream(in_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size() * 4));
    std::string list;
    for (const std::string& chain : chains) list += "[" + chain + "], ";
    std::ofstream(script) << "from PIL import Image\n"
                          << "size = (" << img.width << ", " << img.height << ")\n"
                          << "data = open('" << in_path.string() << "', 'rb').read()\n"
                          << "n = size[0] * size[1] * 4\n"
                          << "out = b''\n"
                          << "for chain in [" << list << "]:\n"
                          << "    for c in range(3):\n"
                          << "        im = Image.frombytes('F', size, data[c * n:(c + 1) * n])\n"
                          << "        for op in chain:\n"
                          << "            im = im.transpose(getattr(Image.Transpose, op))\n"
                          << "        out += im.tobytes()\n"
                          << "    print(im.size[0], im.size[1])\n"
                          << "open('" << out_path.string() << "', 'wb').write(out)\n";
    EXPECT_EQ(testing::run_python({script.string()}, testing::PythonIo().writing(dir / "size")).status, 0);
    std::ifstream sizes(dir / "size");
    std::ifstream data(out_path, std::ios::binary);
    std::vector<RgbImage> results;
    for (size_t k = 0; k < chains.size(); ++k) {
        RgbImage out;
        sizes >> out.width >> out.height;
        const size_t m = out.pixel_count();
        std::vector<float> back(3 * m);
        data.read(reinterpret_cast<char*>(back.data()), std::streamsize(back.size() * 4));
        out.pixels.resize(back.size());
        for (size_t c = 0; c < 3; ++c)
            for (size_t i = 0; i < m; ++i) out.pixels[3 * i + c] = back[c * m + i];
        results.push_back(std::move(out));
    }
    std::filesystem::remove_all(dir);
    return results;
}

// Pillow's ROTATE_90 turns counter-clockwise; our positive angles turn
// clockwise on the screen.
TEST(RotateImage, MirrorsAndQuarterTurnsMatchPillowBitForBit) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    struct Case { const char* name; double angle; bool fh, fv; const char* ops; };
    const Case cases[] = {
        {"flip h", 0, true, false, "'FLIP_LEFT_RIGHT'"},
        {"flip v", 360, false, true, "'FLIP_TOP_BOTTOM'"},
        {"90", 90, false, false, "'ROTATE_270'"},
        {"-90", -90, false, false, "'ROTATE_90'"},
        {"180", 180, false, false, "'ROTATE_180'"},
        {"270", 270, false, false, "'ROTATE_90'"},
        {"450", 450 + 1e-10, false, false, "'ROTATE_270'"},
        {"flip h then 90", 90, true, false, "'FLIP_LEFT_RIGHT', 'ROTATE_270'"},
        {"both flips then 270", 270, true, true, "'FLIP_LEFT_RIGHT', 'FLIP_TOP_BOTTOM', 'ROTATE_90'"},
    };
    const RgbImage src = numbered(7, 4);
    std::vector<std::string> chains;
    for (const Case& c : cases) chains.push_back(c.ops);
    const std::vector<RgbImage> theirs = pillow_transpose(src, chains);
    ASSERT_EQ(theirs.size(), std::size(cases));
    for (size_t k = 0; k < theirs.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rotate_image(src, c.angle, c.fh, c.fv, {9, 9, 9}), theirs[k]);
    }
}

TEST(RotateImage, TurnsAThreeByTwoPictureClockwise) {
    RgbImage src = RgbImage::filled(3, 2);
    for (size_t i = 0; i < 6; ++i) src.pixels[3 * i] = float(i);  // rows 0 1 2 / 3 4 5
    const RgbImage turned = rotate_image(src, 90, false, false, {0, 0, 0});
    ASSERT_EQ(turned.width, 2u);
    ASSERT_EQ(turned.height, 3u);
    // The top row is the old left column read bottom to top.
    EXPECT_EQ(turned.at(0, 0)[0], 3.0f);
    EXPECT_EQ(turned.at(1, 0)[0], 0.0f);
    EXPECT_EQ(turned.at(0, 2)[0], 5.0f);
}

TEST(RotateImage, AnyOtherAngleResamplesIntoTheBoundingBox) {
    RgbImage src = RgbImage::filled(10, 10, 100, 150, 200);
    const Rgb fill{1, 2, 3};
    const RgbImage turned = rotate_image(src, 45, false, false, fill);
    EXPECT_EQ(turned.width, 15u);
    EXPECT_EQ(turned.height, 15u);
    EXPECT_EQ(turned.at(0, 0)[0], 1.0f);
    EXPECT_EQ(turned.at(14, 14)[2], 3.0f);
    // A one-colour source gives its colour wherever it reaches, borders too.
    for (size_t y = 0; y < 15; ++y)
        for (size_t x = 0; x < 15; ++x) {
            const float* p = turned.at(x, y);
            if (p[0] == 1.0f) continue;
            EXPECT_NEAR(p[0], 100.0f, 1e-3f);
            EXPECT_NEAR(p[1], 150.0f, 1e-3f);
        }
    // The centre pixel samples the source centre.
    RgbImage dot = RgbImage::filled(9, 9);
    dot.at(4, 4)[0] = 255.0f;
    EXPECT_NEAR(rotate_image(dot, 30, false, false, fill).at(6, 6)[0], 255.0f, 1e-3f);
}

TEST(RotateSource, SharesThePictureWhenNothingTurns) {
    const SharedImage src = std::make_shared<const RgbImage>(numbered(5, 3));
    FrameSettings frame;
    for (double a : {0.0, 360.0, -360.0, 720.0}) {
        frame.rotate = a;
        EXPECT_EQ(rotate_source(src, frame, {0, 0, 0}).get(), src.get());
    }
    frame.rotate = 0;
    frame.flip_v = true;
    const SharedImage flipped = rotate_source(src, frame, {0, 0, 0});
    EXPECT_NE(flipped.get(), src.get());
    EXPECT_EQ(*flipped, rotate_image(*src, 0, false, true, {0, 0, 0}));
}

// The general turn as it was first written, sums held in small arrays: the
// reference the faster form must give bit for bit.
RgbImage reference_turn(const RgbImage& in, double degrees, const Rgb& fill) {
    using turn_detail::cubic;
    const Turn turn = plan_turn(in.width, in.height, degrees);
    RgbImage out{std::vector<float>(turn.out_w * turn.out_h * 3), turn.out_w, turn.out_h};
    const double s = turn.sine, c = turn.cosine;
    const double W = double(in.width), H = double(in.height);
    const double OW = double(turn.out_w), OH = double(turn.out_h);
    const ptrdiff_t last_x = ptrdiff_t(in.width) - 1, last_y = ptrdiff_t(in.height) - 1;
    for (size_t y = 0; y < turn.out_h; ++y)
        for (size_t x = 0; x < turn.out_w; ++x) {
            float* dst = out.row(y) + 3 * x;
            const double dx = double(x) + 0.5 - OW / 2.0, dy = double(y) + 0.5 - OH / 2.0;
            const double sx = W / 2.0 + c * dx + s * dy - 0.5;
            const double sy = H / 2.0 + c * dy - s * dx - 0.5;
            if (sx < -0.5 || sy < -0.5 || sx > W - 0.5 || sy > H - 0.5) {
                std::copy(fill.begin(), fill.end(), dst);
                continue;
            }
            const double fix = std::floor(sx), fiy = std::floor(sy);
            const float fx = float(sx - fix), fy = float(sy - fiy);
            const ptrdiff_t ix = ptrdiff_t(fix), iy = ptrdiff_t(fiy);
            const float wx[4] = {cubic(fx + 1.0f), cubic(fx), cubic(1.0f - fx), cubic(2.0f - fx)};
            const float wy[4] = {cubic(fy + 1.0f), cubic(fy), cubic(1.0f - fy), cubic(2.0f - fy)};
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int j = 0; j < 4; ++j) {
                float part[3] = {0.0f, 0.0f, 0.0f};
                for (int i = 0; i < 4; ++i) {
                    const float* v = in.at(size_t(std::clamp<ptrdiff_t>(ix - 1 + i, 0, last_x)),
                                           size_t(std::clamp<ptrdiff_t>(iy - 1 + j, 0, last_y)));
                    for (int ch = 0; ch < 3; ++ch) part[ch] += wx[i] * v[ch];
                }
                for (int ch = 0; ch < 3; ++ch) sum[ch] += wy[j] * part[ch];
            }
            for (int ch = 0; ch < 3; ++ch) dst[ch] = std::clamp(sum[ch], 0.0f, 255.0f);
        }
    return out;
}

bool same_bits(const RgbImage& a, const RgbImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(float)) == 0;
}

// Pictures of fractional values (as a shrunk source holds), sizes down to a
// pixel, angles of every quadrant and ones close to a quarter turn.
TEST(RotateImage, TheGeneralTurnGivesTheReferenceBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    const std::pair<size_t, size_t> sizes[] = {{1, 1}, {2, 3}, {5, 1}, {64, 47}, {131, 90}};
    const double angles[] = {2.0, 3.0, 30.0, -17.5, 123.4, 200.25, 359.9, 89.99};
    for (const auto& [w, h] : sizes) {
        RgbImage src = RgbImage::filled(w, h);
        for (float& v : src.pixels) v = value(rng);
        for (double angle : angles) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(angle));
            EXPECT_TRUE(same_bits(rotate_image(src, angle, false, false, {7.5f, 8, 9}),
                                  reference_turn(src, angle, {7.5f, 8, 9})));
        }
    }
}

// The kept picture's turn, whose channels are summed side by side, against
// the turn of a loaded pixel at a time: every output float the same, for
// row segments starting and ending anywhere, pictures down to a pixel and of
// odd widths, values from the extremes of what a float holds (huge, tiny,
// negative, subnormal) and angles near every quarter turn.
TEST(RotateImage, TheKeptPicturesTurnGivesThePixelByPixelTurnBitForBit) {
    std::mt19937 rng(5);
    const float extremes[] = {0.0f, -0.0f, 255.0f, 1e-40f, -3.4e38f, 3.4e38f, 1e30f, -1.0f,
                              254.99998f, 0.5f, 1e-7f, 127.5f};
    std::uniform_int_distribution<size_t> pick(0, std::size(extremes) - 1);
    std::uniform_real_distribution<float> value(-20.0f, 275.0f);
    const std::pair<size_t, size_t> sizes[] = {{1, 1}, {1, 4}, {3, 1}, {2, 2}, {7, 5}, {33, 9}, {70, 41}};
    const double angles[] = {0.5, 45.0, 89.9, 90.1, 179.5, 181.0, 269.99, 271.0, 333.3};
    for (const auto& [w, h] : sizes) {
        for (bool wild : {false, true}) {
            RgbImage src = RgbImage::filled(w, h);
            for (float& v : src.pixels) v = wild ? extremes[pick(rng)] : value(rng);
            for (double angle : angles) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " +
                             std::to_string(angle) + (wild ? ", extreme values" : ""));
                const Turn turn = plan_turn(w, h, angle);
                ASSERT_TRUE(turn.general);
                const Rgb fill{1.5f, -2.0f, 300.0f};
                const auto load = [&](size_t col, size_t row, float* v) {
                    std::copy_n(src.at(col, row), 3, v);
                };
                std::uniform_int_distribution<size_t> cut(0, turn.out_w);
                for (size_t y = 0; y < turn.out_h; ++y) {
                    size_t x0 = cut(rng), x1 = cut(rng);
                    if (x0 > x1) std::swap(x0, x1);
                    if (y % 2 == 0) x0 = 0, x1 = turn.out_w;
                    std::vector<float> kept(3 * (x1 - x0)), loaded(3 * (x1 - x0));
                    turn_kept_row(src.pixels.data(), w, h, turn, fill, y, x0, x1, kept.data());
                    turn_row(w, h, turn, fill, y, x0, x1, loaded.data(), load);
                    ASSERT_TRUE(kept.empty() || std::memcmp(kept.data(), loaded.data(), kept.size() * sizeof(float)) == 0)
                        << "row " << y << " [" << x0 << ", " << x1 << ")";
                }
            }
        }
    }
}

// The eight-lane weights of the kept picture's turn, which take each tap's
// polynomial without choosing, against turn_weights bit for bit: every
// float in the last stretches below 1 and above 0 (where f + 1, 1 - f and
// 2 - f round to the ends of their spans), the ends themselves and a sweep
// over all of [0, 1].
TEST(RotateImage, TheWideTurnsWeightsAreTurnWeightsBitForBit) {
    if (!lanes::sixteen_lanes()) GTEST_SKIP() << "no AVX-512 here";
    std::vector<float> f;
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    for (uint32_t b = 0; b <= uint32_t(1) << 18; ++b) f.push_back(std::bit_cast<float>(b));
    for (uint32_t b = one - (uint32_t(1) << 18); b <= one; ++b) f.push_back(std::bit_cast<float>(b));
    for (float v : {0x1p-26f, 0x1p-25f, 0x1p-24f, 0x1p-23f, 0.5f, 0.25f, 0.75f}) f.push_back(v);
    for (uint32_t b = 0; b < one; b += 997) f.push_back(std::bit_cast<float>(b));
    std::vector<float> wide(4 * f.size());
    turn_weights_lanes(f.data(), f.size(), wide.data());
    for (size_t i = 0; i < f.size(); ++i) {
        float w[4];
        turn_weights(f[i], w);
        for (int t = 0; t < 4; ++t)
            ASSERT_EQ(std::bit_cast<uint32_t>(wide[4 * i + size_t(t)]), std::bit_cast<uint32_t>(w[t]))
                << "fraction " << f[i] << " tap " << t;
    }
}

// The mirrored turns against the reference turn of the mirrored picture.
TEST(RotateImage, AMirroredGeneralTurnIsTheTurnOfTheMirroredPicture) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    RgbImage src = RgbImage::filled(19, 8);
    for (float& v : src.pixels) v = value(rng);
    for (const auto& [flip_h, flip_v] : {std::pair{true, false}, {false, true}, {true, true}})
        for (double angle : {7.0, 100.0, 250.5}) {
            SCOPED_TRACE(std::to_string(angle) + (flip_h ? " mirrored" : "") + (flip_v ? " upside down" : ""));
            const RgbImage mirrored = rotate_image(src, 0.0, flip_h, flip_v, {});
            EXPECT_TRUE(same_bits(rotate_image(src, angle, flip_h, flip_v, {4, 5, 6}),
                                  reference_turn(mirrored, angle, {4, 5, 6})));
        }
}

// A buffer handed in for the result, larger or smaller than the result and
// full of other values, changes none of its bits; one with the room is the
// memory the result keeps.
TEST(RotateImage, ABufferHandedInChangesNoBitAndIsKeptWhereItHasTheRoom) {
    const RgbImage src = numbered(37, 23);
    struct Case {
        double angle;
        bool flip_h, flip_v;
    };
    const Case cases[] = {{30, false, false}, {-17.5, true, false}, {90, false, false},
                          {270, false, true}, {180, true, true},    {0, true, false}};
    const size_t sizes[] = {0, 7, 37 * 23 * 3, 4 * 37 * 23 * 3};
    for (const Case& c : cases)
        for (size_t n : sizes) {
            SCOPED_TRACE(std::to_string(c.angle) + " degrees into " + std::to_string(n) + " floats");
            std::vector<float> storage(n, std::numeric_limits<float>::quiet_NaN());
            const float* memory = storage.data();
            const size_t room = storage.capacity();
            const RgbImage out = rotate_image(src, c.angle, c.flip_h, c.flip_v, {5, 6, 7}, std::move(storage));
            EXPECT_TRUE(same_bits(out, rotate_image(src, c.angle, c.flip_h, c.flip_v, {5, 6, 7})));
            if (room >= out.pixels.size()) {
                EXPECT_EQ(out.pixels.data(), memory);
            }
        }
}

TEST(RotateImage, GivesTheSameBytesAtAnyThreadCount) {
    const RgbImage src = numbered(203, 151);
    RgbImage one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = rotate_image(src, 30, true, false, {5, 6, 7});
    }
    EXPECT_EQ(one, rotate_image(src, 30, true, false, {5, 6, 7}));
}

}  // namespace
}  // namespace zentaril
