#include <gtest/gtest.h>

#include "core/bitmapspr/sprite_encode.h"
#include "core/convert/colour/palette.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

using testing::lab;

// A Koala layer of one colour with cell (column, row)'s 32 pixels given.
std::vector<uint8_t> koala_with_cell(size_t column, size_t row, const std::array<uint8_t, 32>& cell,
                                     uint8_t fill) {
    std::vector<uint8_t> pixels(32000, fill);
    for (size_t i = 0; i < 32; ++i) pixels[(8 * row + i / 4) * 160 + 4 * column + i % 4] = cell[i];
    return pixels;
}

TEST(EncodeKoalaLayer, CellColoursByCountAndTheirFills) {
    std::array<uint8_t, 32> cell{};
    cell.fill(0);
    // Colours 5 (x8), 3 (x8), 7 (x4) and 9 (x2) over the background 0: 9 is
    // the rarest and takes the listed colour nearest to it.
    for (size_t i = 0; i < 8; ++i) cell[i] = 5;
    for (size_t i = 8; i < 16; ++i) cell[i] = 3;
    for (size_t i = 16; i < 20; ++i) cell[i] = 7;
    cell[20] = cell[21] = 9;
    const std::vector<uint8_t> out = encode_koala_layer(koala_with_cell(3, 2, cell, 0), 0, std::nullopt, lab());
    ASSERT_EQ(out.size(), 10001u);
    const size_t index = 2 * 40 + 3;
    EXPECT_EQ(out[8000 + index], 0x35);  // 5 and 3 tie: the lower colour first
    EXPECT_EQ(out[9000 + index], 7);
    EXPECT_EQ(out[10000], 0);
    // Line 0 of the cell, at 320r + 8c: four pixels of 5, pair 2.
    EXPECT_EQ(out[320 * 2 + 8 * 3], 0xAA);
    EXPECT_EQ(out[320 * 2 + 8 * 3 + 2], 0x55);  // 3, pair 1
    EXPECT_EQ(out[320 * 2 + 8 * 3 + 4], 0xFF);  // 7, pair 3
    const std::array<uint8_t, 4> listed = {0, 5, 3, 7};
    size_t nearest = 0;
    for (size_t j = 1; j < 4; ++j)
        if (lab_distance(lab()[9], lab()[listed[j]]) < lab_distance(lab()[9], lab()[listed[nearest]])) nearest = j;
    EXPECT_EQ(out[320 * 2 + 8 * 3 + 5] >> 6, nearest);

    // One colour besides the background fills all three places; a cell of
    // the background alone repeats the background.
    cell.fill(4);
    cell[31] = 6;
    const std::vector<uint8_t> one = encode_koala_layer(koala_with_cell(0, 0, cell, 4), 4, std::nullopt, lab());
    EXPECT_EQ(one[8000], 0x66);
    EXPECT_EQ(one[9000], 6);
    EXPECT_EQ(one[8001], 0x44);
    EXPECT_EQ(one[9001], 4);
    EXPECT_EQ(one[10000], 4);
}

TEST(EncodeKoalaLayer, TheReserveFillsEveryColourRamByte) {
    std::array<uint8_t, 32> cell{};
    cell.fill(1);
    cell[0] = 9;  // the reserve, in this cell only
    cell[1] = cell[2] = 2;
    cell[3] = 3;  // a third colour the cell can't keep
    const std::vector<uint8_t> out = encode_koala_layer(koala_with_cell(0, 0, cell, 0), 0, uint8_t(9), lab());
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(out[9000 + i], 9) << i;
    EXPECT_EQ(out[8000], 0x12);
    EXPECT_EQ(out[0] >> 6, 3);  // the reserve's own pair where it occurs
    // In a cell without the reserve no pixel takes the colour-RAM pair, not
    // even the colour nearest to the reserve.
    uint8_t near = 1;
    for (uint8_t c = 1; c < 16; ++c)
        if (c != 9 && c != 10 && c != 2 && lab_distance(lab()[c], lab()[9]) < lab_distance(lab()[near], lab()[9]))
            near = c;
    cell.fill(10);
    cell[0] = cell[1] = 2;
    cell[2] = near;
    const std::vector<uint8_t> other = encode_koala_layer(koala_with_cell(1, 0, cell, 0), 0, uint8_t(9), lab());
    for (size_t k = 0; k < 8; ++k)
        for (size_t p = 0; p < 4; ++p) EXPECT_NE((other[8 + k] >> (6 - 2 * p)) & 3, 3);
}

