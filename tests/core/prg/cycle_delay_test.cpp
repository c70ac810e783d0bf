#include "core/prg/cycle_delay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim65_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;
using M = AddrMode;

// The emitted code as one text: "ldx #1 dl.1: dex bne dl.1 clc bcc nop".
std::string listing(const Assembler& a) {
    std::string out;
    for (const AsmItem& item : a.items()) {
        std::string word;
        if (const auto* l = std::get_if<LabelDef>(&item)) word = l->name + ":";
        if (const auto* i = std::get_if<Instr>(&item)) {
            word = std::string(i->mnemonic);
            if (i->mode == M::Imm) word += fmt::format(" #{}", i->operand.number);
            if (i->operand.kind == Operand::Kind::Label) word += " " + i->operand.name;
        }
        if (word.empty()) continue;
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

using Emitter = std::function<void(Assembler&, int64_t)>;

std::string emitted(const Emitter& emit, int64_t n) {
    Assembler a(0x0200, true);
    emit(a, n);
    return listing(a);
}

TEST(CycleDelay, BuildsTheLoopsAndRemaindersItsCountsGive) {
    struct Case {
        const char* name;
        Emitter emit;
        int64_t n;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"tail", emit_delay_tail, 11, "ldx #1 dl.1: dex bne dl.1 clc bcc"},
        {"tail", emit_delay_tail, 12, "ldx #1 dl.1: dex bne dl.1 nop nop nop"},
        {"tail", emit_delay_tail, 20, "ldx #2 dl.1: dex bne dl.1 clc bcc nop nop"},
        {"tail", emit_delay_tail, 1285, "ldx #255 dl.1: dex bne dl.1 clc bcc nop nop"},
        {"xy", emit_delay_xy, 6300,
         "ldy #6 dy.1: ldx #200 dx.2: dex bne dx.2 dey bne dy.1 ldx #51 dl.3: dex bne dl.3 clc "
         "bcc nop"},
        {"xy", emit_delay_xy, 1025, "ldx #203 dl.1: dex bne dl.1 clc bcc nop nop"},
        {"xy", emit_delay_xy, 1026,
         "ldy #1 dy.1: ldx #200 dx.2: dex bne dx.2 dey bne dy.1 ldx #2 dl.3: dex bne dl.3 nop "
         "nop nop nop"},
        {"x", emit_delay_x, 2500,
         "ldx #200 df.1: dex bne df.1 ldx #200 df.2: dex bne df.2 ldx #98 dl.3: dex bne dl.3 clc "
         "bcc nop"},
    };
    for (const Case& c : cases) EXPECT_EQ(emitted(c.emit, c.n), c.code) << c.name << " " << c.n;
}

TEST(CycleDelay, OddRemainderBranchesToTheNextInstruction) {
    Assembler a(0x0200, true);
    emit_delay_tail(a, 11);
    const Instr* bcc = nullptr;
    for (const AsmItem& item : a.items())
        if (const auto* i = std::get_if<Instr>(&item); i && i->mnemonic == "bcc") bcc = i;
    ASSERT_NE(bcc, nullptr);
    EXPECT_EQ(bcc->operand, Operand::num(0x0200 + int64_t(bcc->at) + 2));
    const auto code = a.resolve();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code->back(), 0x00);  // the branch offset: the next instruction
}

TEST(CycleDelay, LabelNumbersNeverRepeatWithinAProgram) {
    Assembler a(0x0200, true);
    emit_delay_tail(a, 30);
    emit_delay_xy(a, 3000);
    emit_delay_x(a, 1100);
    EXPECT_EQ(listing(a),
              "ldx #4 dl.1: dex bne dl.1 clc bcc nop nop "
              "ldy #2 dy.2: ldx #200 dx.3: dex bne dx.3 dey bne dy.2 ldx #196 dl.4: dex bne dl.4 "
              "nop nop nop "
              "ldx #200 df.5: dex bne df.5 ldx #18 dl.6: dex bne dl.6 nop nop nop nop");
}

TEST(CycleDelay, DelaysOutsideTheirRangeAreFaultsOfTheGenerator) {
    const auto message = [](const Emitter& emit, int64_t n) {
        Assembler a(0x0200, true);
        try {
            emit(a, n);
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string("no fault");
    };
    EXPECT_EQ(message(emit_delay_tail, 10), "a delay tail of 10 cycles");
    EXPECT_EQ(message(emit_delay_tail, 1286), "a delay tail of 1286 cycles");
    EXPECT_EQ(message(emit_delay_tail, -3), "a delay tail of -3 cycles");
    EXPECT_EQ(message(emit_delay_xy, 11), "a delay of 11 cycles");
    EXPECT_EQ(message(emit_delay_x, 11), "a delay of 11 cycles");
    EXPECT_EQ(message(emit_delay_xy, 12), "no fault");
    EXPECT_EQ(message(emit_delay_x, 12), "no fault");
}

// sim65 times each delay: the cycles it counts for lda, ldy and the delay
// must be the delay's own n plus the 4 of the two loads, with A left as it
// was (and Y too for emit_delay_x).
class CycleDelayPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_program("sim65")) GTEST_SKIP() << "sim65 (cc65) is not installed";
    }
    void expect_exact(const char* name, const Emitter& emit, int64_t n, bool keeps_y) {
        Assembler a(sim65_origin, true);
        a.imm("lda", 0x5A);
        a.imm("ldy", 0x33);
        emit(a, n);
        const auto code = a.resolve();
        ASSERT_TRUE(code) << code.error();
        const Outcome o = run_sim65_timed(dir, *code);
        EXPECT_EQ(o.cycles, uint64_t(n + 4)) << name << " " << n;
        EXPECT_EQ(o.a, 0x5A) << name << " " << n;
        if (keeps_y) {
            EXPECT_EQ(o.y, 0x33) << name << " " << n;
        }
    }
    TempDir dir;
};

TEST_F(CycleDelayPeer, TailsAreExactOverTheirWholeRange) {
    // Each remainder 5 to 9 occurs in every stretch of five counts.
    for (int64_t n = 11; n <= 30; ++n) expect_exact("tail", emit_delay_tail, n, true);
    for (int64_t n : {101, 262, 263, 640, 1019, 1020, 1281, 1282, 1283, 1284, 1285})
        expect_exact("tail", emit_delay_tail, n, true);
}

TEST_F(CycleDelayPeer, LongDelaysAreExactAtTheirLoopBoundaries) {
    for (int64_t n : {12, 13, 19, 20, 21, 1024, 1025, 1026, 1027, 2031, 2032, 2500, 2961, 3055,
                      3969, 4095, 6300, 12345})
        expect_exact("xy", emit_delay_xy, n, false);
    for (int64_t n : {12, 13, 20, 21, 1020, 1021, 1022, 2021, 2022, 2500, 2961, 3969, 9999})
        expect_exact("x", emit_delay_x, n, true);
}

}  // namespace
}  // namespace zentaril
