#include "core/crt/line_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/convert/colour/palette.h"
#include "vic_chips.h"

namespace zentaril {
namespace {

using testing::chips;

struct Planes {
    std::vector<float> y, u, v, signal;
    explicit Planes(size_t n) : y(n), u(n), v(n), signal(n) {}
};

TEST(YuvTable, ConvertsThePaletteAndBlanksToBlack) {
    PaletteRgb palette = colodore_palette();
    palette[1] = {255, 255, 255};
    const YuvTable table = yuv_table(palette);
    EXPECT_NEAR(table[1].y, 1.0f, 1e-6);
    EXPECT_NEAR(table[1].u, 0.0f, 1e-6);
    EXPECT_NEAR(table[1].v, 0.0f, 1e-6);
    EXPECT_EQ(table[blank_value].y, 0.0f);
    EXPECT_EQ(table[blank_value].u, 0.0f);
    EXPECT_EQ(table[blank_value].v, 0.0f);
}

TEST(EdgeTaps, ReachesOneToThreeColumnsWithWeightsSummingToOne) {
    struct Counts {
        size_t one, two, three;
    };
    const Counts want[] = {{3, 1230, 612}, {2, 861, 642}, {2, 861, 642}};
    for (size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(enum_id(chips[c]));
        const VicTiming& t = timing(chips[c]);
        const EdgeTaps taps = edge_taps(t);
        ASSERT_EQ(taps.columns.size(), t.samples_per_line);
        Counts got{};
        for (size_t s = 0; s < t.samples_per_line; ++s) {
            const std::set<uint32_t> distinct(taps.columns[s].begin(), taps.columns[s].end());
            (distinct.size() == 1 ? got.one : distinct.size() == 2 ? got.two : got.three) += 1;
            float sum = 0.0f;
            for (float w : taps.weights[s]) sum += w;
            ASSERT_NEAR(sum, 1.0f, 1e-6) << s;
            for (uint32_t column : taps.columns[s]) ASSERT_LT(column, t.screen_w);
        }
        EXPECT_EQ(got.one, want[c].one);
        EXPECT_EQ(got.two, want[c].two);
        EXPECT_EQ(got.three, want[c].three);
    }
    // Sample 2 of the PAL line sits inside column 0 and reaches into column 1.
    const EdgeTaps pal = edge_taps(timing(VicChip::mos6569));
    const std::set<uint32_t> sample2(pal.columns[2].begin(), pal.columns[2].end());
    EXPECT_EQ(sample2, (std::set<uint32_t>{0, 1}));
}

TEST(ResampleLineColors, OneColourGivesItsOwnYuvEverywhere) {
    const PaletteRgb& palette = colodore_palette();
    for (VicChip chip : chips) {
        SCOPED_TRACE(enum_id(chip));
        const VicTiming& t = timing(chip);
        const FrameTables tables = frame_tables(t, palette, 0);
        Screen screen = screen_raster(chip, 0);
        std::fill(screen.pixels.begin(), screen.pixels.end(), uint8_t(10));
        Planes p(t.samples_per_line);
        resample_line_colors(tables, screen, 50, ResampleMode::composite, p.y, p.u, p.v, p.signal);
        const Yuv want = tables.yuv[10];
        const Subcarrier carrier = subcarrier_samples(tables.phases, 50, 0.0);
        for (size_t s = 0; s < t.samples_per_line; ++s) {
            ASSERT_NEAR(p.y[s], want.y, 1e-6) << s;
            ASSERT_NEAR(p.u[s], want.u, 1e-6) << s;
            ASSERT_NEAR(p.v[s], want.v, 1e-6) << s;
            const float chroma = want.u * carrier.sin[s % 8] +
                                 want.v * carrier.cos[s % 8] * tables.v_switch[50];
            ASSERT_NEAR(p.signal[s], want.y + chroma, 1e-5) << s;
        }
        resample_line_colors(tables, screen, 50, ResampleMode::separate, p.y, p.u, p.v, p.signal);
        for (size_t s = 0; s < t.samples_per_line; ++s)
            ASSERT_NEAR(p.signal[s], p.u[s] * carrier.sin[s % 8] +
                                         p.v[s] * carrier.cos[s % 8] * tables.v_switch[50],
                        1e-6);
    }
}

// A sample across a blanked and a visible column takes only the visible
// colour's share: blanking is black with no colour, not a colour of its own.
TEST(ResampleLineColors, BlankingContributesNothing) {
    const VicTiming& t = timing(VicChip::mos6569);
    const FrameTables tables = frame_tables(t, colodore_palette(), 0);
    const Screen screen = screen_raster(VicChip::mos6569, 7);
    Planes p(t.samples_per_line);
    resample_line_colors(tables, screen, 100, ResampleMode::direct, p.y, p.u, p.v, p.signal);
    EXPECT_EQ(p.y[0], 0.0f);
    EXPECT_EQ(p.u[0], 0.0f);
    const Yuv yellow = tables.yuv[7];
    for (size_t s = 0; s < t.samples_per_line; ++s) {
        float visible = 0.0f;
        for (size_t slot = 0; slot < 4; ++slot) {
            const uint32_t column = tables.taps.columns[s][slot];
            if (screen.pixels[100 * t.screen_w + column] != blank_value)
                visible += tables.taps.weights[s][slot];
        }
        ASSERT_NEAR(p.y[s], visible * yellow.y, 1e-6) << s;
        ASSERT_NEAR(p.v[s], visible * yellow.v, 1e-6) << s;
    }
}

TEST(LinePhases, MoveHalfACycleFromFrameToFrameOnlyOnThe6567r8) {
    for (VicChip chip : chips) {
        SCOPED_TRACE(enum_id(chip));
        const VicTiming& t = timing(chip);
        const std::vector<double> first = line_phases(t, t.screen_h, 0);
        const std::vector<double> second = line_phases(t, t.screen_h, 1);
        for (size_t i = 0; i < t.screen_h; ++i) {
            const double expected = std::fmod(double(t.top_raster + i) * t.cycles_per_line, 1.0) -
                                    t.samples_per_pixel * t.x0 / 8.0;
            ASSERT_EQ(first[i], expected);
            ASSERT_NEAR(second[i] - first[i], chip == VicChip::mos6567r8 ? 0.5 : 0.0, 1e-12);
        }
    }
    EXPECT_THROW((void)subcarrier_samples(line_phases(timing(VicChip::mos6569), 3, 0), 3, 0.0),
                 std::logic_error);
}

TEST(VSwitch, AlternatesOnPalOnly) {
    const std::vector<float> pal = v_switch(timing(VicChip::mos6569), 288);
    EXPECT_EQ(pal[0], 1.0f);  // raster line 14
    EXPECT_EQ(pal[1], -1.0f);
    EXPECT_EQ(pal[287], -1.0f);  // raster line 301
    for (VicChip chip : {VicChip::mos6567r8, VicChip::mos6567r56a}) {
        const std::vector<float> ntsc = v_switch(timing(chip), 242);
        EXPECT_TRUE(std::all_of(ntsc.begin(), ntsc.end(), [](float s) { return s == 1.0f; }));
    }
}

}  // namespace
}  // namespace zentaril
