#include "core/crt/frame_decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <tbb/global_control.h>

#include "core/convert/colour/palette.h"
#include "core/crt/binary16.h"
#include "core/crt/line_synthesis.h"
#include "crt_peer.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

// A binary16 value read back, for checking what the decoder wrote.
float from_binary16(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    if (exponent == 0) {
        const float magnitude = std::ldexp(float(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

struct SampleRgb {
    float r, g, b;
};

SampleRgb sample_at(const std::vector<uint8_t>& out, size_t n, size_t line, size_t s) {
    const uint8_t* p = out.data() + (line * n + s) * 6;
    auto at = [&](size_t i) { return from_binary16(uint16_t(p[i] | (p[i + 1] << 8))); };
    return {at(0), at(2), at(4)};
}

std::vector<uint8_t> decode_frame(const Screen& screen, const SignalOptions& options, unsigned frame = 0) {
    const VicTiming& t = timing(screen.chip);
    std::vector<uint8_t> out(t.screen_h * t.samples_per_line * 6);
    decode_signal_frame(screen, colodore_palette(), options, frame, out);
    return out;
}

Screen frame_bars(VicChip chip) {
    Screen screen = screen_raster(chip, 6);
    Picture picture = Picture::filled(320, 200);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x)
            picture.pixels[y * 320 + x] = uint8_t((x / 20 + (y / 7) * 3) % 16);
    (void)place_picture_in_screen(screen, picture, 1, 1, std::nullopt);
    return screen;
}

TEST(Binary16, RoundsLikeNumpy) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.3f, 65504.0f, 65519.99f,
                                 65520.0f, 70000.0f, -70000.0f, 1e-5f, 6.1e-5f, 5.96e-8f, 2.98e-8f,
                                 2.99e-8f, 1e-9f, -3e-6f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min()};
    // Ties at every exponent: halfway between two binary16 values.
    for (int e = -24; e < 16; ++e)
        for (uint32_t m : {1u, 2u, 3u, 1023u}) {
            const float below = std::ldexp(float(m), e);
            values.push_back(below + std::ldexp(0.5f, e));
            values.push_back(-(below + std::ldexp(0.5f, e)));
        }
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t bits = (state & 0x807FFFFFu) | (((state >> 23) % 50 + 95) << 23);
        values.push_back(std::bit_cast<float>(bits));
    }
    if (!testing::have_numpy()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
    testing::TempDir dir;
    const auto file = dir / "values.f32";
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    testing::write_bytes(file, bytes);
    const auto answer = testing::run_signal_model({{"mode", "half"}, {"file", file.string()}});
    ASSERT_TRUE(answer.is_object());
    const std::vector<uint8_t> halves = testing::read_bytes(file.string() + ".f16");
    ASSERT_EQ(halves.size(), values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t want = uint16_t(halves[2 * i] | (halves[2 * i + 1] << 8));
        ASSERT_EQ(float_to_binary16(values[i]), want) << values[i];
    }
    const uint16_t nan = float_to_binary16(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00u, 0x7C00u);
    EXPECT_NE(nan & 0x0200u, 0u);  // quiet
}

TEST(DecodeSignalFrame, RgbGivesThePaletteColoursAwayFromBlanking) {
    for (VicChip chip : {VicChip::mos6569, VicChip::mos6567r56a}) {
        SCOPED_TRACE(enum_id(chip));
        const VicTiming& t = timing(chip);
        Screen screen = screen_raster(chip, 0);
        for (uint8_t& p : screen.pixels)
            if (p != blank_value) p = 13;
        SignalOptions rgb;
        rgb.connection = Connection::rgb;
        const std::vector<uint8_t> out = decode_frame(screen, rgb);
        const Rgb8 green = colodore_palette()[13];
        const size_t h = t.half_samples_per_pixel;
        for (size_t line = 0; line < t.screen_h; ++line) {
            const bool visible = line_visible(t, line);
            for (size_t s = 0; s < t.samples_per_line; ++s) {
                const SampleRgb got = sample_at(out, t.samples_per_line, line, s);
                // More than one pixel from the blanked columns: every tap
                // falls on the colour.
                const size_t column = 2 * s / h;
                const bool inside = visible && column > size_t(t.vis_x) &&
                                    column + 1 < size_t(t.vis_x) + t.vis_w;
                const bool outside = !visible || column + 1 < size_t(t.vis_x) ||
                                     column > size_t(t.vis_x) + t.vis_w;
                if (inside) {
                    ASSERT_NEAR(got.r, green[0] / 255.0f, 2e-3) << line << " " << s;
                    ASSERT_NEAR(got.g, green[1] / 255.0f, 2e-3) << line << " " << s;
                    ASSERT_NEAR(got.b, green[2] / 255.0f, 2e-3) << line << " " << s;
                } else if (outside) {
                    ASSERT_EQ(got.r, 0.0f);
                    ASSERT_EQ(got.g, 0.0f);
                    ASSERT_EQ(got.b, 0.0f);
                }
            }
        }
    }
}

TEST(DecodeSignalFrame, PictureControlsAreNotClamped) {
    Screen screen = screen_raster(VicChip::mos6569, 1);
    SignalOptions bright;
    bright.connection = Connection::rgb;
    bright.brightness = 0.3f;
    const std::vector<uint8_t> out = decode_frame(screen, bright);
    const SampleRgb white = sample_at(out, 1845, 140, 900);
    EXPECT_NEAR(white.r, 1.3f, 2e-3);
    EXPECT_NEAR(white.g, 1.3f, 2e-3);
    EXPECT_NEAR(white.b, 1.3f, 2e-3);

    const Screen colours = frame_bars(VicChip::mos6569);
    SignalOptions grey;
    grey.saturation = 0.0f;
    const std::vector<uint8_t> flat = decode_frame(colours, grey);
    for (size_t line = 0; line < 288; line += 13)
        for (size_t s = 0; s < 1845; s += 7) {
            const SampleRgb got = sample_at(flat, 1845, line, s);
            ASSERT_EQ(got.r, got.b);
            ASSERT_NEAR(got.g, got.r, 2e-3);
        }
}

// The delay line is PAL's: it averages each line's chroma with the line
// above, except line 0, which has none; NTSC sets and RGB have no delay line.
TEST(DecodeSignalFrame, DelayLineOnlyOnPal) {
    SignalOptions with;
    SignalOptions without;
    without.delay_line = false;
    const Screen pal = frame_bars(VicChip::mos6569);
    const std::vector<uint8_t> a = decode_frame(pal, with);
    const std::vector<uint8_t> b = decode_frame(pal, without);
    const size_t line_bytes = 1845 * 6;
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + line_bytes, b.begin()));
    EXPECT_NE(a, b);
    for (VicChip chip : {VicChip::mos6567r8, VicChip::mos6567r56a}) {
        const Screen ntsc = frame_bars(chip);
        EXPECT_EQ(decode_frame(ntsc, with), decode_frame(ntsc, without));
    }
    SignalOptions rgb_with;
    rgb_with.connection = Connection::rgb;
    SignalOptions rgb_without = rgb_with;
    rgb_without.delay_line = false;
    EXPECT_EQ(decode_frame(pal, rgb_with), decode_frame(pal, rgb_without));
}

