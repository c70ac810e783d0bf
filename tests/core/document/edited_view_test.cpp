#include <gtest/gtest.h>

#include <numeric>

#include "core/document/edited_view.h"
#include "core/mixed/mixed_blocks.h"

namespace zentaril {
namespace {

// A conversion of the format whose picture counts 0, 1, 2 ... (mod 16).
Conversion counting(Format format, size_t w, size_t h) {
    Conversion conversion;
    conversion.settings.format = format;
    conversion.settings.w = w;
    conversion.settings.h = h;
    conversion.picture = Picture::filled(w, h);
    for (size_t i = 0; i < w * h; ++i) conversion.picture.pixels[i] = uint8_t(i % 16);
    return conversion;
}

TEST(EditedView, Hires240PairsTheLastTwoColumnsOfEveryFour) {
    Conversion conversion = counting(Format::hires240, 8, 2);
    EditLayer edits = EditLayer::blank(8, 2);
    edits.bytes[3] = 9;                      // only the fourth column: spreads left
    edits.bytes[8 + 6] = 4;                  // both columns: the third's wins
    edits.bytes[8 + 7] = 5;
    const ModeView view = snap_edits_to_layout(conversion, &edits);
    const std::vector<uint8_t> expected = {0, 1, 9, 9, 4, 5, 6, 6,
                                           8, 9, 10, 10, 12, 13, 4, 4};
    EXPECT_EQ(view.picture.pixels, expected);
    EXPECT_TRUE(view.cells.empty());
    EXPECT_TRUE(view.report.is_null());
    EXPECT_EQ(edits.bytes[2], 255);  // the caller's layer is left alone
}

TEST(EditedView, MixedSnapsBlocksAndPairsTheBandOnlyAt48) {
    for (Clock clock : {Clock::mhz64, Clock::mhz48}) {
        SCOPED_TRACE(int(clock));
        Conversion conversion = counting(Format::mixed, 8, 4);
        conversion.settings.clock = clock;
        conversion.settings.mixed = Mixed{2, 3, ChunkySize::c2x2};
        EditLayer edits = EditLayer::blank(8, 4);
        edits.bytes[1 * 8 + 1] = 7;  // second line of the top block at column 1
        const ModeView view = snap_edits_to_layout(conversion, &edits);
        const auto& p = view.picture.pixels;
        // The top part: blocks of 2 x 2, the first edit met fills the block.
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 8),
                  (std::vector<uint8_t>{7, 7, 2, 2, 4, 4, 6, 6}));
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.begin() + 16),
                  (std::vector<uint8_t>{7, 7, 2, 2, 4, 4, 6, 6}));
        // The band, line 2.
        const std::vector<uint8_t> band(p.begin() + 16, p.begin() + 24);
        if (clock == Clock::mhz48)
            EXPECT_EQ(band, (std::vector<uint8_t>{0, 1, 2, 2, 4, 5, 6, 6}));
        else
            EXPECT_EQ(band, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        // The bottom part starts a block row of its own, cut short at line 3.
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 24, p.end()),
                  (std::vector<uint8_t>{8, 8, 10, 10, 12, 12, 14, 14}));
    }
}

TEST(EditedView, WithoutEditsIsTheConversionSnapped) {
    Conversion conversion = counting(Format::hires240, 4, 1);
    EXPECT_EQ(snap_edits_to_layout(conversion, nullptr).picture.pixels,
              (std::vector<uint8_t>{0, 1, 2, 2}));
    conversion = counting(Format::hires16, 4, 1);
    EXPECT_EQ(snap_edits_to_layout(conversion, nullptr).picture.pixels,
              (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(EditedView, MarksTheClashingCellsOfAPlainBitmap) {
    Conversion conversion;
    conversion.settings.format = Format::hires;
    conversion.picture = Picture::filled(16, 8, 1);
    EditLayer edits = EditLayer::blank(16, 8);
    edits.bytes[9] = 2;
    edits.bytes[10] = 3;  // three colours in the second cell
    edits.bytes[0] = 0xF2;  // two colours in the first
    const ModeView view = snap_edits_to_layout(conversion, &edits);
    EXPECT_EQ(view.picture.pixels[0], 2);
    EXPECT_EQ(view.cells, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    EXPECT_TRUE(view.report.is_null());
}

TEST(MixedParts, LeaveOutEmptyParts) {
    EXPECT_EQ(mixed_parts(200, Mixed{0, 200, ChunkySize::c4x4}),
              (std::vector<MixedPart>{{0, 200, 1, 1, false}}));
    EXPECT_EQ(mixed_parts(200, Mixed{64, 64, ChunkySize::c2x1}),
              (std::vector<MixedPart>{{0, 64, 2, 1, true}, {64, 136, 2, 1, true}}));
}

}  // namespace
}  // namespace zentaril
