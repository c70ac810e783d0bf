#include "core/prg/assembler.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace zentaril {
namespace {

using M = AddrMode;

std::vector<uint8_t> resolved(const Assembler& a) {
    auto bytes = a.resolve();
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
    return bytes ? *bytes : std::vector<uint8_t>{};
}

TEST(OpcodeTable, HoldsEachOfTheTwoHundredElevenOpcodesOnce) {
    std::set<uint8_t> seen;
    size_t count = 0;
    for (const OpcodeRow& row : opcode_table()) {
        for (size_t m = 0; m < 16; ++m) {
            if (row.opcodes[m] == 0) continue;
            EXPECT_LT(m, addr_mode_count) << row.mnemonic;
            seen.insert(row.opcodes[m]);
            ++count;
            const auto d = decode_opcode(row.opcodes[m]);
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(opcode_table()[d->row].mnemonic, row.mnemonic);
            EXPECT_EQ(size_t(d->mode), m);
        }
    }
    EXPECT_EQ(opcode_table().size(), 70u);
    EXPECT_EQ(count, 211u);
    EXPECT_EQ(seen.size(), 211u);
    EXPECT_FALSE(decode_opcode(0x00).has_value());
    EXPECT_FALSE(decode_opcode(0x02).has_value());  // a jam
}

TEST(OpcodeTable, KnowsTheUndocumentedMnemonicsByExactText) {
    size_t undocumented = 0;
    for (const OpcodeRow& row : opcode_table()) undocumented += is_undocumented(row.mnemonic);
    EXPECT_EQ(undocumented, 14u);
    EXPECT_TRUE(is_undocumented("lax"));
    EXPECT_TRUE(is_undocumented("top"));
    EXPECT_FALSE(is_undocumented("lda"));
    EXPECT_FALSE(is_undocumented("LAX"));
    EXPECT_FALSE(is_undocumented("laxx"));
    EXPECT_FALSE(is_undocumented(""));
}

TEST(Assembler, EmitsBrkOnlyByNameInImpliedMode) {
    Assembler a(0x1000, false);
    a.op("brk", M::Imp, Operand::num(7));
    EXPECT_EQ(a.code(), std::vector<uint8_t>{0x00});
    EXPECT_EQ(std::get<Instr>(a.items()[0]).operand, Operand::none());
    EXPECT_THROW(a.imm("brk", 0), std::logic_error);
    EXPECT_THROW(a.op("brk", M::Imm, Operand::num(0)), std::logic_error);
    EXPECT_EQ(a.code().size(), 1u);
}

TEST(Assembler, RefusesAModeTheMnemonicLacks) {
    Assembler a(0x1000, false);
    try {
        a.op_u16("sta", M::Imm, 1);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "6502 has no sta in mode Imm");
    }
    EXPECT_THROW(a.op_u16("xyz", M::Abs, 1), std::logic_error);
    EXPECT_THROW(a.align(0), std::logic_error);
    EXPECT_TRUE(a.code().empty());
    EXPECT_TRUE(a.items().empty());
}

TEST(Assembler, AccumulatorModeDropsItsOperand) {
    Assembler a(0x1000, false);
    a.op("asl", M::Acc, Operand::num(0x44));
    EXPECT_EQ(a.code(), std::vector<uint8_t>{0x0A});
    EXPECT_EQ(std::get<Instr>(a.items()[0]).operand, Operand::none());
}

TEST(Assembler, ImmediateTakesOnlyTheLowByte) {
    Assembler a(0x1000, false);
    a.op_u16("lda", M::Imm, 0x1234);
    EXPECT_EQ(resolved(a), (std::vector<uint8_t>{0xA9, 0x34}));
}

TEST(Assembler, BranchReachIsMinus128To127) {
    struct Case { const char* name; int target; bool ok; uint8_t byte; int distance; };
    const Case cases[] = {
        {"farthest forward", 0x080D + 129, true, 0x7F, 127},
        {"one past forward", 0x080D + 130, false, 0, 128},
        {"farthest back", 0x080D + 2 - 128, true, 0x80, -128},
        {"one past back", 0x080D + 2 - 129, false, 0, -129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a(0x080D, false);
        a.op_label("bne", M::Rel, "there");
        a.equ("there", c.target);
        auto bytes = a.resolve();
        if (c.ok) {
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ((*bytes)[1], c.byte);
        } else {
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(bytes.error(),
                      "a branch to Label(\"there\") is " + std::to_string(c.distance) +
                          " bytes away");
        }
    }
}

TEST(Assembler, OperandsOfALabelAtAPage) {
    Assembler a(0x3FFD, false);
    a.op_u8("lda", M::Zp, 0);  // two bytes, one more to reach $4000
    a.op("nop", M::Imp, Operand::none());
    a.label("page");
    a.op("lda", M::Imm, Operand::hi("page"));
    a.op("lda", M::Imm, Operand::lo("page"));
    a.op("lda", M::Abs, Operand::off("page", -1));
    a.byte_table({Operand::hi("page"), Operand::off("page", 5), Operand::num(0x1FF)});
    EXPECT_EQ(*a.eval(Operand::off("page", -1)), 0x3FFF);
    EXPECT_EQ(resolved(a), (std::vector<uint8_t>{0xA5, 0x00, 0xEA, 0xA9, 0x40, 0xA9, 0x00, 0xAD,
                                                 0xFF, 0x3F, 0x40, 0x05, 0xFF}));
}

TEST(Assembler, LabelsAreResolvedFromTheLastDefinition) {
    Assembler a(0x1000, false);
    a.op_label("jmp", M::Abs, "x");
    a.equ("x", 0x2000);
    a.op_label("jmp", M::Abs, "x");
    a.equ("x", 0x3000);
    EXPECT_EQ(resolved(a), (std::vector<uint8_t>{0x4C, 0x00, 0x30, 0x4C, 0x00, 0x30}));
    EXPECT_EQ(a.items().size(), 4u);
}

TEST(Assembler, LabelAddressesWrapAt64K) {
    Assembler a(0xFFFF, false);
    a.op("nop", M::Imp, Operand::none());
    a.label("wrapped");
    EXPECT_EQ(*a.eval(Operand::label("wrapped")), 0);
}

TEST(Assembler, UndefinedLabelFailsEvenInTheLastInstruction) {
    Assembler a(0x1000, false);
    a.op("nop", M::Imp, Operand::none());
    a.op_label("jmp", M::Abs, "nowhere");
    auto bytes = a.resolve();
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "no label nowhere");

    Assembler t(0x1000, false);
    t.byte_table({Operand::lo("gone")});
    EXPECT_EQ(t.resolve().error(), "no label gone");
}

