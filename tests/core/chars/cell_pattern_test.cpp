#include "core/chars/cell_pattern.h"

#include <gtest/gtest.h>

#include <bit>

namespace zentaril {
namespace {

// A 0/1 picture of cols x rows cells, each cell drawn from its pattern.
Picture picture_by_hand(size_t cols, size_t rows, const std::vector<uint64_t>& patterns) {
    Picture p = Picture::filled(8 * cols, 8 * rows, 1);
    for (size_t i = 0; i < patterns.size(); ++i)
        for (size_t r = 0; r < 8; ++r)
            for (size_t k = 0; k < 8; ++k)
                if (patterns[i] >> (8 * r + 7 - k) & 1) p.at(8 * (i % cols) + k, 8 * (i / cols) + r) = 0;
    return p;
}

TEST(CellPattern, ReadsRowsIntoBytesLeftmostPixelHighest) {
    Picture p = Picture::filled(8, 8, 1);
    for (size_t k = 4; k < 8; ++k) p.at(k, 0) = 0;
    EXPECT_EQ(cell_pattern(p, 0, 0), 0x0Fu);
    EXPECT_THROW((void)cell_pattern(p, 1, 0), std::logic_error);
}

TEST(LogoGlyphTable, CountsPatternsAndLoneCells) {
    const uint64_t a = 0x1234, b = 0x8000;
    const LogoGlyphTable table = logo_glyph_table(picture_by_hand(3, 2, {a, b, 0, ~uint64_t(0), a, 0}));
    EXPECT_EQ(table.patterns, (std::vector<uint64_t>{a, b}));
    EXPECT_EQ(table.cells, (std::vector<int32_t>{0, 1, -1, -2, 0, -1}));
    EXPECT_EQ(table.counts, (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(lone_glyph_cells(table), (std::vector<std::pair<size_t, size_t>>{{1, 0}}));
    const LogoGlyphTable ink = logo_glyph_table(Picture::filled(16, 8, 0));
    EXPECT_TRUE(ink.patterns.empty());
    EXPECT_EQ(ink.cells, (std::vector<int32_t>{-2, -2}));
}

TEST(SnapCellGlyph, TakesTheNearestMostUsedPattern) {
    const uint64_t base = 0x00FF00FF00FF0000ull;
    const uint64_t near3 = base | 0x01, near5 = base | 0x02, lone = base | 0x03;
    // lone is one bit from near3 (used 3 times) and from near5 (used 5 times).
    std::vector<uint64_t> cells{lone};
    for (int i = 0; i < 3; ++i) cells.push_back(near3);
    for (int i = 0; i < 5; ++i) cells.push_back(near5);
    const Picture p = picture_by_hand(9, 1, cells);
    const auto snap = snap_cell_glyph(p, 3, 4);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->changed, 1u);
    EXPECT_EQ(snap->like, 5u);
    EXPECT_EQ(snap->px, [&] {
        std::vector<uint8_t> px(64);
        for (size_t i = 0; i < 64; ++i) px[i] = p.at(72 - 8 + i % 8, i / 8);
        return px;
    }());
    // A shared pattern stays: changed 0, like the others using it.
    const auto shared = snap_cell_glyph(p, 8, 0);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->changed, 0u);
    EXPECT_EQ(shared->like, 2u);
    EXPECT_FALSE(snap_cell_glyph(p, 72, 0));
    EXPECT_FALSE(snap_cell_glyph(p, 0, 8));
}

TEST(ReplaceCellPatterns, TheFirstPairOfAPatternCounts) {
    const uint64_t a = 0x01, c = 0x03, d = 0x80;
    const Picture p = picture_by_hand(2, 1, {a, 0});
    const std::vector<std::pair<uint64_t, uint64_t>> pairs{{a, c}, {a, d}};
    const auto edits = replace_cell_patterns(p, pairs);
    // Bit 1 of row 0 (pixel 6) turns ink.
    EXPECT_EQ(edits, (std::vector<PixelEdit>{{6, 0}}));
}

}  // namespace
}  // namespace zentaril
