#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "api/app.h"
#include "app_calls.h"
#include "core/crt/signal_mean.h"
#include "core/crt/signal_options.h"
#include "core/crt/video_signal.h"
#include "core/interlace/interlace_data.h"
#include "core/interlace/interlace_mix.h"
#include "core/interlace/interlace_solver.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using zentaril::Format;

constexpr size_t W = 320, H = 200;

std::vector<uint8_t> records(const std::vector<std::pair<uint32_t, uint8_t>>& pixels) {
    std::vector<uint8_t> body;
    for (const auto& [i, c] : pixels)
        body.insert(body.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24), c});
    return body;
}

// Frame 0's and frame 1's colour under hires pixel (x, y) of a rendered
// interlace picture: the wide pixels that cover it.
std::array<uint8_t, 2> frames_at(const Reply& reply, size_t x, size_t y, uint8_t bg) {
    const uint8_t* row = reply.bytes.data() + y * W;
    return {uint8_t(row[2 * (x >> 1)] & 15), x == 0 ? bg : uint8_t(row[2 * ((x - 1) >> 1) + 1] & 15)};
}

// A stroke on the mixed picture as the page sends it: hires pixel x's two
// wide pixels, frame 0's and frame 1's, each its colour of the pair.
std::vector<std::pair<uint32_t, uint8_t>> mixed_stroke(size_t x0, size_t x1, size_t y, uint8_t a, uint8_t b) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (size_t x = x0; x < x1; ++x) {
        const size_t a_at = x % 2 == 0 ? x : x - 1;
        const size_t b_at = x % 2 == 1 ? x : x - 1;
        out.emplace_back(uint32_t(y * W + a_at), a);
        if (x > 0) out.emplace_back(uint32_t(y * W + b_at), b);
    }
    return out;
}

TEST(InterlaceView, TheRenderCarriesTheMixesTheReportsPictureUses) {
    for (const Format format : {Format::drazlace, Format::mci}) {
        SCOPED_TRACE(int(format));
        App app;
        *app.lock_document() = zentaril::Document(format);
        // Frames of other colours, so that the mixes are of unlike pairs.
        ASSERT_TRUE(calls::call(app, "paint", nullptr, records(mixed_stroke(8, 40, 10, 6, 14))));
        ASSERT_TRUE(calls::call(app, "paint", nullptr, records(mixed_stroke(41, 70, 11, 2, 10))));
        const Reply reply = calls::ok(app, "render");
        const Json& lace = reply.json["interlace"];
        ASSERT_TRUE(lace.is_object());
        ASSERT_EQ(lace["mix"].size(), 256u);
        ASSERT_EQ(lace["paint"].size(), 256u);
        EXPECT_EQ(lace["flicker_limit"], 25.0);
        const uint8_t bg = uint8_t(reply.json["bg"].get<int>());
        const zentaril::PaletteRgb palette = Raw::conversion(*app.lock_document())->palette;

        // The report's mixed picture, of the frames the render shows.
        std::vector<uint8_t> a(160 * H), b(160 * H);
        for (size_t i = 0; i < 160 * H; ++i) {
            a[i] = reply.bytes[2 * i] & 15;
            b[i] = reply.bytes[2 * i + 1] & 15;
        }
        const zentaril::RgbImage mixed = zentaril::interlace_mixed_image(a, b, bg, palette);
        size_t unlike = 0;
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x) {
                const auto [fa, fb] = frames_at(reply, x, y, bg);
                unlike += fa != fb;
                const Json& m = lace["mix"][fa * 16 + fb];
                for (size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(m[c].get<int>(), std::lround(mixed.pixels[3 * (y * W + x) + c])) << x << "," << y;
            }
        EXPECT_GT(unlike, 50u);
    }
}

TEST(InterlaceView, EveryPaintedPairKeepsTheFlickerLimit) {
    App app;
    *app.lock_document() = zentaril::Document(Format::mci);
    const Reply reply = calls::ok(app, "render");
    const Json& paint = reply.json["interlace"]["paint"];
    const zentaril::PaletteLab lab = zentaril::palette_to_lab(Raw::conversion(*app.lock_document())->palette);
    size_t moved = 0;
    for (size_t p = 0; p < 256; ++p) {
        const size_t q = paint[p].get<size_t>();
        ASSERT_LT(q, 256u);
        EXPECT_TRUE(zentaril::interlace_pair_allowed(lab, uint8_t(q >> 4), uint8_t(q & 15), 25.0f)) << p;
        const bool allowed = zentaril::interlace_pair_allowed(lab, uint8_t(p >> 4), uint8_t(p & 15), 25.0f);
        if (allowed) {
            EXPECT_EQ(q, p);
        }
        moved += !allowed;
    }
    // Black with white flickers: it is painted as another pair.
    EXPECT_NE(paint[0 * 16 + 1].get<size_t>(), 1u);
    EXPECT_GT(moved, 0u);
}