TEST(Assembler, DocumentedOnlyNamesTheFirstUndocumentedOpcode) {
    Assembler a(0x2000, true);
    a.op("nop", M::Imp, Operand::none());
    a.op_u8("lax", M::Zp, 2);
    a.op_u8("sax", M::Zp, 2);
    EXPECT_EQ(a.code().size(), 5u);  // still emitted
    auto bytes = a.resolve();
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(),
              "undocumented opcode lax at $2001 in code that must run on a 65816 (documented "
              "opcodes only)");

    Assembler ok(0x2000, false);
    ok.op_u8("lax", M::Zp, 2);
    EXPECT_TRUE(ok.resolve().has_value());
}

TEST(Assembler, ResolvingLeavesTheAssemblerAsItWas) {
    Assembler a(0x1000, false);
    a.label("top");
    a.op_label("jmp", M::Abs, "top");
    const auto code = a.code();
    const auto first = resolved(a);
    EXPECT_EQ(resolved(a), first);
    EXPECT_EQ(a.code(), code);
    EXPECT_EQ(code, (std::vector<uint8_t>{0x4C, 0x00, 0x00}));
    EXPECT_EQ(first, (std::vector<uint8_t>{0x4C, 0x00, 0x10}));
}

TEST(Assembler, AlignPadsToTheNextMultiple) {
    Assembler a(0x10FE, false);
    a.align(256);
    a.op("nop", M::Imp, Operand::none());
    a.align(256);
    EXPECT_EQ(a.code().size(), 2u + 1 + 255);  // up to $1100, the nop, up to $1200
    const auto& first = std::get<Align>(a.items()[0]);
    EXPECT_EQ(first.pad, 2u);
    const auto& second = std::get<Align>(a.items()[2]);
    EXPECT_EQ(second.at, 3u);
    EXPECT_EQ(second.pad, 255u);

    Assembler b(0x1100, false);
    b.align(256);
    EXPECT_EQ(std::get<Align>(b.items()[0]).pad, 0u);
    EXPECT_TRUE(b.code().empty());
}

TEST(Assembler, SegmentsSplitTheCodeAtTheirAddresses) {
    Assembler plain(0x080D, false);
    plain.op("nop", M::Imp, Operand::none());
    EXPECT_EQ(plain.segments(), (std::vector<SegmentSpan>{{0, 1, 0x080D, ""}}));

    Assembler a(0x1000, false);
    a.op("nop", M::Imp, Operand::none());
    a.segment("high", 0x1010);
    const std::vector<uint8_t> fill(15, 0);
    a.bytes(fill);
    a.label("high");
    a.op("rts", M::Imp, Operand::none());
    EXPECT_EQ(a.segments(),
              (std::vector<SegmentSpan>{{0, 1, 0x1000, ""}, {0x10, 0x11, 0x1010, "high"}}));
    EXPECT_EQ(*a.eval(Operand::label("high")), 0x1010);
}

TEST(Assembler, RecordsEveryCallInOrder) {
    Assembler a(0x1000, false);
    a.comment("hello");
    a.label("l");
    a.equ("e", 5);
    a.bytes_rows(std::vector<uint8_t>{1, 2, 3}, 0);
    a.check_delay_loop_page("l");
    a.check_table_page("l", "why");
    ASSERT_EQ(a.items().size(), 6u);
    EXPECT_EQ(std::get<Comment>(a.items()[0]).text, "hello");
    EXPECT_EQ(std::get<Bytes>(a.items()[3]).per_line, 1u);
    const auto& check = std::get<BranchPageCheck>(a.items()[4]);
    EXPECT_EQ(check.reason, "a delay loop: a branch across a page takes a cycle more");
    EXPECT_FALSE(check.last_byte);
    EXPECT_EQ(a.next_label_number(), 1u);
    EXPECT_EQ(a.next_label_number(), 2u);
}

TEST(Operand, DebugForms) {
    EXPECT_EQ(operand_debug(Operand::none()), "None");
    EXPECT_EQ(operand_debug(Operand::num(-3)), "Num(-3)");
    EXPECT_EQ(operand_debug(Operand::label("a")), "Label(\"a\")");
    EXPECT_EQ(operand_debug(Operand::lo("a")), "Lo(\"a\")");
    EXPECT_EQ(operand_debug(Operand::hi("a")), "Hi(\"a\")");
    EXPECT_EQ(operand_debug(Operand::off("colors", 250)), "Off(\"colors\", 250)");
}

}  // namespace
}  // namespace zentaril
