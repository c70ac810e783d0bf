#include "core/crt/video_signal.h"

#include <gtest/gtest.h>

#include "core/convert/colour/palette.h"
#include "core/crt/frame_decoder.h"

namespace zentaril {
namespace {

TEST(VideoSignal, GivesOneFrameButOnThe6567r8OverComposite) {
    struct Case {
        VicChip chip;
        Connection connection;
        size_t frames, samples, lines;
    };
    const Case cases[] = {
        {VicChip::mos6569, Connection::composite, 1, 1845, 288},
        {VicChip::mos6569, Connection::rgb, 1, 1845, 288},
        {VicChip::mos6567r8, Connection::composite, 2, 1505, 242},
        {VicChip::mos6567r8, Connection::yc, 1, 1505, 242},
        {VicChip::mos6567r8, Connection::rgb, 1, 1505, 242},
        {VicChip::mos6567r56a, Connection::composite, 1, 1505, 242},
    };
    const Picture picture = Picture::filled(160, 200, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(enum_id(c.chip)) + " " + std::string(enum_id(c.connection)));
        SignalOptions options;
        options.connection = c.connection;
        const SignalFrame signal =
            video_signal(picture, colodore_palette(), c.chip, 2, 1, 3, std::nullopt, options);
        EXPECT_EQ(signal.frames, c.frames);
        EXPECT_EQ(signal.samples_per_line, c.samples);
        EXPECT_EQ(signal.lines, c.lines);
        EXPECT_EQ(signal.samples.size(), c.frames * c.samples * c.lines * 6);
        EXPECT_EQ(signal.chip, c.chip);
        EXPECT_EQ(signal.ntsc, is_ntsc(c.chip));
        const VicTiming& t = timing(c.chip);
        EXPECT_EQ(signal.picture, (ScreenRect{t.window_x, t.window_y, 320, 200}));
        EXPECT_EQ(signal.window_x, t.window_x);
        EXPECT_EQ(signal.frame_hz, t.frame_hz);
        EXPECT_EQ(signal.vis_w, t.vis_w);
    }
}

// The two frames of the 6567r8 are the same screen with the subcarrier half
// a cycle on, each decoded as its own frame would be.
TEST(VideoSignal, SecondFrameIsTheScreenHalfACycleLater) {
    Picture picture = Picture::filled(320, 200);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t((i / 13) % 16);
    const SignalFrame signal = video_signal(picture, colodore_palette(), VicChip::mos6567r8, 1, 1,
                                            0, std::nullopt, {});
    ASSERT_EQ(signal.frames, 2u);
    Screen screen = screen_raster(VicChip::mos6567r8, 0);
    (void)place_picture_in_screen(screen, picture, 1, 1, std::nullopt);
    const size_t frame_bytes = 242 * 1505 * 6;
    std::vector<uint8_t> frame(frame_bytes);
    decode_signal_frame(screen, colodore_palette(), {}, 0, frame);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), signal.samples.begin()));
    decode_signal_frame(screen, colodore_palette(), {}, 1, frame);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), signal.samples.begin() + frame_bytes));
    EXPECT_FALSE(std::equal(frame.begin(), frame.end(), signal.samples.begin()));
}

TEST(VideoSignal, ClampsTheOptionsItIsGiven) {
    const Picture picture = Picture::filled(320, 200, 2);
    SignalOptions wild;
    wild.phase_error = 90.0f;
    wild.contrast = 3.0f;
    SignalOptions tame;
    tame.phase_error = 30.0f;
    tame.contrast = 1.5f;
    const auto a = video_signal(picture, colodore_palette(), VicChip::mos6569, 1, 1, 0, 10, wild);
    const auto b = video_signal(picture, colodore_palette(), VicChip::mos6569, 1, 1, 0, 10, tame);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.picture, (ScreenRect{51, 47, 320, 200}));
}

}  // namespace
}  // namespace zentaril
