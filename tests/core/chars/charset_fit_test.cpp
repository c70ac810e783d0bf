#include "core/chars/charset_fit.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

#include "core/chars/charset_data.h"
#include "core/convert/palette.h"

namespace zentaril {
namespace {

CharCell cell(uint64_t pattern, std::optional<uint8_t> colour, uint8_t background = 0) {
    return CharCell{pattern, background, colour};
}

PaletteLab lab() { return palette_to_lab(colodore_palette()); }

TEST(FitCharsToCharset, CellsThatFitComeBackUnchanged) {
    const CharsMode hires{false, 0, {0, 0, 0, 0}};
    std::vector<CharCell> cells;
    for (uint64_t p = 1; p <= 250; ++p) cells.push_back(cell(p * 977, uint8_t(1 + p % 15)));
    const FittedCells fitted = fit_chars_to_charset(hires, lab(), cells, 255);
    EXPECT_EQ(fitted.cells, cells);
    EXPECT_EQ(fitted.changed, std::vector<bool>(cells.size(), false));
}

TEST(FitCharsToCharset, ABudgetOfNothingBlanksEveryGlyph) {
    const CharsMode ecm{false, 2, {0, 4, 8, 12}};
    const std::vector<CharCell> cells{cell(0, std::nullopt, 1), cell(0x0F, uint8_t(3), 2),
                                      cell(0xF0F0, uint8_t(5), 0), cell(0, std::nullopt, 3)};
    const FittedCells fitted = fit_chars_to_charset(ecm, lab(), cells, 0);
    EXPECT_EQ(fitted.changed, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(fitted.cells[0], cells[0]);
    EXPECT_EQ(fitted.cells[1], cell(0, std::nullopt, 2));  // keeps its background slot
    EXPECT_EQ(fitted.cells[2], cell(0, std::nullopt, 0));
}

// Of two near-copies of a common glyph, the one fewer cells use goes first,
// and its cells take the common glyph.
TEST(FitCharsToCharset, MergesTheCheapestGlyphFirst) {
    const CharsMode hires{false, 0, {0, 0, 0, 0}};
    const uint64_t common = 0x00FF00FF00FF00FFull;
    std::vector<CharCell> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(cell(common, uint8_t(1)));
    cells.push_back(cell(common ^ 0x100, uint8_t(1)));  // one cell
    for (int i = 0; i < 3; ++i) cells.push_back(cell(common ^ 0x200, uint8_t(1)));
    const FittedCells fitted = fit_chars_to_charset(hires, lab(), cells, 2);
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fitted.changed[i], i == 5);
        EXPECT_EQ(fitted.cells[i], i == 5 ? cell(common, uint8_t(1)) : cells[i]);
    }
}

TEST(FitCharsToCharset, PerCharacterMergesTakeTheTargetsColour) {
    const CharsMode per{true, 0, {0, 0, 0, 0}};
    const uint64_t p = 0x00FF00FF00FF00FFull;
    std::vector<CharCell> cells{cell(p, uint8_t(15))};
    for (int i = 0; i < 5; ++i) cells.push_back(cell(p, uint8_t(7)));
    const FittedCells fitted = fit_chars_to_charset(per, lab(), cells, 1);
    EXPECT_EQ(fitted.cells[0], cell(p, uint8_t(7)));
    EXPECT_TRUE(fitted.changed[0]);
    for (size_t i = 1; i < cells.size(); ++i) EXPECT_EQ(fitted.cells[i], cells[i]);
}

// The fitted cells stay within the budget, every cell still encodes, and
// the answer is the same at any thread count.
TEST(FitCharsToCharset, StaysWithinTheBudgetAtAnyThreadCount) {
    for (uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        for (bool per_char : {false, true}) {
            SCOPED_TRACE(::testing::Message() << int(kind) << " per_char " << per_char);
            const CharsMode mode{per_char, kind, {0, 9, 11, 4}};
            std::mt19937_64 rng(kind * 2 + per_char);
            std::vector<CharCell> cells;
            for (size_t i = 0; i < 500; ++i) {
                const uint64_t pattern = rng() & rng();
                cells.push_back(cell(pattern, uint8_t(kind == 1 ? 1 + rng() % 7 : 1 + rng() % 15),
                                     uint8_t(kind == 2 ? rng() % 4 : 0)));
            }
            const size_t budget = 40;
            FittedCells one, many;
            {
                tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
                one = fit_chars_to_charset(mode, lab(), cells, budget);
            }
            {
                tbb::global_control all(tbb::global_control::max_allowed_parallelism, 8);
                many = fit_chars_to_charset(mode, lab(), cells, budget);
            }
            EXPECT_EQ(one.cells, many.cells);
            EXPECT_EQ(one.changed, many.changed);
            const CharsetMap map = build_charset_map(mode, one.cells);
            EXPECT_LE(map.glyphs.size() - 1, budget);
        }
    }
}

}  // namespace
}  // namespace zentaril
