#include "core/document/clashes.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

using CellList = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(ApplyEdits, LaysTheLowFourBitsOfEachEditOverThePicture) {
    const Picture picture{{1, 2, 3, 4}, 2, 2};
    const std::vector<uint8_t> none = {255, 255, 255, 255};
    EXPECT_EQ(apply_edits(none, picture), picture);
    const std::vector<uint8_t> some = {0x1E, 255, 0};
    EXPECT_EQ(apply_edits(some, picture).pixels, (std::vector<uint8_t>{14, 2, 0, 4}));
    const std::vector<uint8_t> longer = {255, 255, 255, 5, 7, 7};
    EXPECT_EQ(apply_edits(longer, picture).pixels, (std::vector<uint8_t>{1, 2, 3, 5}));
}

TEST(ClashingCells, HiresCellsWithThreeColours) {
    const CellRule hires{CellRule::Kind::free, 8, 8, 2};
    Picture picture = Picture::filled(20, 16, 0);  // two whole columns, a partial third
    picture.at(0, 0) = 1;
    picture.at(7, 7) = 2;   // cell (0, 0): three colours
    picture.at(8, 8) = 1;   // cell (1, 1): two colours
    picture.at(16, 0) = 3;  // the partial column is never looked at
    picture.at(17, 0) = 4;
    EXPECT_EQ(clashing_cells(picture, hires, std::nullopt, std::nullopt), (CellList{{0, 0}}));
    // Three colours spread so that each cell keeps two report nothing.
    Picture spread = Picture::filled(16, 8, 0);
    spread.at(0, 0) = 1;
    spread.at(8, 0) = 2;
    EXPECT_TRUE(clashing_cells(spread, hires, std::nullopt, std::nullopt).empty());
}

TEST(ClashingCells, KoalaCountsBesidesBackgroundAndReserve) {
    const CellRule koala{CellRule::Kind::background, 4, 8, 3};
    Picture picture = Picture::filled(8, 8, 0);
    // Cell 0: colours 1, 2, 3 besides background 0; cell 1: 1, 2, 5.
    picture.at(0, 0) = 1;
    picture.at(1, 0) = 2;
    picture.at(2, 0) = 3;
    picture.at(4, 0) = 1;
    picture.at(5, 0) = 2;
    picture.at(6, 0) = 5;
    EXPECT_TRUE(clashing_cells(picture, koala, uint8_t(0), std::nullopt).empty());
    // Without a background every colour counts: four colours.
    EXPECT_EQ(clashing_cells(picture, koala, std::nullopt, std::nullopt), (CellList{{0, 0}, {1, 0}}));
    // With reserve 5: two besides background and reserve.
    EXPECT_EQ(clashing_cells(picture, koala, uint8_t(0), uint8_t(5)), (CellList{{0, 0}}));
}

TEST(ClashingCells, OtherRulesReportNothing) {
    Picture picture = Picture::filled(8, 8, 0);
    for (size_t x = 0; x < 8; ++x) picture.at(x, 0) = uint8_t(x);
    EXPECT_TRUE(clashing_cells(picture, CellRule{CellRule::Kind::none, 0, 0, 0}, {}, {}).empty());
    EXPECT_TRUE(clashing_cells(picture, CellRule{CellRule::Kind::special, 8, 8, 2}, {}, {}).empty());
}

}  // namespace
}  // namespace zentaril