TEST(EncodeHiresLayer, BitsInCellOrderAndScreenNybbles) {
    std::vector<uint8_t> bits(64000, 0);
    // Cell (5, 3), line 6: pixels 0 and 7 set.
    bits[(3 * 8 + 6) * 320 + 40] = 1;
    bits[(3 * 8 + 6) * 320 + 47] = 1;
    std::vector<std::array<uint8_t, 2>> cells(1000, {1, 0});
    cells[3 * 40 + 5] = {0x1E, 0x23};  // only the low nybbles count
    const std::vector<uint8_t> out = encode_hires_layer(bits, cells);
    ASSERT_EQ(out.size(), 9000u);
    EXPECT_EQ(out[320 * 3 + 8 * 5 + 6], 0x81);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 8000, 0), 7999);
    EXPECT_EQ(out[8000 + 3 * 40 + 5], 0xE3);
    EXPECT_EQ(out[8000], 0x10);
}

TEST(EncodeSpriteData, RecordsThenBlocks) {
    const PlacedSprite sprites[] = {{296, 179, false, 12, std::nullopt}, {0, 0, true, 3, size_t(0)},
                                    {40, 60, true, 5, std::nullopt}};
    std::vector<uint8_t> hires(24 * 21, 0), mc(12 * 21, 0);
    hires[0] = hires[23] = hires[24 * 20 + 8] = 1;
    mc[0] = 1;
    mc[1] = 2;
    mc[2] = 3;
    mc[11] = 3;
    const std::vector<std::vector<uint8_t>> codes = {hires, mc};  // the third sprite has none
    const std::vector<SpriteBlock> blocks = encode_sprite_blocks(sprites, codes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0][0], 0x80);
    EXPECT_EQ(blocks[0][2], 0x01);
    EXPECT_EQ(blocks[0][60], 0x00);
    EXPECT_EQ(blocks[0][61], 0x80);
    EXPECT_EQ(blocks[1][0], 0x6C);
    EXPECT_EQ(blocks[1][2], 0x03);
    for (const SpriteBlock& b : blocks) EXPECT_EQ(b[63], 0);

    const uint8_t hardware[] = {4, 1};  // shorter than the list
    std::vector<uint8_t> out = {0xAA};
    encode_sprite_data(out, sprites, codes, 0x1B, 0x0C, hardware, true);
    ASSERT_EQ(out.size(), 1u + 3 + 3 * 6 + 2 * 64);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0xAA, 0x1B, 0x0C, 3}));
    // X + 24 = 320: low byte 64, high byte 1 (the sprite's $D010 bit).
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 22),
              (std::vector<uint8_t>{64, 1, 229, 12, 2, 4, 24, 0, 50, 3, 3, 1, 64, 0, 110, 5, 3, 0}));
    EXPECT_TRUE(std::equal(blocks[0].begin(), blocks[0].end(), out.begin() + 22));
    EXPECT_TRUE(std::equal(blocks[1].begin(), blocks[1].end(), out.begin() + 86));

    std::vector<uint8_t> front;
    encode_sprite_data(front, sprites, codes, 0, 0, hardware, false);
    EXPECT_EQ(front[3 + 4], 0);  // a hires sprite in front: no flag
    EXPECT_EQ(front[3 + 6 + 4], 1);
}

}  // namespace
}  // namespace zentaril
