#include "core/prg/program.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

using M = AddrMode;

Block code_at(uint16_t origin, size_t nops) {
    Assembler a(origin, false);
    for (size_t i = 0; i < nops; ++i) a.op("nop", M::Imp, Operand::none());
    return std::move(*Block::code("some code", std::move(a)));
}

TEST(BasicLine, SysLinesOfEveryLength) {
    EXPECT_EQ(basic_sys_line(2061), (std::vector<uint8_t>{0x0B, 0x08, 0x0A, 0x00, 0x9E, 0x32,
                                                          0x30, 0x36, 0x31, 0x00, 0x00, 0x00}));
    const auto high = basic_sys_line(49152);
    EXPECT_EQ(high.size(), 13u);
    EXPECT_EQ(high[0], 0x0C);
    EXPECT_EQ(high[1], 0x08);
    EXPECT_EQ(basic_sys_line(0).size(), 9u);
    EXPECT_EQ(prg_file_bytes(0x0801, std::vector<uint8_t>{7}), (std::vector<uint8_t>{1, 8, 7}));
}

TEST(Program, BasicLineAndCodeLinkBackToBack) {
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    blocks.push_back(code_at(0x080D, 3));
    auto p = Program::link(std::move(blocks), {"a use"});
    ASSERT_TRUE(p.has_value()) << p.error();
    std::vector<uint8_t> want = {0x01, 0x08};
    for (uint8_t b : basic_sys_line(2061)) want.push_back(b);
    want.insert(want.end(), {0xEA, 0xEA, 0xEA});
    EXPECT_EQ(p->prg(), want);
    EXPECT_EQ(p->uses(), std::vector<std::string>{"a use"});
    EXPECT_EQ(p->blocks()[0].description, "the BASIC line: 10 SYS 2061");
    EXPECT_TRUE(p->written().empty());
    EXPECT_EQ(std::move(*p).into_prg(), want);
}

TEST(Program, GapsAreZeros) {
    Assembler a(0x080D, false);
    a.bytes(std::vector<uint8_t>(0x0A00 - 0x080D, 0xEA));
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    blocks.push_back(std::move(*Block::code("code", std::move(a))));
    blocks.push_back(Block::data(0x4000, "screen", "", std::vector<uint8_t>(4, 0x11), 40));
    auto p = Program::link(std::move(blocks), {});
    ASSERT_TRUE(p.has_value());
    const auto& prg = p->prg();
    ASSERT_EQ(prg.size(), 2u + 0x4004 - 0x0801);
    EXPECT_EQ(prg[2 + 0x09FF - 0x0801], 0xEA);
    for (size_t addr = 0x0A00; addr < 0x4000; ++addr) ASSERT_EQ(prg[2 + addr - 0x0801], 0);
    EXPECT_EQ(prg.back(), 0x11);
}

TEST(Program, LinkErrors) {
    EXPECT_EQ(Program::link({}, {}).error(), "a program starts at $0801");
    {
        std::vector<Block> blocks;
        blocks.push_back(code_at(0x080D, 1));
        EXPECT_EQ(Program::link(std::move(blocks), {}).error(), "a program starts at $0801");
    }
    // Touching pieces link; one byte more overlaps, naming the earlier block first.
    {
        std::vector<Block> blocks;
        blocks.push_back(Block::basic(2061));
        blocks.push_back(Block::data(0x0900, "second", "", {1}, 16));
        blocks.push_back(code_at(0x080D, 0x0900 - 0x080D));
        EXPECT_TRUE(Program::link(std::move(blocks), {}).has_value());
    }
    {
        std::vector<Block> blocks;
        blocks.push_back(Block::basic(2061));
        blocks.push_back(Block::data(0x0900, "second", "", {1}, 16));
        blocks.push_back(code_at(0x080D, 0x0900 - 0x080D + 1));
        EXPECT_EQ(Program::link(std::move(blocks), {}).error(),
                  "code reaches $0901, past second at $0900");
    }
    {
        std::vector<Block> blocks;
        blocks.push_back(Block::basic(2061));
        blocks.push_back(Block::data(0xFFF0, "top", "", std::vector<uint8_t>(0x10), 16));
        blocks.push_back(Block::data(0xFFF0, "also", "", {1}, 16));
        EXPECT_EQ(Program::link(std::move(blocks), {}).error(),
                  "top reaches $10000, past also at $FFF0");
    }
}

TEST(Program, PiecesAndFreeRam) {
    Assembler a(0x080D, false);
    a.op("nop", M::Imp, Operand::none());
    a.segment("late", 0x0840);
    a.bytes(std::vector<uint8_t>(0x0840 - 0x080E, 0));
    a.op("rts", M::Imp, Operand::none());
    std::vector<Block> blocks;
    blocks.push_back(Block::data(0x1000, "fifteen", "", std::vector<uint8_t>(1, 0), 16));
    blocks.push_back(Block::basic(2061));
    blocks.push_back(std::move(*Block::code("code", std::move(a))));
    blocks.push_back(Block::data(0x1010, "after", "", std::vector<uint8_t>(1, 0), 16));
    auto p = Program::link(std::move(blocks), {});
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->pieces(), (std::vector<ProgramPiece>{{12, 1, 0, 0x0801},
                                                      {1, 2, 0, 0x080D},
                                                      {1, 2, 1, 0x0840},
                                                      {1, 0, 0, 0x1000},
                                                      {1, 3, 0, 0x1010}}));
    p->set_notes({{0xFFFA, 0xFFFF, "vectors"}}, "text");
    EXPECT_EQ(p->notes(), "text");
    // The segment's zero fill is inside the image but free; the 15-byte gap
    // between the two data bytes is too short to count.
    EXPECT_EQ(p->free_ram(), (std::vector<FreeRange>{{0x0200, 0x0800},
                                                     {0x080E, 0x083F},
                                                     {0x0841, 0x0FFF},
                                                     {0x1011, 0xCFFF},
                                                     {0xE000, 0xFFF9}}));
}

TEST(Program, FreeRunOfSixteenCountsAndOfFifteenDoesNot) {
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    blocks.push_back(Block::data(0x2000, "a", "", {0}, 16));
    blocks.push_back(Block::data(0x2011, "b", "", {0}, 16));  // 16 free bytes between
    blocks.push_back(Block::data(0x2021, "c", "", {0}, 16));  // 15 free bytes between
    auto p = Program::link(std::move(blocks), {});
    ASSERT_TRUE(p.has_value());
    const auto free = p->free_ram();
    ASSERT_GE(free.size(), 4u);
    EXPECT_EQ(free[1], (FreeRange{0x080D, 0x1FFF}));
    EXPECT_EQ(free[2], (FreeRange{0x2001, 0x2010}));
    EXPECT_EQ(free[3], (FreeRange{0x2022, 0xCFFF}));
}

TEST(Block, CodePassesTheAssemblerErrorOn) {
    Assembler a(0x080D, false);
    a.op_label("jmp", M::Abs, "missing");
    EXPECT_EQ(Block::code("x", std::move(a)).error(), "no label missing");
}

TEST(Block, RowsOnlyForData) {
    auto d = Block::data(0x4000, "d", "", {1, 2}, 16).with_rows({{2, "two"}});
    EXPECT_EQ(std::get<Block::Data>(d.kind).rows.size(), 1u);
    auto b = Block::basic(2061).with_rows({{2, "two"}});
    EXPECT_TRUE(std::holds_alternative<Block::Basic>(b.kind));
}

}  // namespace
}  // namespace zentaril