TEST(InterlaceView, AStrokeOnBothFramesChangesBothAndUndoes) {
    for (const Format format : {Format::drazlace, Format::mci}) {
        SCOPED_TRACE(int(format));
        App app;
        *app.lock_document() = zentaril::Document(format);
        const Reply before = calls::ok(app, "render");
        const uint8_t bg = uint8_t(before.json["bg"].get<int>());
        const auto old = frames_at(before, 101, 50, bg);
        const uint8_t pa = uint8_t((old[0] + 3) & 15), pb = uint8_t((old[1] + 5) & 15);
        ASSERT_TRUE(calls::call(app, "paint", Json{{"label", "Pen"}, {"size", {W, H}}},
                                records(mixed_stroke(96, 112, 50, pa, pb))));
        const Reply after = calls::ok(app, "render");
        EXPECT_EQ(frames_at(after, 101, 50, bg), (std::array<uint8_t, 2>{pa, pb}));
        // What the CRT preview shows follows the stroke in both frames.
        const auto screens = zentaril::interlace_screens(
            zentaril::Picture{std::vector<uint8_t>(after.bytes.begin(), after.bytes.begin() + W * H), W, H}, bg);
        EXPECT_EQ(screens[0].pixels[50 * W + 101], pa);
        EXPECT_EQ(screens[1].pixels[50 * W + 101], pb);

        ASSERT_TRUE(calls::call(app, "undo", nullptr));
        EXPECT_EQ(frames_at(calls::ok(app, "render"), 101, 50, bg), old);
        ASSERT_TRUE(calls::call(app, "redo", nullptr));
        EXPECT_EQ(frames_at(calls::ok(app, "render"), 101, 50, bg), (std::array<uint8_t, 2>{pa, pb}));
    }
}

TEST(InterlaceView, TheCrtPreviewMixesTheTwoFrames) {
    App app;
    *app.lock_document() = zentaril::Document(Format::drazlace);
    const Reply plain = calls::ok(app, "crt_signal");
    // Frame 1 painted alone in a block changes the mixed signal there.
    std::vector<std::pair<uint32_t, uint8_t>> b_only;
    for (size_t y = 80; y < 120; ++y)
        for (size_t x = 121; x < 200; x += 2) b_only.emplace_back(uint32_t(y * W + x), 1);
    ASSERT_TRUE(calls::call(app, "paint", nullptr, records(b_only)));
    const Reply painted = calls::ok(app, "crt_signal");
    ASSERT_EQ(plain.bytes.size(), painted.bytes.size());
    EXPECT_NE(plain.bytes, painted.bytes);
    EXPECT_EQ(painted.json["screenW"], plain.json["screenW"]);

    // The signal is the mean of the two frames' own signals, each the
    // frame's 320 hires columns as the screen shows it.
    const Reply shown = calls::ok(app, "render");
    const uint8_t bg = uint8_t(shown.json["bg"].get<int>());
    const auto screens = zentaril::interlace_screens(
        zentaril::Picture{std::vector<uint8_t>(shown.bytes.begin(), shown.bytes.begin() + W * H), W, H}, bg);
    const zentaril::PaletteRgb palette = Raw::conversion(*app.lock_document())->palette;
    const zentaril::SignalOptions options = zentaril::clamp_signal_options(zentaril::SignalOptions{});
    zentaril::SignalFrame want = zentaril::video_signal(screens[0], palette, zentaril::VicChip::mos6569, 1, 1, 0,
                                                        std::nullopt, options);
    const zentaril::SignalFrame other = zentaril::video_signal(screens[1], palette, zentaril::VicChip::mos6569, 1,
                                                               1, 0, std::nullopt, options);
    EXPECT_NE(want.samples, other.samples);
    zentaril::mean_signal_into(want, other);
    EXPECT_TRUE(want.samples == painted.bytes);
}

}  // namespace
}  // namespace zentaril_api
