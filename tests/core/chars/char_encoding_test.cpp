#include "core/chars/char_encoding.h"

#include <gtest/gtest.h>

#include "chars_fixtures.h"

namespace zentaril {
namespace {

constexpr uint64_t all_ones = ~uint64_t(0);

CharsMode mode_of(uint8_t kind, std::array<uint8_t, 4> shared, bool per_char = false) {
    return CharsMode{per_char, kind, shared};
}

int64_t rgb_distance(uint8_t a, uint8_t b) {
    static const PaletteRgb palette = testing::test_palette();
    const auto& p = palette[a];
    const auto& q = palette[b];
    int64_t d = 0;
    for (int k = 0; k < 3; ++k) d += (int64_t(p[k]) - q[k]) * (int64_t(p[k]) - q[k]);
    return d;
}

TEST(EncodeCell, HiresCells) {
    const CharsMode mode = mode_of(0, {6, 0, 0, 0});
    std::vector<uint8_t> px(64, 6);
    EXPECT_EQ(encode_cell(mode, px), (CharCell{0, 0, std::nullopt}));
    std::fill(px.begin(), px.end(), 3);
    EXPECT_EQ(encode_cell(mode, px), (CharCell{all_ones, 0, uint8_t(3)}));
    // Row 0's left half in the own colour: the leftmost pixel is bit 7 of
    // the lowest byte.
    std::fill(px.begin(), px.end(), 6);
    for (size_t x = 0; x < 4; ++x) px[x] = 3;
    px[63] = 3;  // the bottom right pixel: bit 56
    EXPECT_EQ(encode_cell(mode, px), (CharCell{0xF0 | uint64_t(1) << 56, 0, uint8_t(3)}));
    px[10] = 4;
    EXPECT_EQ(encode_cell(mode, px), std::nullopt);
}

TEST(EncodeCell, MulticolorCells) {
    // $D021 and $D022 the same colour: its pixels take code 00.
    const CharsMode mode = mode_of(1, {2, 2, 5, 0});
    std::vector<uint8_t> px(32, 2);
    px[0] = 5;  // code 10 in bits 7-6 of row 0
    px[3] = 7;  // the own colour, code 11 in bits 1-0
    EXPECT_EQ(encode_cell(mode, px), (CharCell{0x83, 0, uint8_t(7)}));
    px[3] = 9;  // own colours are 0-7 only
    EXPECT_EQ(encode_cell(mode, px), std::nullopt);
    px[3] = 7;
    px[4] = 6;  // two own colours
    EXPECT_EQ(encode_cell(mode, px), std::nullopt);
}

TEST(EncodeCell, EcmCells) {
    const CharsMode mode = mode_of(2, {0, 4, 8, 12});
    std::vector<uint8_t> px(64, 9);
    EXPECT_EQ(encode_cell(mode, px), (CharCell{all_ones, 0, uint8_t(9)}));
    std::fill(px.begin(), px.end(), 8);
    EXPECT_EQ(encode_cell(mode, px), (CharCell{0, 2, std::nullopt}));
    // $D022 and $D024 in equal numbers: the lower slot is the background.
    for (size_t i = 0; i < 64; ++i) px[i] = i < 32 ? 4 : 12;
    EXPECT_EQ(encode_cell(mode, px), (CharCell{0xFFFFFFFF00000000ull, 1, uint8_t(12)}));
    // More pixels of $D024: it becomes the background.
    px[0] = 12;
    EXPECT_EQ(encode_cell(mode, px), (CharCell{0xFFFFFFFFull & ~uint64_t(0x80), 3, uint8_t(4)}));
    // Two colours none of which is a background can't be shown.
    for (size_t i = 0; i < 64; ++i) px[i] = i < 32 ? 1 : 2;
    EXPECT_EQ(encode_cell(mode, px), std::nullopt);
    px[0] = 0;
    EXPECT_EQ(encode_cell(mode, px), std::nullopt);
}

TEST(RepairCell, HiresKeepsTheCommonerColourAndMovesTheRest) {
    const CharsMode mode = mode_of(0, {0, 0, 0, 0});
    std::vector<uint8_t> px(64, 0);
    for (size_t i = 0; i < 20; ++i) px[i] = 7;
    for (size_t i = 20; i < 30; ++i) px[i] = 8;
    const std::vector<uint8_t> fixed = repair_cell(mode, testing::test_palette(), px);
    const uint8_t eight = rgb_distance(8, 7) < rgb_distance(8, 0) ? 7 : 0;
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(fixed[i], i < 20 ? 7 : i < 30 ? eight : 0) << i;
}

TEST(RepairCell, MulticolorMovesAnOwnColourAbove7IntoRange) {
    const CharsMode mode = mode_of(1, {0, 11, 15, 0});
    std::vector<uint8_t> px(32, 0);
    for (size_t i = 0; i < 16; ++i) px[i] = 12;
    uint8_t near = 0;
    for (uint8_t c = 1; c < 8; ++c)
        if (rgb_distance(12, c) < rgb_distance(12, near)) near = c;
    const std::vector<uint8_t> fixed = repair_cell(mode, testing::test_palette(), px);
    const std::array<uint8_t, 4> choices{0, 11, 15, near};
    uint8_t want = choices[0];
    for (uint8_t c : choices)
        if (rgb_distance(12, c) < rgb_distance(12, want)) want = c;
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(fixed[i], want);
    const auto cell = encode_cell(mode, fixed);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->color.has_value(), want == near);
}

TEST(EncodeCharCells, RepairsAndFlagsCellsThatBreakTheRules) {
    const CharsMode mode = mode_of(2, {0, 4, 8, 12});
    Picture p = Picture::filled(16, 8, 0);
    for (size_t y = 0; y < 8; ++y) {
        p.at(8, y) = 1;
        p.at(9, y) = 2;
        p.at(10, y) = 3;
    }
    const CharCells cells = encode_char_cells(mode, testing::test_palette(), p);
    ASSERT_EQ(cells.cells.size(), 2u);
    EXPECT_FALSE(cells.repaired[0]);
    EXPECT_TRUE(cells.repaired[1]);
    EXPECT_EQ(cells.cells[0], (CharCell{0, 0, std::nullopt}));
}

TEST(EncodeCharCells, IgnoresPartialCells) {
    const CharsMode mode = mode_of(0, {0, 0, 0, 0});
    Picture p = Picture::filled(323, 203, 0);
    for (size_t y = 0; y < 203; ++y)
        for (size_t x = 320; x < 323; ++x) p.at(x, y) = 5;
    for (size_t x = 0; x < 323; ++x)
        for (size_t y = 200; y < 203; ++y) p.at(x, y) = 9;
    const CharCells cells = encode_char_cells(mode, testing::test_palette(), p);
    EXPECT_EQ(cells.columns, 40u);
    EXPECT_EQ(cells.rows, 25u);
    for (const CharCell& c : cells.cells) EXPECT_EQ(c, (CharCell{}));
}

// An ECM cell drawn in $D023 over $D021 whose inverted glyph other cells
// already use is turned inside out to share it.
TEST(EncodeCharCells, EcmCellsTurnInsideOutToShareGlyphs) {
    const CharsMode mode = mode_of(2, {0, 4, 8, 12});
    auto picture_of = [](std::vector<std::array<uint8_t, 2>> cells) {
        Picture p = Picture::filled(8 * cells.size(), 8, 0);
        for (size_t k = 0; k < cells.size(); ++k)
            for (size_t y = 0; y < 8; ++y)
                for (size_t x = 0; x < 8; ++x)
                    p.at(8 * k + x, y) = x < 2 ? cells[k][0] : cells[k][1];
        return p;
    };
    // Cell 0 shows 8 on its two left columns over 0 (0xC0 rows, background
    // slot 0); cell 1 shows 5 on its right six columns over 8 (0x3F rows,
    // slot 2). Cell 0's inverted glyph is cell 1's, so it turns inside out.
    const Picture p = picture_of({{8, 0}, {8, 5}});
    const CharCells cells = encode_char_cells(mode, testing::test_palette(), p);
    EXPECT_EQ(cells.cells[1], (CharCell{0x3F3F3F3F3F3F3F3Full, 2, uint8_t(5)}));
    EXPECT_EQ(cells.cells[0], (CharCell{0x3F3F3F3F3F3F3F3Full, 2, uint8_t(0)}));

    // Nobody uses the inverted glyph: the cell stays as encoded.
    const CharCells alone = encode_char_cells(mode, testing::test_palette(), picture_of({{8, 0}}));
    EXPECT_EQ(alone.cells[0], (CharCell{0xC0C0C0C0C0C0C0C0ull, 0, uint8_t(8)}));
}

}  // namespace
}  // namespace zentaril