TEST(DecodeSignalFrame, KeepsAtMostFourSpareBuffers) {
    const Screen screen = frame_bars(VicChip::mos6567r56a);
    for (int i = 0; i < 6; ++i) (void)decode_frame(screen, {});
    EXPECT_LE(spare_work_buffers(), 4u);
    EXPECT_GE(spare_work_buffers(), 1u);
}

TEST(DecodeSignalFrame, RefusesScreensAndOutputsOfAnotherSize) {
    Screen screen = frame_bars(VicChip::mos6569);
    std::vector<uint8_t> small(100);
    EXPECT_THROW(decode_signal_frame(screen, colodore_palette(), {}, 0, small), std::logic_error);
    screen.chip = VicChip::mos6567r8;
    std::vector<uint8_t> ntsc(242 * 1505 * 6);
    EXPECT_THROW(decode_signal_frame(screen, colodore_palette(), {}, 0, ntsc), std::logic_error);
}

// Lines are decoded on the thread pool; the bytes must not depend on how
// many threads there are.
TEST(DecodeSignalFrame, SameBytesAtOneThreadAndMany) {
    struct Case {
        VicChip chip;
        SignalOptions options;
    };
    SignalOptions comb;
    comb.decoder = Decoder::comb;
    comb.chroma = Chroma::iq;
    comb.phase_error = 12.0f;
    const Case cases[] = {{VicChip::mos6569, {}}, {VicChip::mos6567r8, comb}};
    for (const Case& c : cases) {
        const Screen screen = frame_bars(c.chip);
        std::vector<uint8_t> one;
        {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
            one = decode_frame(screen, c.options, 1);
        }
        std::vector<uint8_t> many;
        {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
            many = decode_frame(screen, c.options, 1);
        }
        EXPECT_EQ(one, many);
    }
}

