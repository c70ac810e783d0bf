#include "core/prg/turbo_speed.h"

#include <fmt/format.h>

#include "core/prg/cycle_delay.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

void emit_speed_test(Assembler& a) {
    a.comment(fmt::format("the speed test: CIA 2's timer A counts phi2 cycles over {} CPU cycles "
                          "(cycle-exact, on one page)",
                          speed_test_cycles));
    a.label("mx.speed");
    a.imm("lda", 0xFF);
    a.op_u16("sta", M::Abs, 0xDD04);
    a.op_u16("sta", M::Abs, 0xDD05);
    // Force load and start, counting phi2 cycles, continuous.
    a.imm("lda", 0x11);
    a.op_u16("sta", M::Abs, 0xDD0E);
    a.op_u16("lda", M::Abs, 0xDD04);
    a.op_u8("sta", M::Zp, 0x05);
    emit_delay_xy(a, speed_test_cycles);
    a.op_u8("lda", M::Zp, 0x05);
    a.op("sec", M::Imp, Operand::none());
    a.op_u16("sbc", M::Abs, 0xDD04);
    a.op_u16("ldx", M::Abs, 0xDD05);
    a.op_u8("stx", M::Zp, 0x06);
    a.imm("ldx", 0x00);
    a.op_u16("stx", M::Abs, 0xDD0E);
    a.op("rts", M::Imp, Operand::none());
}

void emit_speed_check(Assembler& a, uint8_t lowest, uint8_t highest) {
    a.op_u16("sta", M::Abs, 0x0345);
    a.op_u8("ldx", M::Zp, 0x06);
    a.imm("cpx", 0xFF);
    a.op_label("bne", M::Rel, "mx.fail");
    a.imm("cmp", lowest);
    a.op_label("bcc", M::Rel, "mx.fail");
    a.imm("cmp", uint32_t(highest) + 1);
    a.op_label("bcs", M::Rel, "mx.fail");
}

namespace {

// Keeps $D031 at $0344, measures and checks the count, and returns with
// the status 0 when it passes.
void emit_measure_and_check(Assembler& a, uint8_t lowest, uint8_t highest) {
    a.op_u16("lda", M::Abs, 0xD031);
    a.op_u16("sta", M::Abs, 0x0344);
    a.op_label("jsr", M::Abs, "mx.speed");
    emit_speed_check(a, lowest, highest);
    a.imm("lda", 0x00);
    a.op_u16("sta", M::Abs, 0x0346);
    a.op("rts", M::Imp, Operand::none());
}

}  // namespace

void emit_check_routine(Assembler& a, int per_phi2) {
    if (per_phi2 == 63) {
        a.comment(
            "the speed check: $D031 and the test's count kept at $0344, $0345; on to the picture "
            "only at 63 CPU cycles a phi2");
        a.label("mx_check");
        emit_measure_and_check(a, 99, 101);
        return;
    }
    a.comment(
        "the speed: $8F, then $8E where $8F counts 63 cycles a phi2 (64 MHz); checked at 47 "
        "cycles a phi2 before the picture");
    a.label("mx_check");
    a.imm("lda", 0x8F);
    a.op_u16("sta", M::Abs, 0xD031);
    a.op_label("jsr", M::Abs, "mx.speed");
    // A first count below 117 means $8F runs faster than 48 MHz: a machine
    // that reaches 64 MHz, whose 48 MHz setting is $8E.
    a.imm("cmp", 117);
    a.op_label("bcs", M::Rel, "mx_sp48");
    a.imm("lda", 0x8E);
    a.op_u16("sta", M::Abs, 0xD031);
    a.label("mx_sp48");
    emit_measure_and_check(a, 133, 135);
}

void emit_speed_fail(Assembler& a, const std::vector<std::string>& registers_lines,
                     const std::vector<std::string>& speed_lines) {
    a.comment("not the speed it races at: a message on the text screen instead, and stop");
    a.label("mx.fail");
    // $D031 reads $FF where the turbo registers are not there.
    a.op_u16("lda", M::Abs, 0xD031);
    a.imm("cmp", 0xFF);
    a.op_label("beq", M::Rel, "mx.fr");
    a.op_label("jmp", M::Abs, "mx.fs");
    a.label("mx.fr");
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0x0346);
    notice_routine(a, "mx.mr", registers_lines);
    a.label("mx.fs");
    a.imm("lda", 0x02);
    a.op_u16("sta", M::Abs, 0x0346);
    notice_routine(a, "mx.ms", speed_lines);
}

const SpeedMessages& speed_messages(int per_phi2) {
    static const SpeedMessages mhz64{
        {"THIS PICTURE IS RACED AT 64 MHZ.", "", "SET TURBO CONTROL TO", "C64U TURBO REGISTERS",
         "(U64 SPECIFIC SETTINGS IN THE MENU)", "AND RUN IT AGAIN.", "",
         "IT NEEDS A C64 ULTIMATE OR AN", "ULTIMATE 64 ELITE-II."},
        {"NO 64 MHZ ON THIS MACHINE.", "", "THIS PICTURE IS RACED AT 64 MHZ: IT",
         "NEEDS A C64 ULTIMATE OR AN ULTIMATE 64", "ELITE-II WITH TURBO CONTROL SET TO",
         "C64U TURBO REGISTERS. (A PLAIN", "ULTIMATE 64 TOPS OUT AT 48 MHZ.)"}};
    static const SpeedMessages mhz48{
        {"THIS PICTURE IS RACED AT 48 MHZ.", "", "SET TURBO CONTROL TO", "C64U TURBO REGISTERS",
         "(U64 SPECIFIC SETTINGS IN THE MENU)", "AND RUN IT AGAIN.", "",
         "IT IS MADE FOR THE C64 ULTIMATE AND", "THE ULTIMATE 64 ELITE-II."},
        {"48 MHZ ON THIS MACHINE ISN'T 47 CYCLES", "A PHI2: NOT SUPPORTED YET.", "",
         "THE 48 MHZ VIEWER IS MADE FOR THE C64", "ULTIMATE AND THE ULTIMATE 64 ELITE-II",
         "WITH TURBO CONTROL SET TO", "C64U TURBO REGISTERS."}};
    return per_phi2 == 63 ? mhz64 : mhz48;
}

}  // namespace zentaril
