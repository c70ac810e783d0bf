#include "core/crt/screen.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

Picture numbered(size_t width, size_t height) {
    Picture p = Picture::filled(width, height);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i % 16);
    return p;
}

TEST(ScreenRaster, BordersTheVisibleAreaAndBlanksTheRest) {
    const Screen screen = screen_raster(VicChip::mos6569, 14);
    ASSERT_EQ(screen.pixels.size(), 410u * 288u);
    for (size_t y = 0; y < 288; ++y) {
        const bool blank_line = y < 2 || y >= 286;
        for (size_t x = 0; x < 410; ++x) {
            const bool blank = blank_line || x < 3 || x >= 406;
            ASSERT_EQ(screen.pixels[y * 410 + x], blank ? blank_value : 14) << x << "," << y;
        }
    }
    // Only the low four bits of the border count.
    EXPECT_EQ(screen_raster(VicChip::mos6567r8, 16).pixels[100 * 430 + 200], 0);
    EXPECT_EQ(screen_raster(VicChip::mos6567r8, 31).pixels[100 * 430 + 200], 15);
}

TEST(PlacePictureInScreen, CentresThePictureInTheDisplayWindow) {
    struct Case {
        const char* name;
        VicChip chip;
        size_t w, h, sx, sy;
        ScreenRect want;
    };
    const Case cases[] = {
        {"full window PAL", VicChip::mos6569, 320, 200, 1, 1, {51, 37, 320, 200}},
        {"full window 6567r8", VicChip::mos6567r8, 320, 200, 1, 1, {53, 13, 320, 200}},
        {"full window 6567r56a", VicChip::mos6567r56a, 320, 200, 1, 1, {57, 13, 320, 200}},
        {"wide pixels", VicChip::mos6569, 160, 200, 2, 1, {51, 37, 320, 200}},
        {"sprite sheet", VicChip::mos6569, 96, 42, 2, 1, {115, 116, 192, 42}},
        {"wider than the window", VicChip::mos6569, 384, 200, 1, 1, {19, 37, 384, 200}},
        {"one column too wide", VicChip::mos6569, 321, 200, 1, 1, {50, 37, 321, 200}},
        {"scale 0 is 1", VicChip::mos6569, 320, 200, 0, 0, {51, 37, 320, 200}},
        {"no width", VicChip::mos6569, 0, 10, 1, 1, {211, 132, 0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen = screen_raster(c.chip, 6);
        const Screen before = screen;
        const Picture picture = numbered(c.w, c.h);
        const ScreenRect rect = place_picture_in_screen(screen, picture, c.sx, c.sy, std::nullopt);
        EXPECT_EQ(rect, c.want);
        const size_t sx = std::max<size_t>(c.sx, 1);
        const size_t sy = std::max<size_t>(c.sy, 1);
        for (int64_t y = 0; y < int64_t(screen.height); ++y)
            for (int64_t x = 0; x < int64_t(screen.width); ++x) {
                const bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y &&
                                    y < rect.y + rect.h;
                const uint8_t got = screen.pixels[size_t(y) * screen.width + size_t(x)];
                const uint8_t want =
                    inside ? picture.at(size_t(x - rect.x) / sx, size_t(y - rect.y) / sy)
                           : before.pixels[size_t(y) * screen.width + size_t(x)];
                ASSERT_EQ(got, want) << x << "," << y;
            }
    }
}

TEST(PlacePictureInScreen, KeepsTheLowBitsAndHonoursTheFirstLine) {
    Screen screen = screen_raster(VicChip::mos6569, 0);
    Picture tall = Picture::filled(10, 400, 0x1F);
    const ScreenRect rect = place_picture_in_screen(screen, tall, 1, 1, -50);
    EXPECT_EQ(rect, (ScreenRect{206, -13, 10, 400}));
    // The picture reaches over blanked lines too, but never writes 16.
    EXPECT_EQ(screen.pixels[0 * 410 + 206], 15);
    EXPECT_EQ(screen.pixels[287 * 410 + 215], 15);
    EXPECT_EQ(screen.pixels[0 * 410 + 205], blank_value);
}

}  // namespace
}  // namespace zentaril
