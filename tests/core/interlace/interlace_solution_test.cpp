#include "core/interlace/interlace_solution.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/convert/colour/palette.h"
#include "core/prg/program.h"
#include "core/settings/settings.h"

namespace zentaril {
namespace {

RgbImage gradient() {
    RgbImage img = RgbImage::filled(interlace_width, interlace_height);
    for (size_t y = 0; y < interlace_height; ++y)
        for (size_t x = 0; x < interlace_width; ++x) {
            float* p = img.pixels.data() + 3 * (y * interlace_width + x);
            p[0] = float(x * 255 / 319);
            p[1] = float(y * 255 / 199);
            p[2] = float((x + y) % 256);
        }
    return img;
}

// The largest L* gap of the pairs the flicker limit governs: every hires
// pixel but the first of each row, whose second colour is the background
// the hardware shows left of the shifted frame.
float worst_governed_flicker(const InterlaceData& d) {
    const PaletteLab lab = palette_to_lab(colodore_palette());
    const std::vector<uint8_t> a = interlace_frame_pixels(d, 0), b = interlace_frame_pixels(d, 1);
    float worst = 0.0f;
    for (size_t y = 0; y < interlace_height; ++y)
        for (size_t x = 1; x < interlace_width; ++x)
            worst = std::max(worst, std::fabs(lab[a[y * interlace_frame_width + x / 2]].l -
                                              lab[b[y * interlace_frame_width + (x - 1) / 2]].l));
    return worst;
}

InterlaceSolution solved(InterlaceKind kind, Settings s = default_settings()) {
    const PaletteRgb palette = colodore_palette();
    const RgbImage target = gradient();
    const ConvertJob job{s, target, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200}, palette_to_lab(palette), 0xFFFF};
    return convert_interlace(job, target, kind);
}

// The solved picture, unedited, is shown, saved and run as solved.
TEST(InterlaceSolution, TheUneditedPictureKeepsItsData) {
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        const InterlaceSolution s = solved(kind);
        const ModeView v = s.view(s.picture());
        EXPECT_EQ(v.picture.pixels, s.picture().pixels);
        EXPECT_TRUE(v.cells.empty());
        EXPECT_LE(worst_governed_flicker(s.data), interlace_default_flicker_limit);
        EXPECT_GE(v.report["worst_flicker"].get<float>(), worst_governed_flicker(s.data));
        EXPECT_GT(v.report["metric"].get<float>(), 0.0f);
        Result<std::vector<uint8_t>> bytes = s.c64_data(s.picture().pixels);
        ASSERT_TRUE(bytes);
        std::vector<uint8_t> file{uint8_t(kind == InterlaceKind::drazlace ? 0x00 : 0x00),
                                  uint8_t(kind == InterlaceKind::drazlace ? 0x58 : 0x9C)};
        file.insert(file.end(), bytes->begin(), bytes->end());
        Result<InterlaceData> back = read_interlace_file(kind, file);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(interlace_picture(*back).pixels, s.picture().pixels);
        EXPECT_TRUE(s.viewer_program(s.picture().pixels));
    }
}

// The settings' flicker limit holds in every cell, at either quality: no
// pixel of the picture mixes two colours further apart in L* than it (but
// each row's first, whose second colour the hardware fixes), the report
// states it, and a looser limit mixes pairs a tighter one may not.
TEST(InterlaceSolution, TheSettingsFlickerLimitHoldsInEveryCell) {
    const PaletteLab lab = palette_to_lab(colodore_palette());
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        float last_worst = -1.0f;
        for (float limit : {0.0f, 6.0f, 15.0f, 40.0f}) {
            for (Quality quality : {Quality::fast, Quality::best}) {
                SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(int(quality)) + " " +
                             std::to_string(int(kind)));
                Settings settings = default_settings();
                settings.interlace.flicker = limit;
                settings.quality = quality;
                const InterlaceSolution s = solved(kind, settings);
                const std::vector<uint8_t> a = interlace_frame_pixels(s.data, 0), b = interlace_frame_pixels(s.data, 1);
                for (size_t y = 0; y < interlace_height; ++y)
                    for (size_t x = 1; x < interlace_width; ++x) {
                        // Hires pixel x shows frame 0's wide pixel x / 2 and
                        // frame 1's (x - 1) / 2.
                        const uint8_t p = a[y * interlace_frame_width + x / 2];
                        const uint8_t q = b[y * interlace_frame_width + (x - 1) / 2];
                        ASSERT_LE(std::fabs(lab[p].l - lab[q].l), limit) << x << ", " << y;
                    }
                const ModeView v = s.view(s.picture());
                EXPECT_EQ(v.report["flicker_limit"].get<float>(), limit);
                EXPECT_GE(v.report["worst_flicker"].get<float>(), worst_governed_flicker(s.data));
                if (quality == Quality::fast) {
                    EXPECT_GT(worst_governed_flicker(s.data), last_worst);
                    last_worst = worst_governed_flicker(s.data);
                }
            }
        }
    }
}

// A stroke of a colour a cell lacks, over both frames' pixels, is taken
// into the cell's colours when few enough colours are left; a cell asked
// for too many shows its nearest ones and is marked.
TEST(InterlaceSolution, EditsRefitTheCells) {
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        const InterlaceSolution s = solved(kind);
        Picture edited = s.picture();
        // Cell (5, 5) painted all in one colour in both frames.
        for (size_t y = 40; y < 48; ++y)
            for (size_t x = 40; x < 48; ++x) edited.pixels[y * 320 + x] = 7;
        // Cell (10, 10): 16 colours, more than any cell holds.
        for (size_t y = 80; y < 88; ++y)
            for (size_t x = 80; x < 88; ++x) edited.pixels[y * 320 + x] = uint8_t((x + y * 3) % 16);
        const ModeView v = s.view(edited);
        for (size_t y = 40; y < 48; ++y)
            for (size_t x = 40; x < 48; ++x) ASSERT_EQ(v.picture.pixels[y * 320 + x], 7);
        ASSERT_EQ(v.cells.size(), 1u);
        EXPECT_EQ(v.cells[0], (std::pair<uint32_t, uint32_t>{10, 10}));
    }
}

}  // namespace
}  // namespace zentaril