// The whole chain against a numpy model written from the same equations in
// 64-bit floating point: every one of the sixteen colours in bars, through
// each connection, decoder and chroma filter, on lines at the top of the
// picture, in it, and at the edges of the frame.
TEST(DecodeSignalFrame, MatchesTheNumpyModelOfTheChain) {
    if (!testing::have_numpy()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
    struct Case {
        const char* name;
        VicChip chip;
        SignalOptions options;
        unsigned frame;
    };
    SignalOptions yc;
    yc.connection = Connection::yc;
    SignalOptions rgb;
    rgb.connection = Connection::rgb;
    SignalOptions turned;
    turned.phase_error = -17.5f;
    turned.saturation = 1.4f;
    turned.contrast = 0.8f;
    turned.brightness = -0.1f;
    SignalOptions no_delay;
    no_delay.delay_line = false;
    SignalOptions comb;
    comb.decoder = Decoder::comb;
    SignalOptions comb_iq = comb;
    comb_iq.chroma = Chroma::iq;
    comb_iq.phase_error = 9.0f;
    SignalOptions notch_iq;
    notch_iq.chroma = Chroma::iq;
    const Case cases[] = {
        {"PAL composite", VicChip::mos6569, {}, 0},
        {"PAL without delay line", VicChip::mos6569, no_delay, 0},
        {"PAL turned and adjusted", VicChip::mos6569, turned, 0},
        {"PAL Y/C", VicChip::mos6569, yc, 0},
        {"PAL RGB", VicChip::mos6569, rgb, 0},
        {"6567r8 comb frame 0", VicChip::mos6567r8, comb, 0},
        {"6567r8 comb I/Q frame 1", VicChip::mos6567r8, comb_iq, 1},
        {"6567r8 notch frame 1", VicChip::mos6567r8, {}, 1},
        {"6567r56a I/Q", VicChip::mos6567r56a, notch_iq, 0},
        {"6567r56a Y/C", VicChip::mos6567r56a, yc, 0},
    };
    testing::TempDir dir;
    nlohmann::json list = nlohmann::json::array();
    int index = 0;
    for (const Case& c : cases) {
        const Screen screen = frame_bars(c.chip);
        const VicTiming& t = timing(c.chip);
        const auto file = dir / ("case" + std::to_string(index++) + ".f16");
        testing::write_bytes(file, decode_frame(screen, c.options, c.frame));
        const auto id = [](auto e) { return std::string(enum_id(e)); };
        list.push_back({{"timing", testing::timing_json(t)},
                        {"ntsc", is_ntsc(c.chip)},
                        {"palette", colodore_palette()},
                        {"options",
                         {{"connection", id(c.options.connection)},
                          {"decoder", id(c.options.decoder)},
                          {"chroma", id(c.options.chroma)},
                          {"delayLine", c.options.delay_line},
                          {"phaseError", c.options.phase_error},
                          {"saturation", c.options.saturation},
                          {"brightness", c.options.brightness},
                          {"contrast", c.options.contrast}}},
                        {"screen", screen.pixels},
                        {"frame", c.frame},
                        {"samples", file.string()},
                        {"lines", {0, 1, size_t(t.window_y), size_t(t.window_y) + 1, 100,
                                   t.screen_h - 1}}});
    }
    const nlohmann::json answer = testing::run_signal_model({{"mode", "chain"}, {"cases", list}});
    ASSERT_TRUE(answer.is_object()) << "the numpy model did not answer";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // binary16 keeps 11 bits: half a step is 4.9e-4 between 1 and 2, and
        // the rest of the difference is 32-bit against 64-bit arithmetic.
        EXPECT_LT(answer["errors"][i].get<double>(), 1e-3);
    }
}

}  // namespace
}  // namespace zentaril
