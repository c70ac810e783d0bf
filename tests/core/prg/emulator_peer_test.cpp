// The model against sim65 (cc65's 6502 simulator): random programs of the
// documented opcodes, and hand-made branch and page-cross cases, must end
// with the same cycle total, registers and flags on both. The model runs at
// 1 MHz with the display blanked, so the VIC takes no cycles; sim65 sees the
// same bytes, for which $D011 is plain memory.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "core/prg/emulator.h"
#include "sim65_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;
using M = AddrMode;

constexpr uint16_t origin = sim65_origin;

// A program for both machines, built byte by byte with its address known.
struct Code {
    std::vector<uint8_t> bytes;
    [[nodiscard]] uint16_t here() const { return uint16_t(origin + bytes.size()); }
    void emit(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    void op(std::string_view mnemonic, M mode, uint16_t operand = 0) {
        const auto opcode = opcode_of(mnemonic, mode);
        if (opcode == 0) ADD_FAILURE() << mnemonic << " has no mode " << addr_mode_name(mode);
        bytes.push_back(opcode);
        if (operand_size(mode) >= 1) bytes.push_back(uint8_t(operand));
        if (operand_size(mode) == 2) bytes.push_back(uint8_t(operand >> 8));
    }
    static uint8_t opcode_of(std::string_view mnemonic, M mode) {
        for (const OpcodeRow& row : opcode_table())
            if (row.mnemonic == mnemonic) return row.opcodes[size_t(mode)];
        return 0;
    }
};

// The model, from `origin` until pc reaches the final jmp to the exit hook.
Outcome run_model(const Code& code, uint16_t end) {
    Emulator e(false);
    // sim65 starts with every byte of memory $FF.
    std::fill(e.ram().begin(), e.ram().end(), 0xFF);
    std::copy(code.bytes.begin(), code.bytes.end(), e.ram().begin() + origin);
    e.registers().pc = origin;
    while (e.registers().pc != end) {
        const auto stepped = e.step();
        EXPECT_TRUE(stepped) << stepped.error();
        if (!stepped || e.cpu_cycles() > 1'000'000) break;
    }
    const CpuRegisters& r = e.registers();
    return {e.cpu_cycles(), r.a, r.x, r.y, uint8_t(r.p | 0x30), r.s};
}

Outcome run_peer(const TempDir& dir, const Code& code) { return run_sim65_timed(dir, code.bytes); }

// sim65 2.19 runs rol abs,x ($3E) as a shorter instruction and loses its
// way; the model's rol abs,x is checked by the cycle-class tests instead.
bool broken_in_sim65(uint8_t opcode) { return opcode == 0x3E; }

// The start both machines share: the display blanked, the stack at $FF,
// flags cleared, and the pointers in $80-$FF all aimed at the data area.
Code prologue(std::mt19937& rng) {
    Code c;
    c.op("lda", M::Imm, 0x0B);
    c.op("sta", M::Abs, 0xD011);
    c.op("ldx", M::Imm, 0xFF);
    c.op("txs", M::Imp);
    c.op("lda", M::Imm, 0x00);
    c.op("pha", M::Imp);
    c.op("plp", M::Imp);
    for (unsigned zp = 0x80; zp <= 0xFF; ++zp) {
        c.op("lda", M::Imm, uint16_t(0x20 + rng() % 15));
        c.op("sta", M::Zp, uint16_t(zp));
    }
    return c;
}

// A random program of documented instructions. Every write lands in zero
// page $10-$7F or in $2000-$2FFF, every read outside the I/O area, and
// indirect modes use the pointers of the prologue, so the programs can do
// no harm and run the same wherever memory is plain.
Code random_program(uint32_t seed) {
    std::mt19937 rng(seed);
    Code c = prologue(rng);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const std::vector<std::string_view> reads = {"lda", "ldx", "ldy", "and", "ora", "eor", "adc",
                                                 "sbc", "cmp", "cpx", "cpy", "bit"};
    const std::vector<std::string_view> writes = {"sta", "stx", "sty"};
    // The first four also have an accumulator form.
    const std::vector<std::string_view> rmw = {"asl", "lsr", "rol", "ror", "inc", "dec"};
    const std::vector<std::string_view> implied = {"clc", "sec", "cli", "sei", "clv", "cld",
                                                   "tax", "tay", "txa", "tya", "tsx", "inx",
                                                   "iny", "dex", "dey", "nop", "pha", "php"};
    const std::vector<std::string_view> branches = {"bpl", "bmi", "bvc", "bvs",
                                                    "bcc", "bcs", "bne", "beq"};
    // A memory operand for `mnemonic` in a mode it has; a write's index
    // register is loaded first so that the target is safe.
    auto memory_op = [&](std::string_view mnemonic, bool writing) {
        std::vector<M> modes;
        for (M m : {M::Imm, M::Zp, M::Zpx, M::Zpy, M::Abs, M::Absx, M::Absy, M::Indx, M::Indy})
            if (Code::opcode_of(mnemonic, m) != 0) modes.push_back(m);
        const M mode = modes[pick(uint32_t(modes.size()))];
        const uint16_t data = uint16_t(0x2000 + pick(0xF00));
        switch (mode) {
            case M::Imm: c.op(mnemonic, mode, uint16_t(pick(256))); break;
            case M::Zp: c.op(mnemonic, mode, uint16_t(writing ? 0x10 + pick(0x70) : pick(256))); break;
            case M::Zpx:
            case M::Zpy: {
                const uint8_t base = uint8_t(pick(256));
                if (writing) {
                    // The index register of the mode may be the stored one.
                    const uint8_t target = uint8_t(0x10 + pick(0x70));
                    const bool x = mode == M::Zpx;
                    if ((x && mnemonic == "stx") || (!x && mnemonic == "sty")) break;
                    c.op(x ? "ldx" : "ldy", M::Imm, uint8_t(target - base));
                }
                c.op(mnemonic, mode, base);
                break;
            }
            case M::Abs:
            case M::Absx:
            case M::Absy:
                if (broken_in_sim65(Code::opcode_of(mnemonic, mode))) break;
                c.op(mnemonic, mode, data);
                break;
            case M::Indx: {
                const uint8_t base = uint8_t(pick(256));
                const uint8_t target = uint8_t(0x80 + pick(0x7F));
                if (mnemonic == "ldx" || mnemonic == "cpx") break;
                c.op("ldx", M::Imm, uint8_t(target - base));
                c.op(mnemonic, mode, base);
                break;
            }
            case M::Indy: c.op(mnemonic, mode, uint16_t(0x80 + pick(0x7F))); break;
            default: break;
        }
    };
    const int count = 150 + int(pick(150));
    for (int i = 0; i < count; ++i) {
        switch (pick(10)) {
            case 0:
            case 1:
            case 2: memory_op(reads[pick(uint32_t(reads.size()))], false); break;
            case 3: memory_op(writes[pick(uint32_t(writes.size()))], true); break;
            case 4:
                if (pick(3) == 0)
                    c.op(rmw[pick(4)], M::Acc);  // the shifts and rotates
                else
                    memory_op(rmw[pick(uint32_t(rmw.size()))], true);
                break;
            case 5: c.op(implied[pick(uint32_t(implied.size()))], M::Imp); break;
            case 6:
                // pla or plp; plp may pull a set D flag, which the model
                // ignores and sim65 does not, so clear it again.
                if (pick(2)) {
                    c.op("pla", M::Imp);
                } else {
                    c.op("plp", M::Imp);
                    c.op("cld", M::Imp);
                }
                break;
            case 7: {
                // A branch over a two-byte instruction, sometimes placed so
                // that the target lies on the next page.
                if (pick(4) == 0)
                    while ((c.here() & 0xFF) != 0xFD) c.op("nop", M::Imp);
                c.op(branches[pick(8)], M::Rel, 2);
                c.op("lda", M::Imm, uint16_t(pick(256)));
                break;
            }
            case 8: {
                // jsr to a two-instruction subroutine behind a jmp over it.
                const uint16_t sub = uint16_t(c.here() + 6);
                c.op("jsr", M::Abs, sub);
                c.op("jmp", M::Abs, uint16_t(sub + 2));
                c.op("inx", M::Imp);
                c.op("rts", M::Imp);
                break;
            }
            case 9: {
                // jmp through a pointer behind it, or rti to the next code.
                if (pick(2)) {
                    if ((c.here() & 0xFF) == 0xFC) c.op("nop", M::Imp);
                    const uint16_t pointer = uint16_t(c.here() + 3);
                    c.op("jmp", M::Ind, pointer);
                    c.emit({uint8_t(pointer + 2), uint8_t((pointer + 2) >> 8)});
                } else {
                    const uint16_t next = uint16_t(c.here() + 8);
                    c.op("lda", M::Imm, uint16_t(next >> 8));
                    c.op("pha", M::Imp);
                    c.op("lda", M::Imm, uint8_t(next));
                    c.op("pha", M::Imp);
                    c.op("php", M::Imp);
                    c.op("rti", M::Imp);
                }
                break;
            }
        }
    }
    return c;
}

class Sim65Peer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_program("sim65")) GTEST_SKIP() << "sim65 (cc65) is not installed";
    }
    void expect_same(const Code& code, const std::string& name) {
        const Outcome model = run_model(code, code.here());
        const Outcome peer = run_peer(dir, code);
        EXPECT_EQ(model, peer) << name << "\nmodel " << describe(model) << "\nsim65 "
                               << describe(peer);
    }
    TempDir dir;
};

