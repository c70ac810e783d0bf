#include "core/picture/source_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/convert/colour/hex_color.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/rotate.h"

namespace zentaril {
namespace {

// A picture of noise-like colours and alphas, so that every tap of the
// kernels counts.
DecodedPicture noisy(uint32_t w, uint32_t h, bool alpha) {
    DecodedPicture picture{w, h, std::vector<uint8_t>(size_t(w) * h * 4), alpha};
    uint32_t state = 12345;
    for (uint8_t& byte : picture.pixels) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 23);
    }
    if (!alpha)
        for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return picture;
}

// The same with its rows in runs of `alike` rows of the same bytes, as in
// a flat picture.
DecodedPicture striped(uint32_t w, uint32_t h, bool alpha, uint32_t alike) {
    DecodedPicture picture = noisy(w, h, alpha);
    const size_t row = size_t(w) * 4;
    for (size_t y = 0; y < h; ++y)
        std::copy_n(picture.pixels.data() + (y - y % alike) * row, row, picture.pixels.data() + y * row);
    return picture;
}

// A side shrunk by the preview's scale: the nearest whole number, halves
// away from zero, at least 1.
size_t scaled(size_t side, double scale) {
    return std::max<size_t>(1, size_t(std::llround(double(side) * scale)));
}

// The rectangle `rect` of a turned picture resampled to w x h with the
// Lanczos kernel (or the picture itself when it is not shrunk), cut to
// bytes with alpha 255.
std::vector<uint8_t> resampled_bytes(RgbImage turned, const Rect& rect, size_t w, size_t h,
                                     const Rgb& fill) {
    if (w != turned.width || h != turned.height)
        turned = resample(turned, rect, w, h, Filter::lanczos, fill, false);
    std::vector<uint8_t> bytes(turned.pixel_count() * 4);
    for (size_t i = 0; i < turned.pixel_count(); ++i) {
        for (size_t c = 0; c < 3; ++c)
            bytes[4 * i + c] = uint8_t(std::clamp(turned.pixels[3 * i + c], 0.0f, 255.0f));
        bytes[4 * i + 3] = 255;
    }
    return bytes;
}

Rgb fill_of(const FrameSettings& frame) {
    const Rgb8 matte = parse_hex_color(frame.matte);
    return Rgb{float(matte[0]), float(matte[1]), float(matte[2])};
}

// The preview as the steps give it one after the other: the whole picture
// laid over the matte in floats, turned, resampled, then cut to bytes.
std::vector<uint8_t> stepwise(const DecodedPicture& picture, const FrameSettings& frame,
                              uint32_t max, size_t* w, size_t* h) {
    const Rgb fill = fill_of(frame);
    const RgbImage turned = rotate_image(composite_over_background(picture, parse_hex_color(frame.matte)),
                                         frame.rotate, frame.flip_h, frame.flip_v, fill);
    const size_t W = turned.width, H = turned.height;
    const double scale = std::min(1.0, double(max) / double(std::max(W, H)));
    *w = scaled(W, scale);
    *h = scaled(H, scale);
    return resampled_bytes(turned, Rect{0.0, 0.0, double(W), double(H)}, *w, *h, fill);
}

