#include "core/chars/charset_data.h"

#include <gtest/gtest.h>

#include "chars_fixtures.h"
#include "core/chars/cell_display.h"

namespace zentaril {
namespace {

using testing::cell;

TEST(CellPixels, DrawsCellsAsTheC64Shows) {
    const CharsMode multi{false, 1, {0, 1, 2, 0}};
    // Every code 11: own colour 13 shows as 5.
    for (uint8_t px : cell_pixels(multi, cell(~uint64_t(0), uint8_t(13)), 1)) EXPECT_EQ(px, 5);
    const CharsMode hires{false, 0, {6, 0, 0, 0}};
    const auto px = cell_pixels(hires, cell(0x80, std::nullopt), 9);
    EXPECT_EQ(px[0], 9);  // no own colour: the default where the bit is set
    EXPECT_EQ(px[1], 6);
    const CharsMode ecm{false, 2, {0, 4, 8, 12}};
    const auto e = cell_pixels(ecm, cell(0x01, uint8_t(3), 3), 1);
    EXPECT_EQ(e[7], 3);
    EXPECT_EQ(e[0], 12);
}

TEST(DefaultCellColor, TheCommonestOwnColourOrTheFirstFreeOne) {
    struct Case {
        const char* name;
        CharsMode mode;
        std::vector<CharCell> cells;
        uint8_t want;
    };
    std::vector<CharCell> fours;
    for (int i = 0; i < 4; ++i) fours.push_back(cell(1, uint8_t(5)));
    for (int i = 0; i < 4; ++i) fours.push_back(cell(1, uint8_t(2)));
    const Case cases[] = {
        {"hires without colours", {false, 0, {1, 0, 0, 0}}, {cell(0, std::nullopt)}, 0},
        {"multicolor without colours", {false, 1, {1, 0, 2, 0}}, {}, 3},
        {"ecm without colours", {false, 2, {0, 1, 2, 3}}, {}, 4},
        {"four and four", {false, 0, {0, 0, 0, 0}}, fours, 2},
        // A multicolor colour counts only where some pixel shows it.
        {"multicolor hidden colour", {false, 1, {0, 1, 2, 0}}, {cell(0x01, uint8_t(6))}, 3},
        {"multicolor shown colour", {false, 1, {0, 1, 2, 0}}, {cell(0x03, uint8_t(6))}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_cell_color(c.mode, c.cells), c.want);
    }
}

TEST(EncodeCharsData, LaysOutCharsetScreenColoursAndRegisters) {
    const CharsMode hires{false, 0, {6, 0, 0, 0}};
    const CharsetLimits limits{256, 32, 256};
    const std::vector<CharCell> cells{cell(0, std::nullopt), cell(0x0102, uint8_t(3)),
                                      cell(0x0102, uint8_t(7)), cell(0xFF, uint8_t(14))};
    const auto data = encode_chars_data(hires, limits, cells, 1);
    ASSERT_TRUE(data) << data.error();
    ASSERT_EQ(data->size(), 2048u + 4 + 4 + 4);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ((*data)[i], 0) << i;
    EXPECT_EQ((*data)[33 * 8], 0x02);
    EXPECT_EQ((*data)[33 * 8 + 1], 0x01);
    EXPECT_EQ((*data)[34 * 8], 0xFF);
    const std::vector<uint8_t> screen(data->begin() + 2048, data->begin() + 2052);
    EXPECT_EQ(screen, (std::vector<uint8_t>{32, 33, 33, 34}));
    const std::vector<uint8_t> colours(data->begin() + 2052, data->begin() + 2056);
    EXPECT_EQ(colours, (std::vector<uint8_t>{0, 3, 7, 14}));
    EXPECT_EQ(std::vector<uint8_t>(data->end() - 4, data->end()), (std::vector<uint8_t>{6, 0, 0, 0}));
}

TEST(EncodeCharsData, MulticolorColoursCarryBit3AndEcmCodesTheirBackground) {
    const CharsMode multi{false, 1, {0, 1, 2, 0}};
    const auto m = encode_chars_data(multi, {256, 0, 256},
                                     std::vector<CharCell>{cell(0x03, uint8_t(6)), cell(0x01, std::nullopt)}, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[2048 + 2], 14);
    EXPECT_EQ((*m)[2048 + 3], 8);

    const CharsMode ecm{false, 2, {0, 4, 8, 12}};
    std::vector<CharCell> cells;
    for (uint64_t p = 1; p <= 5; ++p) cells.push_back(cell(p, uint8_t(1), 0));
    cells.push_back(cell(5, uint8_t(1), 2));
    const auto e = encode_chars_data(ecm, {64, 0, 64}, cells, 1);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 512u + 12 + 4);
    EXPECT_EQ((*e)[512 + 5], 133);  // glyph 5, background slot 2
}

TEST(EncodeCharsData, RefusesACharsetThatDoesNotFit) {
    std::vector<CharCell> many;
    for (uint64_t p = 1; p <= 300; ++p) many.push_back(cell(p, uint8_t(1)));
    const auto hires = encode_chars_data({false, 0, {0, 0, 0, 0}}, {256, 0, 256}, many, 1);
    ASSERT_FALSE(hires);
    EXPECT_EQ(hires.error(), "the picture needs 301 characters: 45 more than a charset holds");
    many.resize(69);
    const auto ecm = encode_chars_data({false, 2, {0, 4, 8, 12}}, {64, 0, 64}, many, 1);
    ASSERT_FALSE(ecm);
    EXPECT_EQ(ecm.error(), "the picture needs 70 characters: 6 more than an ECM charset holds");
}

TEST(BuildCharsetMap, PerCharacterColoursTellGlyphsApart) {
    const std::vector<CharCell> two{cell(0x11, uint8_t(3)), cell(0x11, uint8_t(7))};
    const CharsMode plain{false, 0, {0, 0, 0, 0}}, per{true, 0, {0, 0, 0, 0}};
    EXPECT_EQ(build_charset_map(plain, two).glyphs.size(), 2u);
    EXPECT_EQ(build_charset_map(per, two).glyphs.size(), 3u);

    const std::vector<uint8_t> shared_screen{1, 1};
    EXPECT_EQ(per_char_colors(0, two, shared_screen, 1), std::nullopt);
    const auto table = per_char_colors(0, two, std::vector<uint8_t>{1, 2}, 1);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (std::vector<uint8_t>{1, 3, 7}));