TEST_F(Sim65Peer, RandomDocumentedPrograms) {
    for (uint32_t seed = 1; seed <= 24; ++seed)
        expect_same(random_program(seed), fmt::format("seed {}", seed));
}

// Each documented instruction once in each of its modes, with the index
// registers small and then $FF so that the indexed modes cross a page.
TEST_F(Sim65Peer, EveryDocumentedOpcode) {
    std::mt19937 rng(3);
    const Code start = prologue(rng);
    for (const OpcodeRow& row : opcode_table()) {
        if (is_undocumented(row.mnemonic)) continue;
        const std::string_view m = row.mnemonic;
        // Control flow has cases of its own; sed would need decimal mode.
        if (m == "jmp" || m == "jsr" || m == "rts" || m == "rti" || m == "sed" || m == "plp" ||
            m == "txs")
            continue;
        for (size_t mode = 0; mode < addr_mode_count; ++mode) {
            if (row.opcodes[mode] == 0 || broken_in_sim65(row.opcodes[mode])) continue;
            for (const uint8_t index : {uint8_t(0x10), uint8_t(0xFF)}) {
                Code c = start;
                c.op("ldx", M::Imm, index);
                c.op("ldy", M::Imm, index);
                const M md = M(mode);
                const uint16_t operand = md == M::Rel ? 0x02
                                         : md == M::Indx ? uint16_t(0x80 - index)
                                         : operand_size(md) == 1 ? 0x80
                                                                 : 0x20F8;
                c.op(m, md, operand);
                if (md == M::Rel) c.op("lda", M::Imm, 0x55);
                expect_same(c, fmt::format("{} {} index ${:02X}", m, addr_mode_name(md), index));
            }
        }
    }
}