// The preview of a general turn averaged down by k first, one step after
// the other: the whole picture laid over the matte and mirrored, its k x k
// blocks averaged (the sums row by row), the averaged picture turned, and
// the part of that turn that the turn of the whole picture covers
// resampled. A turned point goes back to the source by the one turn and
// forward from the source at 1 / k by the other.
std::vector<uint8_t> averaged_stepwise(const DecodedPicture& picture, const FrameSettings& frame,
                                       uint32_t max, size_t k, size_t* w, size_t* h) {
    const Rgb fill = fill_of(frame);
    const RgbImage mirrored = rotate_image(composite_over_background(picture, parse_hex_color(frame.matte)),
                                           0.0, frame.flip_h, frame.flip_v, fill);
    const size_t sw = picture.width, sh = picture.height;
    RgbImage averaged = RgbImage::filled((sw + k - 1) / k, (sh + k - 1) / k);
    for (size_t y = 0; y < averaged.height; ++y)
        for (size_t x = 0; x < averaged.width; ++x) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            const size_t y1 = std::min((y + 1) * k, sh), x1 = std::min((x + 1) * k, sw);
            for (size_t my = y * k; my < y1; ++my)
                for (size_t mx = x * k; mx < x1; ++mx)
                    for (size_t c = 0; c < 3; ++c) sum[c] += mirrored.row(my)[3 * mx + c];
            const auto count = float((x1 - x * k) * (y1 - y * k));
            for (size_t c = 0; c < 3; ++c) averaged.row(y)[3 * x + c] = sum[c] / count;
        }
    const RgbImage turned = rotate_image(averaged, frame.rotate, false, false, fill);
    const Turn full = plan_turn(sw, sh, frame.rotate);
    const double c = full.cosine, s = full.sine;
    const auto to_averaged_turn = [&](double qx, double qy) {
        const double dx = qx - double(full.out_w) / 2.0, dy = qy - double(full.out_h) / 2.0;
        const double ax = (double(sw) / 2.0 + c * dx + s * dy) / double(k);
        const double ay = (double(sh) / 2.0 + c * dy - s * dx) / double(k);
        const double ex = ax - double(averaged.width) / 2.0, ey = ay - double(averaged.height) / 2.0;
        return std::pair{double(turned.width) / 2.0 + c * ex - s * ey,
                         double(turned.height) / 2.0 + s * ex + c * ey};
    };
    const auto [x0, y0] = to_averaged_turn(0.0, 0.0);
    const auto [x1, y1] = to_averaged_turn(double(full.out_w), double(full.out_h));
    const double scale = double(max) / double(std::max(full.out_w, full.out_h));
    *w = scaled(full.out_w, scale);
    *h = scaled(full.out_h, scale);
    return resampled_bytes(turned, Rect{x0, y0, x1, y1}, *w, *h, fill);
}

