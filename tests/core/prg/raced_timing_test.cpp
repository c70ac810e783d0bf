#include "core/prg/raced_timing.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(RacedTiming, SlacksOfTheViewersDelays) {
    struct Case {
        const RacedTiming* clock;
        int64_t width, delay, ntsc, pal;
    };
    // The line delays the viewers use at each clock and width.
    for (const Case& c : {Case{&raced_64mhz, 320, 744, 496, 370},
                          {&raced_64mhz, 384, 436, 244, 118},
                          {&raced_48mhz, 320, 484, 340, 246},
                          {&raced_48mhz, 384, 240, 152, 58}}) {
        const int64_t cols = c.width / 8;
        EXPECT_EQ(raced_slack(*c.clock, c.clock->ntsc_line, cols, c.delay), c.ntsc) << c.width;
        EXPECT_EQ(raced_slack(*c.clock, c.clock->pal_line, cols, c.delay), c.pal) << c.width;
        EXPECT_TRUE(check_raced_timing(*c.clock, c.delay, c.delay, cols)) << c.width;
    }
}

TEST(RacedTiming, RoutinesWaitForTheEarlierStandard) {
    EXPECT_EQ(raced_routine_delay(744, 744), 727);
    EXPECT_EQ(raced_routine_delay(744, 700), 683);
}

TEST(RacedTiming, RefusesDelaysTheLoopsCannotMake) {
    const auto error = [](const RacedTiming& t, int64_t d1, int64_t d2, int64_t cols) {
        const auto r = check_raced_timing(t, d1, d2, cols);
        return r ? std::string("fits") : r.error();
    };
    EXPECT_EQ(error(raced_64mhz, 29, 29, 40), "fits");
    EXPECT_EQ(error(raced_64mhz, 28, 744, 40),
              "the first write's delay D1 must be 29 cycles or more");
    EXPECT_EQ(error(raced_64mhz, 744, 28, 40),
              "the first write's delay D1 must be 29 cycles or more");
    // PAL's slack of 370 at D2 744: 358 more is the last that fits.
    EXPECT_EQ(error(raced_64mhz, 744, 1102, 40), "fits");
    EXPECT_EQ(error(raced_64mhz, 744, 1103, 40), "D1 744 / 1103 doesn't fit a line");
    EXPECT_EQ(error(raced_48mhz, 240 + 141, 240, 48), "D1 381 / 240 doesn't fit a line");
    EXPECT_EQ(error(raced_48mhz, 240 + 140, 240, 48), "fits");
    EXPECT_EQ(error(raced_64mhz, 542, 542, 48), "fits");
    EXPECT_EQ(error(raced_64mhz, 543, 543, 48), "D1 543 / 543 doesn't fit a line");
    EXPECT_EQ(error(raced_48mhz, 286, 286, 48), "fits");
    EXPECT_EQ(error(raced_48mhz, 287, 287, 48), "D1 287 / 287 doesn't fit a line");
}

}  // namespace
}  // namespace zentaril
