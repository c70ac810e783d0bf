#include "core/export/picture_data.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(FormatByteCount, GroupsOfThree) {
    struct Case { uint64_t n; const char* text; };
    const Case cases[] = {{0, "0"},         {999, "999"},         {1000, "1,000"},
                          {10001, "10,001"}, {100000, "100,000"}, {1234567, "1,234,567"}};
    for (const Case& c : cases) EXPECT_EQ(format_byte_count(c.n), c.text);
}

TEST(SpriteBlocksBytes, PairsUpToTheShorterAndSetsTheColourByte) {
    std::vector<std::array<uint8_t, 64>> blocks(2);
    blocks[0].fill(0xAA);
    blocks[1].fill(0x55);
    const std::vector<uint8_t> colours = {5, 0x1C, 3};
    const auto out = sprite_blocks_bytes(blocks, colours);
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[62], 0xAA);
    EXPECT_EQ(out[63], 0x85);
    EXPECT_EQ(out[127], 0x8C);
}

TEST(PictureColumns, RoundTripAndRgb) {
    Picture p = Picture::filled(3, 2);
    p.pixels = {1, 2, 3, 4, 5, 0x16};
    const auto cols = pixels_by_column(p);
    EXPECT_EQ(cols, (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
    Picture back = picture_from_columns(cols, 3, 2);
    p.pixels[5] = 6;
    EXPECT_EQ(back, p);
    EXPECT_THROW((void)picture_from_columns(std::vector<uint8_t>(5), 3, 2), std::logic_error);
    const auto rgb = picture_to_rgb(Picture{{0x11}, 1, 1}, colodore_palette());
    EXPECT_EQ(rgb, (std::vector<uint8_t>{colodore_palette()[1][0], colodore_palette()[1][1],
                                         colodore_palette()[1][2]}));
}

TEST(CharPadHelpers, ValuesAndColours) {
    EXPECT_EQ(read_u16_values(std::vector<uint8_t>{1, 0, 0x34, 0x12, 9}, 2),
              (std::vector<uint16_t>{1, 0x1234}));
    EXPECT_EQ(identity_cells(3), (std::vector<uint16_t>{0, 1, 2}));
    const std::vector<uint16_t> chars = {0, 1, 7}, tiles = {1, 0, 0};
    const std::vector<uint8_t> char_colours = {0x12, 3}, tile_colours = {4, 5};
    EXPECT_EQ(cell_colors_by_method(2, 0, 3, chars, tiles, char_colours, tile_colours, 0x1E),
              (std::vector<uint8_t>{2, 3, 14}));
    EXPECT_EQ(cell_colors_by_method(1, 1, 3, chars, tiles, char_colours, tile_colours, 9),
              (std::vector<uint8_t>{4, 4}));
    EXPECT_EQ(cell_colors_by_method(0, 0, 2, chars, tiles, char_colours, tile_colours, 9),
              (std::vector<uint8_t>{9, 9}));
}

}  // namespace
}  // namespace zentaril
