#include "core/crt/vic_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vic_chips.h"

namespace zentaril {
namespace {

using testing::chips;

// The derived rows must follow from the others; a slip in the table would
// move the picture or the subcarrier.
TEST(VicTiming, DerivedValuesFollowFromTheTable) {
    for (VicChip chip : chips) {
        SCOPED_TRACE(enum_id(chip));
        const VicTiming& t = timing(chip);
        EXPECT_EQ(t.chip, chip);
        EXPECT_EQ(size_t(t.vis_x), (t.screen_w - t.vis_w) / 2);
        EXPECT_EQ(t.window_x, t.x0 + 24);
        EXPECT_EQ(t.window_y, 51 - int32_t(t.top_raster));
        EXPECT_EQ(t.sample_rate_mhz, 8 * t.fsc_mhz);
        EXPECT_EQ(double(t.half_samples_per_pixel), 2 * t.samples_per_pixel);
        EXPECT_EQ(double(t.samples_per_line), double(t.screen_w) * t.samples_per_pixel);
        EXPECT_LE(size_t(t.window_x) + 320, t.screen_w);
        EXPECT_LE(size_t(t.window_y) + 200, t.screen_h);
    }
    EXPECT_EQ(timing(VicChip::mos6569).samples_per_line * 6 * timing(VicChip::mos6569).screen_h,
              3'188'160u);
    EXPECT_EQ(timing(VicChip::mos6567r8).samples_per_line * 6 * timing(VicChip::mos6567r8).screen_h,
              2'185'260u);
    EXPECT_EQ(timing(VicChip::mos6569).x0 - timing(VicChip::mos6569).vis_x, 24);
    EXPECT_EQ(timing(VicChip::mos6567r8).x0 - timing(VicChip::mos6567r8).vis_x, 23);
    EXPECT_EQ(timing(VicChip::mos6567r56a).x0 - timing(VicChip::mos6567r56a).vis_x, 24);
}

// Only the 6567r8 moves its subcarrier from frame to frame.
TEST(VicTiming, OnlyThe6567r8HasAFractionalFramePhase) {
    const double products[] = {88452.0, 59832.5, 58688.0};
    for (size_t i = 0; i < 3; ++i) {
        const VicTiming& t = timing(chips[i]);
        EXPECT_EQ(double(t.total_lines) * t.cycles_per_line, products[i]);
    }
}

TEST(VicTiming, BlanksTheLinesOutsideTheVisibleRange) {
    struct Case {
        VicChip chip;
        std::vector<size_t> blanked;
    };
    const Case cases[] = {{VicChip::mos6569, {0, 1, 286, 287}},
                          {VicChip::mos6567r8, {0, 1, 2, 238, 239, 240, 241}},
                          {VicChip::mos6567r56a, {0, 1, 2, 237, 238, 239, 240, 241}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(enum_id(c.chip));
        const VicTiming& t = timing(c.chip);
        std::vector<size_t> blanked;
        for (size_t y = 0; y < t.screen_h; ++y)
            if (!line_visible(t, y)) blanked.push_back(y);
        EXPECT_EQ(blanked, c.blanked);
    }
}

}  // namespace
}  // namespace zentaril
