#include "core/crt/line_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

// Vertical bars of all sixteen colours across the display window.
Screen bars(VicChip chip) {
    Screen screen = screen_raster(chip, 6);
    Picture picture = Picture::filled(320, 200);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x) picture.pixels[y * 320 + x] = uint8_t((x / 20 + y / 50) % 16);
    (void)place_picture_in_screen(screen, picture, 1, 1, std::nullopt);
    return screen;
}

struct Decoded {
    std::vector<float> y, u, v;
};

Decoded decode(VicChip chip, const SignalOptions& options, const Screen& screen, size_t line) {
    const VicTiming& t = timing(chip);
    const FrameTables tables = frame_tables(t, colodore_palette(), 0);
    const DecoderSetup setup = decoder_setup(t, options);
    LineDecoder decoder = new_line_decoder(t.samples_per_line);
    Decoded out{std::vector<float>(t.samples_per_line), std::vector<float>(t.samples_per_line),
                std::vector<float>(t.samples_per_line)};
    decode_line(tables, setup, options, screen, line, decoder, out.y, out.u, out.v);
    return out;
}

bool same(const Decoded& a, const Decoded& b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

TEST(DecoderSetup, ChoosesFiltersByChipAndOptions) {
    SignalOptions comb;
    comb.decoder = Decoder::comb;
    comb.chroma = Chroma::iq;
    const DecoderSetup pal = decoder_setup(timing(VicChip::mos6569), comb);
    EXPECT_FALSE(pal.comb);
    EXPECT_FALSE(pal.iq);
    EXPECT_EQ(pal.u_fir.get(), pal.v_fir.get());  // 1.1 MHz both
    const DecoderSetup r8 = decoder_setup(timing(VicChip::mos6567r8), comb);
    EXPECT_TRUE(r8.comb);
    EXPECT_TRUE(r8.iq);
    EXPECT_NE(r8.u_fir.get(), r8.v_fir.get());
    EXPECT_FALSE(decoder_setup(timing(VicChip::mos6567r56a), comb).comb);
}

TEST(RunBiquad, StartsInTheSteadyStateOfTheFirstSample) {
    const DecoderSetup setup = decoder_setup(timing(VicChip::mos6569), {});
    const std::vector<float> constant(500, 0.4f);
    std::vector<float> out(500);
    run_biquad(setup.notch, constant, out);
    for (float v : out) ASSERT_NEAR(v, 0.4f, 1e-6);
    run_biquad(setup.band_pass, constant, out);
    for (float v : out) ASSERT_NEAR(v, 0.0f, 1e-6);
}

TEST(DecodeLine, RgbIsTheResampledColourWhateverTheOtherOptions) {
    const Screen screen = bars(VicChip::mos6567r8);
    SignalOptions plain;
    plain.connection = Connection::rgb;
    SignalOptions odd = plain;
    odd.decoder = Decoder::comb;
    odd.chroma = Chroma::iq;
    odd.phase_error = 20.0f;
    odd.delay_line = false;
    const Decoded a = decode(VicChip::mos6567r8, plain, screen, 60);
    EXPECT_TRUE(same(a, decode(VicChip::mos6567r8, odd, screen, 60)));

    const VicTiming& t = timing(VicChip::mos6567r8);
    const FrameTables tables = frame_tables(t, colodore_palette(), 0);
    std::vector<float> y(t.samples_per_line), u(t.samples_per_line), v(t.samples_per_line);
    resample_line_colors(tables, screen, 60, ResampleMode::direct, y, u, v, {});
    EXPECT_EQ(a.y, y);
    EXPECT_EQ(a.u, u);
    EXPECT_EQ(a.v, v);
}

// The comb only exists where the subcarrier turns over from line to line;
// elsewhere asking for it gives the notch, and the I/Q axes only exist on
// NTSC sets.
TEST(DecodeLine, CombAndIqFallBackWhereTheChipHasNone) {
    for (VicChip chip : {VicChip::mos6569, VicChip::mos6567r56a}) {
        SCOPED_TRACE(enum_id(chip));
        const Screen screen = bars(chip);
        SignalOptions comb;
        comb.decoder = Decoder::comb;
        EXPECT_TRUE(same(decode(chip, {}, screen, 100), decode(chip, comb, screen, 100)));
    }
    const Screen pal = bars(VicChip::mos6569);
    SignalOptions iq;
    iq.chroma = Chroma::iq;
    EXPECT_TRUE(same(decode(VicChip::mos6569, {}, pal, 100), decode(VicChip::mos6569, iq, pal, 100)));
}

TEST(DecodeLine, CombHasNoLineAboveOnLineZero) {
    const VicChip chip = VicChip::mos6567r8;
    Screen screen = bars(chip);
    // Give line 0 a picture so that its signal is not all black.
    for (size_t x = 60; x < 300; ++x) screen.pixels[x] = uint8_t(2 + x % 5);
    SignalOptions comb;
    comb.decoder = Decoder::comb;
    const Decoded d = decode(chip, comb, screen, 0);

    const VicTiming& t = timing(chip);
    const FrameTables tables = frame_tables(t, colodore_palette(), 0);
    std::vector<float> y(t.samples_per_line), u(t.samples_per_line), v(t.samples_per_line),
        signal(t.samples_per_line);
    resample_line_colors(tables, screen, 0, ResampleMode::composite, y, u, v, signal);
    EXPECT_EQ(d.y, signal);
    for (size_t s = 0; s < t.samples_per_line; ++s) {
        ASSERT_EQ(d.u[s], 0.0f);
        ASSERT_EQ(d.v[s], 0.0f);
    }
}

TEST(DecodeLine, GreyHasNoColourOverYcAndAlmostNoneOverComposite) {
    const VicChip chip = VicChip::mos6569;
    const VicTiming& t = timing(chip);
    Screen screen = screen_raster(chip, 12);  // mid grey
    SignalOptions yc;
    yc.connection = Connection::yc;
    const Decoded separate = decode(chip, yc, screen, 100);
    const FrameTables tables = frame_tables(t, colodore_palette(), 0);
    std::vector<float> y(t.samples_per_line), u(t.samples_per_line), v(t.samples_per_line);
    resample_line_colors(tables, screen, 100, ResampleMode::direct, y, u, v, {});
    EXPECT_EQ(separate.y, y);
    for (size_t s = 0; s < t.samples_per_line; ++s) {
        ASSERT_EQ(separate.u[s], 0.0f);
        ASSERT_EQ(separate.v[s], 0.0f);
    }
    // Over composite, the notch and band-pass leave only a trace of the
    // blanking edges; well inside the border the colour is gone.
    const Decoded composite = decode(chip, {}, screen, 100);
    for (size_t s = 200; s < t.samples_per_line - 200; ++s) {
        ASSERT_NEAR(composite.u[s], 0.0f, 2e-3) << s;
        ASSERT_NEAR(composite.v[s], 0.0f, 2e-3) << s;
    }
}

}  // namespace
}  // namespace zentaril
