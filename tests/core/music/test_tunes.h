#pragma once
// Tunes the tests make for themselves with the project's assembler: a small
// player that counts its calls and writes the SID, at a chosen load address,
// by the raster or by CIA 1's timer, optionally with a long delay in its play.
#include <cstdint>
#include <string>
#include <vector>

#include "core/prg/assembler.h"

namespace zentaril::testing {

struct TestTune {
    uint16_t load = 0x1000;
    bool cia = false;
    // CIA 1's timer A latch the init sets (a CIA tune), 0 to leave it.
    uint16_t latch = 0;
    // Outer rounds of a delay of 1,286 cycles each in every play.
    uint8_t heavy = 0;
    // The header's clock bits: 1 PAL, 2 NTSC, 3 either.
    uint16_t clock = 1;
    uint16_t songs = 2;
    // Pads the data to this many bytes (0: the code alone).
    size_t size = 0;
};

// The player's code at `t.load`: jmp init, jmp play, then the routines; the
// call counter (two bytes, low first) is the label "count", the song the
// init was given "song".
inline Assembler test_tune_code(const TestTune& t) {
    using M = AddrMode;
    Assembler a(t.load, false);
    a.op_label("jmp", M::Abs, "init");
    a.op_label("jmp", M::Abs, "play");
    a.label("init");
    a.op("sta", M::Abs, Operand::label("song"));
    a.imm("lda", 0x00);
    a.op("sta", M::Abs, Operand::label("count"));
    a.op("sta", M::Abs, Operand::off("count", 1));
    a.imm("lda", 0x0F);
    a.op_u16("sta", M::Abs, 0xD418);
    // Full sustain: the gate held open keeps the voice sounding.
    a.imm("lda", 0xF0);
    a.op_u16("sta", M::Abs, 0xD406);
    if (t.latch != 0) {
        a.imm("lda", t.latch & 0xFF);
        a.op_u16("sta", M::Abs, 0xDC04);
        a.imm("lda", t.latch >> 8);
        a.op_u16("sta", M::Abs, 0xDC05);
    }
    a.op("rts", M::Imp, Operand::none());
    a.label("play");
    a.op("inc", M::Abs, Operand::label("count"));
    a.op_label("bne", M::Rel, "counted");
    a.op("inc", M::Abs, Operand::off("count", 1));
    a.label("counted");
    a.op("lda", M::Abs, Operand::label("count"));
    a.op_u16("sta", M::Abs, 0xD400);
    a.op("lda", M::Abs, Operand::off("count", 1));
    a.op_u16("sta", M::Abs, 0xD401);
    a.imm("lda", 0x21);
    a.op_u16("sta", M::Abs, 0xD404);
    if (t.heavy > 0) {
        a.imm("ldx", t.heavy);
        a.label("outer");
        a.imm("ldy", 0x00);
        a.label("inner");
        a.op("dey", M::Imp, Operand::none());
        a.op_label("bne", M::Rel, "inner");
        a.op("dex", M::Imp, Operand::none());
        a.op_label("bne", M::Rel, "outer");
    }
    a.op("rts", M::Imp, Operand::none());
    a.label("song");
    const uint8_t zeros[3] = {0, 0, 0};
    a.bytes(std::span<const uint8_t>(zeros, 1));
    a.label("count");
    a.bytes(std::span<const uint8_t>(zeros + 1, 2));
    if (t.size > a.code().size()) {
        const std::vector<uint8_t> pad(t.size - a.code().size(), 0xEA);
        a.bytes(pad);
    }
    return a;
}

// The address of a label of the player.
inline uint16_t test_tune_label(const TestTune& t, const char* name) {
    return uint16_t(*test_tune_code(t).eval(Operand::label(name)));
}

// The whole PSID file (version 2) of the player.
inline std::vector<uint8_t> test_tune_psid(const TestTune& t) {
    const Assembler a = test_tune_code(t);
    const std::vector<uint8_t> code = *a.resolve();
    std::vector<uint8_t> b(0x7C, 0);
    auto word = [&](size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    };
    b[0] = 'P', b[1] = 'S', b[2] = 'I', b[3] = 'D';
    word(4, 2);
    word(6, 0x7C);
    word(8, t.load);
    word(10, t.load);
    word(12, t.load + 3u);
    word(14, t.songs);
    word(16, 1);
    word(20, t.cia ? 0xFFFF : 0);
    word(18, t.cia ? 0xFFFF : 0);
    const std::string name = "Counting Player";
    for (size_t i = 0; i < name.size(); ++i) b[0x16 + i] = uint8_t(name[i]);
    word(0x76, uint32_t(t.clock) << 2);
    b.insert(b.end(), code.begin(), code.end());
    return b;
}

}  // namespace zentaril::testing