TEST(SourcePreview, GivesTheBytesOfTheStepsDoneOneAfterTheOther) {
    struct Case {
        const char* what;
        uint32_t w, h;
        bool alpha;
        double rotate;
        bool flip_h, flip_v;
        uint32_t max;
        const char* matte;
        uint32_t alike = 1;
    };
    // Sizes past one band of output rows (64), so that bands meet.
    const Case cases[] = {
        {"shrunk, upright", 401, 283, false, 0, false, false, 150, "#000000"},
        {"shrunk, see-through over a colour", 401, 283, true, 0, false, false, 150, "#ff8000"},
        {"shrunk a little", 300, 300, true, 0, false, false, 290, "#102030"},
        {"shrunk to one pixel", 90, 40, true, 0, false, false, 0, "#ffffff"},
        {"a quarter turn, mirrored", 257, 180, true, 90, true, false, 100, "#204060"},
        {"a half turn, mirrored down", 180, 257, false, 180, false, true, 120, "#000000"},
        {"three quarters, both mirrors", 260, 190, true, 270, true, true, 140, "#00ff00"},
        {"a general turn, shrunk", 230, 170, true, 33.5, false, false, 160, "#8080ff"},
        {"a general turn, mirrored, whole", 61, 47, true, -17, true, false, 4000, "#ff0000"},
        {"whole, upright", 64, 33, true, 0, false, true, 64, "#000000"},
        {"a quarter turn, whole", 37, 29, true, 90, false, true, 4000, "#406080"},
        {"a general turn, shrunk to just over 5/12 of its side", 300, 220, false, 33, true, false, 160, "#000000"},
        {"shrunk, runs of alike rows", 300, 401, true, 0, false, false, 100, "#336699", 37},
        {"a half turn, runs of alike rows", 300, 401, true, 180, true, true, 100, "#000000", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedPicture picture = striped(c.w, c.h, c.alpha, c.alike);
        FrameSettings frame;
        frame.rotate = c.rotate;
        frame.flip_h = c.flip_h;
        frame.flip_v = c.flip_v;
        frame.matte = c.matte;
        size_t w = 0, h = 0;
        const std::vector<uint8_t> expected = stepwise(picture, frame, c.max, &w, &h);
        const auto preview = make_source_preview(picture, frame, c.max);
        ASSERT_TRUE(preview);
        const RgbImage turned =
            rotate_image(RgbImage::filled(c.w, c.h), c.rotate, c.flip_h, c.flip_v, Rgb{});
        EXPECT_EQ(preview->full_w, turned.width);
        EXPECT_EQ(preview->full_h, turned.height);
        EXPECT_EQ(preview->w, w);
        EXPECT_EQ(preview->h, h);
        EXPECT_TRUE(preview->rgba == expected);
    }
}

// A general turn shrunk to 5/12 of its side or less is made from the
// source averaged down first, by the largest whole factor that leaves the
// turned picture 1.2 times the preview's side: its cost then follows the
// preview, not the source. Its bytes are those of averaging, turning and resampling the
// whole picture one step after the other.
TEST(SourcePreview, AGeneralTurnShrunkFarIsMadeFromTheSourceAveragedDown) {
    struct Case {
        const char* what;
        uint32_t w, h;
        bool alpha;
        double rotate;
        bool flip_h, flip_v;
        uint32_t max;
        const char* matte;
        size_t k;
    };
    const Case cases[] = {
        {"by eight", 700, 500, true, 33, false, false, 80, "#8080ff", 8},
        {"mirrored both ways, part blocks at the edges", 701, 433, true, -17, true, true, 90, "#ff0000", 7},
        {"mirrored, past a quarter turn", 640, 480, false, 123.4, true, false, 50, "#000000", 13},
        {"in bands of rows", 1200, 900, true, 33, true, false, 150, "#336699", 8},
        {"a strip one averaged row high", 3000, 7, false, 45, false, false, 64, "#ffffff", 27},
        {"to one pixel", 300, 200, true, 30, false, true, 0, "#00ff00", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedPicture picture = noisy(c.w, c.h, c.alpha);
        FrameSettings frame;
        frame.rotate = c.rotate;
        frame.flip_h = c.flip_h;
        frame.flip_v = c.flip_v;
        frame.matte = c.matte;
        size_t w = 0, h = 0;
        const std::vector<uint8_t> expected = averaged_stepwise(picture, frame, c.max, c.k, &w, &h);
        const auto preview = make_source_preview(picture, frame, c.max);
        ASSERT_TRUE(preview);
        const Turn full = plan_turn(c.w, c.h, c.rotate);
        EXPECT_EQ(preview->full_w, full.out_w);
        EXPECT_EQ(preview->full_h, full.out_h);
        EXPECT_EQ(preview->w, w);
        EXPECT_EQ(preview->h, h);
        EXPECT_TRUE(preview->rgba == expected);
    }
}

// Averaged first, a turned preview still shows the turned picture: each
// square of a chequered picture of soft gradients where the steps on the
// whole picture put it, within a level or so on the whole, a little softer
// where the squares meet.
TEST(SourcePreview, AveragedFirstAPreviewShowsWhatTheWholeTurnShows) {
    const uint32_t W = 1200, H = 900;
    DecodedPicture picture{W, H, std::vector<uint8_t>(size_t(W) * H * 4), false};
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            uint8_t* p = picture.pixels.data() + (y * W + x) * 4;
            const bool dark = (x / 40 + y / 40) % 2 == 0;
            p[0] = uint8_t(dark ? x / 8 : 255 - x / 8);
            p[1] = uint8_t(dark ? y / 6 : 200);
            p[2] = uint8_t(dark ? 30 : 255 - y / 4);
            p[3] = 255;
        }
    FrameSettings frame;
    frame.rotate = 33;
    frame.flip_h = true;
    frame.matte = "#204060";
    size_t w = 0, h = 0;
    const std::vector<uint8_t> whole = stepwise(picture, frame, 240, &w, &h);
    const auto preview = make_source_preview(picture, frame, 240);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->w, w);
    ASSERT_EQ(preview->h, h);
    double total = 0;
    size_t far = 0, most = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        const auto d = size_t(std::abs(int(whole[i]) - int(preview->rgba[i])));
        total += double(d);
        far += d > 8;
        most = std::max(most, d);
    }
    const double mean = total / double(whole.size());
    // The averaged picture moved by a sixth of its pixel (an eighth of the
    // preview's) gives a mean of 1.8 and 6 % of the channels past 8.
    EXPECT_LT(mean, 1.25) << far << " channels past 8, the most " << most;
    EXPECT_LT(double(far), 0.025 * double(whole.size())) << "a mean of " << mean << ", the most " << most;
}

TEST(SourcePreview, APreviewBeyondThePictureMemoryIsRefused) {
    // 1 x 1 pixels, asked for at a size whose bytes would pass 512 MiB: the
    // source is small, but a general turn of a long strip is not.
    DecodedPicture strip{60000, 2, std::vector<uint8_t>(size_t(60000) * 2 * 4, 255), false};
    FrameSettings frame;
    frame.rotate = 45;
    const auto preview = make_source_preview(strip, frame, 100000);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().text(),
              "A preview of 42428 x 42428 pixels would take more memory than a picture may: ask "
              "for a smaller one.");
}

}  // namespace
}  // namespace zentaril
