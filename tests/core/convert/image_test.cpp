#include "core/convert/colour/image.h"

#include <gtest/gtest.h>

#include "core/convert/colour/hex_color.h"

namespace zentaril {
namespace {

TEST(PackColumnPairs, PutsTheRightPixelInTheHighNibble) {
    const Picture p{{1, 2, 3, 4, 5, 6}, 3, 2};
    EXPECT_EQ(pack_column_pairs(p), (std::vector<uint8_t>{0x21, 0x54, 0x03, 0x06}));
    // The right pixel's upper bits fall off the byte; the left keeps four.
    const Picture q{{0x1F, 0x13}, 2, 1};
    EXPECT_EQ(pack_column_pairs(q), (std::vector<uint8_t>{0x3F}));
}

TEST(PixelsByColumn, KeepsTheLowFourBitsColumnByColumn) {
    const Picture p{{0x1F, 2, 3, 4}, 2, 2};
    EXPECT_EQ(pixels_by_column(p), (std::vector<uint8_t>{0x0F, 3, 2, 4}));
}

TEST(ScaleUp, RepeatsPixelsAndRows) {
    const Picture p{{1, 2, 3, 4}, 2, 2};
    const Picture big = scale_up(p, 2, 3);
    EXPECT_EQ(big.width, 4u);
    EXPECT_EQ(big.height, 6u);
    EXPECT_EQ(big.at(3, 5), 4);
    EXPECT_EQ(big.at(1, 2), 1);
    EXPECT_EQ(big.at(2, 0), 2);
    const Picture none = scale_up(p, 0, 4);
    EXPECT_EQ(none.width, 0u);
    EXPECT_TRUE(none.pixels.empty());
}

TEST(HalveWidth, AveragesPairsAndDropsAnOddColumn) {
    RgbImage five = RgbImage::filled(5, 1);
    for (size_t x = 0; x < 5; ++x) five.at(x, 0)[1] = float(10 * x);
    const RgbImage half = halve_width(five);
    EXPECT_EQ(half.width, 2u);
    EXPECT_EQ(half.at(0, 0)[1], 5.0f);
    EXPECT_EQ(half.at(1, 0)[1], 25.0f);
    EXPECT_EQ(halve_width(RgbImage::filled(1, 3)).width, 0u);
}

TEST(ParseHexColor, ReadsOnlySevenByteColourTexts) {
    struct Case { const char* text; Rgb8 want; };
    const Case cases[] = {
        {" #FFa500 ", {255, 165, 0}},
        {"\t#123456\n", {0x12, 0x34, 0x56}},
        {"\xC2\xA0#abcdef\xE3\x80\x80", {0xab, 0xcd, 0xef}},  // no-break and ideographic spaces
        {"#FFa50", {0, 0, 0}},
        {"FFa500", {0, 0, 0}},
        {"#ggg000", {0, 0, 0}},
        {"#\xC3\xA9" "0000", {0, 0, 0}},  // seven bytes, one a two-byte letter
        {"", {0, 0, 0}},
        {"red", {0, 0, 0}},
        {"#1234567", {0, 0, 0}},
        {"#+12345", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_hex_color(c.text), c.want);
    }
    EXPECT_EQ(format_hex_color({0xAB, 0x0C, 0xEF}), "#ab0cef");
}

}  // namespace
}  // namespace zentaril