TEST_F(Sim65Peer, BranchesAndPageCrosses) {
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        uint16_t at;  // where the case's own code starts
        std::vector<uint8_t> code;
    };
    const Case cases[] = {
        // Taken forward within the page, and into the next page.
        {"beq taken, same page", 0x0480, {0xA9, 0x00, 0xF0, 0x02, 0xA9, 0x05}},
        {"beq taken, next page", 0x04F9, {0xA9, 0x00, 0xF0, 0x02, 0xA9, 0x05}},
        {"bne not taken", 0x04F9, {0xA9, 0x00, 0xD0, 0x02, 0xA9, 0x05}},
        // A loop running backward across a page start: ldx #5; dex; bne back.
        {"backward loop across a page", 0x04FE, {0xA2, 0x05, 0xCA, 0xD0, 0xFD}},
        // lda abs,x / abs,y / (zp),y with and without a page cross.
        {"absx cross", 0x0480, {0xA2, 0x20, 0xBD, 0xF0, 0x20, 0xBD, 0x00, 0x20}},
        {"absy cross", 0x0480, {0xA0, 0xFF, 0xB9, 0x01, 0x20, 0x99, 0x01, 0x20}},
        {"indy cross", 0x0480, {0xA9, 0xF0, 0x85, 0x10, 0xA9, 0x20, 0x85, 0x11, 0xA0, 0x20,
                                0xB1, 0x10, 0x91, 0x10, 0xA0, 0x01, 0xB1, 0x10}},
        {"rmw absx cross", 0x0480, {0xA2, 0xFF, 0xFE, 0x01, 0x20, 0x1E, 0x01, 0x20}},
    };
    for (const Case& k : cases) {
        Code c = prologue(rng);
        while (c.here() < k.at) c.op("nop", M::Imp);
        ASSERT_EQ(c.here(), k.at) << k.name;
        c.bytes.insert(c.bytes.end(), k.code.begin(), k.code.end());
        expect_same(c, k.name);
    }
}

}  // namespace
}  // namespace zentaril