    // ECM: the k-th colour of a pattern under one background shares a glyph
    // with the k-th colour under another.
    const CharsMode ecm{true, 2, {0, 4, 8, 12}};
    const std::vector<CharCell> cells{cell(0x11, uint8_t(3), 0), cell(0x11, uint8_t(7), 0),
                                      cell(0x11, uint8_t(9), 1)};
    const CharsetMap map = build_charset_map(ecm, cells);
    ASSERT_EQ(map.glyphs.size(), 3u);
    EXPECT_EQ(map.map, (std::vector<size_t>{1, 2, 1}));
}

TEST(OverLimitCells, TheRarestGlyphsLeaveChangedCellsFirst) {
    const CharsMode hires{false, 0, {0, 0, 0, 0}};
    // Glyphs 1 and 2 have one cell each; glyph 3 two. One glyph too many.
    const std::vector<CharCell> cells{cell(1, uint8_t(1)), cell(2, uint8_t(1)), cell(3, uint8_t(1)),
                                      cell(3, uint8_t(1))};
    const CharsetMap map = build_charset_map(hires, cells);
    const CharsetLimits limits{3, 0, 3};
    EXPECT_EQ(over_limit_cells(map, limits, 2, {true, false, false, false}),
              (std::vector<CellPlace>{{0, 0}}));
    EXPECT_EQ(over_limit_cells(map, limits, 2, {}), (std::vector<CellPlace>{{1, 0}}));
    EXPECT_TRUE(over_limit_cells(map, {4, 0, 4}, 2, {}).empty());
    EXPECT_EQ(lone_char_cells(map, 2), (std::vector<CellPlace>{{0, 0}, {1, 0}}));
}

}  // namespace
}  // namespace zentaril
