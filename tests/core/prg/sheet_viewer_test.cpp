#include "core/prg/sheet_viewer.h"

#include <gtest/gtest.h>

#include <map>

#include "core/prg/vic_probe.h"
#include "program_blocks.h"

namespace zentaril {
namespace {

using testing::block_named;

SheetData sheet(size_t across, size_t rows) {
    SheetData d;
    d.across = across;
    d.rows = rows;
    d.blocks.resize(across * rows);
    for (size_t i = 0; i < d.blocks.size(); ++i) d.blocks[i].fill(uint8_t(i + 1));
    for (size_t j = 0; j < across; ++j) d.owns.push_back(uint8_t(2 + j));
    d.mc1 = 0x13;  // only the low four bits reach the VIC
    d.mc2 = 5;
    d.background = 6;
    return d;
}

// The last value the program wrote to each VIC register in its first frame.
std::map<uint16_t, uint8_t> first_frame_registers(const Program& program) {
    Emulator emu(false);
    testing::VicRecorder recorder;
    emu.set_observer(&recorder);
    EXPECT_TRUE(emu.load_prg(program.prg()));
    while (emu.now() < emu.standard().frame_cycles()) EXPECT_TRUE(emu.step());
    std::map<uint16_t, uint8_t> out;
    for (const auto& w : recorder.writes) out[w.address] = w.value;
    return out;
}

TEST(SheetViewer, RefusesWhatItCannotShow) {
    SheetData short_owns = sheet(3, 1);
    short_owns.owns.pop_back();
    SheetData missing_block = sheet(2, 2);
    missing_block.blocks.pop_back();
    for (const SheetData& d : {sheet(9, 1), sheet(1, 10), sheet(0, 1), short_owns, missing_block}) {
        const auto p = build_sheet_viewer(d);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), "a sprite sheet viewer shows 1 to 8 sprites across, 1 to 9 down");
    }
}

TEST(SheetViewer, PlacesTheSheetInTheMiddle) {
    const uint8_t y0[] = {139, 129, 118, 108, 97, 87, 76, 66, 56};
    for (size_t rows = 1; rows <= 9; ++rows) EXPECT_EQ(sheet_row_y(rows, 0), y0[rows - 1]);
    EXPECT_EQ(sheet_row_y(9, 8) + 22, 246);
    EXPECT_EQ(sheet_column_x(3, 0), 148);

    const auto program = build_sheet_viewer(sheet(8, 1));
    ASSERT_TRUE(program) << program.error();
    auto regs = first_frame_registers(*program);
    for (size_t j = 0; j < 7; ++j) EXPECT_EQ(regs[uint16_t(0xD000 + 2 * j)], 88 + 24 * j);
    EXPECT_EQ(regs[0xD00E], 0);  // 256: the low byte 0 and bit 7 of $D010
    EXPECT_EQ(regs[0xD010], 0x80);
    EXPECT_EQ(regs[0xD001], 139);
    EXPECT_EQ(regs[0xD015], 0xFF);
    EXPECT_EQ(regs[0xD01C], 0xFF);
    EXPECT_EQ(regs[0xD025], 3);
    EXPECT_EQ(regs[0xD02E], 9);
    EXPECT_EQ(regs[0xD012], 40);
}

TEST(SheetViewer, SixteenBlocksSpreadOverTwoScreens) {
    const auto program = build_sheet_viewer(sheet(8, 2));
    ASSERT_TRUE(program) << program.error();
    const Block& first = block_named(*program, "sprites_0");
    const Block& second = block_named(*program, "sprites_1");
    EXPECT_EQ(first.address, 0x4000);
    EXPECT_EQ(second.address, 0x4400);
    const auto& a = std::get<Block::Data>(first.kind);
    const auto& b = std::get<Block::Data>(second.kind);
    ASSERT_EQ(a.bytes.size(), 1024u);
    EXPECT_EQ(a.bytes[14 * 64], 15);  // block 14 at slot 14
    EXPECT_EQ(b.bytes[0], 16);        // block 15 at the second screen's slot 0
    EXPECT_EQ(b.bytes[64], 0);
    for (size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(a.bytes[0x3F8 + j], j);      // row 0's pointers
        EXPECT_EQ(b.bytes[0x3F8 + j], 8 + j + (j == 7 ? 1 : 0));  // row 1's: 8-14, then 16
    }
    ASSERT_EQ(b.rows.size(), 16u);
    EXPECT_EQ(b.rows[0].second, "sprite 15 (row 1, column 7): block 16");
    EXPECT_EQ(b.rows[1].second, "(unused)");
    EXPECT_EQ(b.rows[15].second,
              "(unused), then sprite row 1's pointers at +$3F8 ($D018 = $12 shows them)");
    EXPECT_EQ(second.description,
              "sprite row 1's screen: sprite blocks (64 bytes: 21 rows of 3, then a 0) and the "
              "row's pointers");
    ASSERT_EQ(program->written().size(), 2u);
    EXPECT_EQ(program->written()[0].start, 0x7FFF);
}

}  // namespace
}  // namespace zentaril
