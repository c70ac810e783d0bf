#include "core/interlace/interlace_mix.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/interlace/interlace_data.h"
#include "core/interlace/interlace_solver.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

PaletteLab lab_of_default() { return palette_to_lab(colodore_palette()); }

TEST(InterlaceMix, TheNearestPairOfAMixIsThatPairWhenItMayBeShown) {
    const PaletteLab lab = lab_of_default();
    // Cases: a colour of its own, two colours of close lightness, and a pair
    // the limit refuses (black with white), whose nearest shown pair is
    // another with a mean close to mid grey.
    struct Case {
        uint8_t a, b;
        float limit;
        bool itself;
    };
    const Case cases[] = {{6, 6, 25.0f, true}, {6, 11, 25.0f, true}, {0, 1, 25.0f, false}, {0, 1, 100.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << "+" << int(c.b) << " under " << c.limit);
        const uint8_t got = nearest_interlace_pair(interlace_mix(lab[c.a], lab[c.b]), lab, 0xFFFF, c.limit);
        const uint8_t lo = std::min(c.a, c.b), hi = std::max(c.a, c.b);
        if (c.itself) {
            EXPECT_EQ(got, lo * 16 + hi);
        } else {
            EXPECT_NE(got, lo * 16 + hi);
            EXPECT_TRUE(interlace_pair_allowed(lab, uint8_t(got >> 4), uint8_t(got & 15), c.limit));
        }
    }
}

TEST(InterlaceMix, ThePaintedPairsKeepToTheAllowedColours) {
    const PaletteLab lab = lab_of_default();
    const uint16_t allowed = 0b0000'0000'1100'0011;  // 0, 1, 6, 7
    const std::array<uint8_t, 256> pairs = interlace_paint_pairs(lab, allowed, 40.0f);
    for (size_t p = 0; p < 256; ++p) {
        const uint8_t a = pairs[p] >> 4, b = pairs[p] & 15;
        EXPECT_TRUE((allowed >> a & 1) && (allowed >> b & 1)) << p;
        EXPECT_TRUE(interlace_pair_allowed(lab, a, b, 40.0f)) << p;
    }
    EXPECT_EQ(pairs[6 * 16 + 6], 6 * 16 + 6);
    EXPECT_NE(pairs[2 * 16 + 2], 2 * 16 + 2);  // red is left out
}

TEST(InterlaceMix, TheScreensAreEachFramesPixelsWithTheSecondOneRight) {
    Picture edited = Picture::filled(interlace_width, interlace_height, 0);
    for (size_t i = 0; i < interlace_frame_width; ++i) {
        edited.pixels[2 * i] = uint8_t(i & 15);            // frame 0's wide pixel i
        edited.pixels[2 * i + 1] = uint8_t((i + 7) & 15);  // frame 1's
    }
    const auto screens = interlace_screens(edited, 9);
    EXPECT_EQ(screens[0].pixels[0], 0);
    EXPECT_EQ(screens[0].pixels[1], 0);
    EXPECT_EQ(screens[0].pixels[2], 1);
    EXPECT_EQ(screens[1].pixels[0], 9);  // the background before frame 1's first pixel
    EXPECT_EQ(screens[1].pixels[1], 7);
    EXPECT_EQ(screens[1].pixels[2], 7);
    EXPECT_EQ(screens[1].pixels[3], 8);
    EXPECT_EQ(screens[1].pixels[319], uint8_t((159 + 7) & 15));
    const std::array<Rgb, 256> mixes = interlace_mix_table(colodore_palette());
    const Rgb white = lab_to_srgb(interlace_mix(palette_to_lab(colodore_palette())[1], palette_to_lab(colodore_palette())[1]));
    EXPECT_EQ(mixes[1 * 16 + 1], white);
    EXPECT_EQ(mixes[0 * 16 + 1], mixes[1 * 16 + 0]);
}

}  // namespace
}  // namespace zentaril
