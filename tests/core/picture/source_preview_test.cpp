#include "core/picture/source_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/convert/hex_color.h"
#include "core/convert/resample.h"
#include "core/convert/rotate.h"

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

// The preview as the steps give it one after the other: the whole picture
// laid over the matte in floats, turned, resampled, then cut to bytes.
std::vector<uint8_t> stepwise(const DecodedPicture& picture, const FrameSettings& frame,
                              uint32_t max, size_t* w, size_t* h) {
    const Rgb8 matte = parse_hex_color(frame.matte);
    const Rgb fill{float(matte[0]), float(matte[1]), float(matte[2])};
    RgbImage turned = rotate_image(composite_over_background(picture, matte), frame.rotate,
                                   frame.flip_h, frame.flip_v, fill);
    const size_t W = turned.width, H = turned.height;
    const double scale = std::min(1.0, double(max) / double(std::max(W, H)));
    if (scale < 1.0) {
        const size_t sw = std::max<size_t>(1, size_t(std::llround(double(W) * scale)));
        const size_t sh = std::max<size_t>(1, size_t(std::llround(double(H) * scale)));
        turned = resample(turned, Rect{0.0, 0.0, double(W), double(H)}, sw, sh, Filter::lanczos,
                          fill, false);
    }
    *w = turned.width;
    *h = turned.height;
    std::vector<uint8_t> bytes(turned.pixel_count() * 4);
    for (size_t i = 0; i < turned.pixel_count(); ++i) {
        for (size_t c = 0; c < 3; ++c)
            bytes[4 * i + c] = uint8_t(std::clamp(turned.pixels[3 * i + c], 0.0f, 255.0f));
        bytes[4 * i + 3] = 255;
    }
    return bytes;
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
