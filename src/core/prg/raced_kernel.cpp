#include "core/prg/raced_kernel.h"

#include <fmt/format.h>

#include "core/prg/cycle_delay.h"

namespace zentaril {

using M = AddrMode;

namespace {

constexpr uint16_t raster = 0xD012;

// A bne to the very next instruction: after a failed beq it is always
// taken, 3 cycles.
void bne_next(Assembler& a) { a.op("bne", M::Rel, Operand::num(int64_t(a.here()) + 2)); }

// Waits in a two-instruction loop until the raster line changes; the loop
// ends within one of its passes after the change.
void poll_line_change(Assembler& a, const std::string& s) {
    a.op_u16("lda", M::Abs, raster);
    a.label_string(s + ".w0");
    a.op_u16("cmp", M::Abs, raster);
    a.op_label_string("beq", M::Rel, s + ".w0");
}

// At 64 MHz the poll leaves the CPU anywhere in a window of a few cycles.
// Four tests a line apart each shift it by 8, 4, 2 or 1 cycles according to
// whether the raster line has already reached t0 + i: the not-taken path of
// test i is 2d cycles longer than the taken one (one cycle for test 3), and
// by the documented cycle counts the taken path of tests 0-2 lasts exactly a
// line less d cycles, so the delay after each test is L - d - 9.
//
// The cycle model counts a read of a VIC register at 64 MHz a cycle longer
// than documented. By its count each test's taken path is a cycle longer,
// each test moves the CPU a cycle later on its line, and the tests no
// longer meet the line's change where they split the window: the model
// predicts up to three cycles of jitter from frame to frame, which a delay
// one cycle shorter (L - d - 10) would take away. The delays stand as the
// documented counts give them: they are the ones the viewer was tested with
// on the C64 Ultimate it is made for, and where the model's one extra cycle
// a VIC read and the device part, the device decides. The model's raster
// report doesn't rest on this: it estimates the turbo viewers' time from
// their lines.
void sync_64(Assembler& a, const std::string& s, int64_t line, int64_t t0) {
    poll_line_change(a, s);
    emit_delay_xy(a, line - 14);
    constexpr int64_t shortfall[] = {4, 2, 1};
    for (int i = 0; i < 4; ++i) {
        const std::string taken = fmt::format("{}.t{}", s, i);
        a.op_u16("lda", M::Abs, raster);
        a.imm("cmp", uint32_t(t0 + i));
        a.op_label_string("beq", M::Rel, taken);
        switch (i) {
            case 0: bne_next(a); emit_nops(a, 3); break;
            case 1: bne_next(a); emit_nops(a, 1); break;
            case 2: bne_next(a); break;
            default: emit_nops(a, 1); break;
        }
        a.label_string(taken);
        if (i < 3) emit_delay_xy(a, line - shortfall[i] - 9);
    }
    emit_delay_xy(a, line - 4);
    // The display blanked for good: all border, no badlines.
    a.imm("lda", 0x0B);
    a.op_u16("sta", M::Abs, 0xD011);
    emit_delay_xy(a, line - 9);
}

// At 48 MHz the CIA read waits for the next phi2 cycle, which puts the CPU
// at a fixed point of the beam's cycle.
void sync_48(Assembler& a, const std::string& s, int64_t line) {
    poll_line_change(a, s);
    emit_delay_tail(a, 20);
    a.op_u16("lda", M::Abs, 0xDC00);
    emit_delay_xy(a, 2 * line - 60);
}

}  // namespace

Result<void> emit_raced_kernel(Assembler& a, const RacedTiming& t, const RacedStandard& standard,
                               int64_t lines, int64_t t0, int64_t m) {
    const std::string& s = standard.label;
    const bool fast = t.per_phi2 == raced_64mhz.per_phi2;
    a.align(256);
    const uint16_t page = uint16_t(a.here() >> 8);
    a.label_string(s);
    if (fast) {
        a.comment(fmt::format(
            "cycle-exact from here to the end of the page: the sync (four $D012 tests a line of "
            "{} cycles apart), then the line loop, each pass exactly a raster line",
            standard.line));
        sync_64(a, s, standard.line, t0);
    } else {
        a.comment(fmt::format(
            "cycle-exact from here to the end of the page: the sync (a $D012 poll, then a CIA read "
            "that puts the CPU on phi2), then the line loop, each pass exactly a raster line ({} "
            "cycles)",
            standard.line));
        sync_48(a, s, standard.line);
    }
    a.imm("lda", 0x00);
    a.op_u8("sta", M::Zp, 0x02);

    a.comment(
        "a picture line: its routine (from mx_kl / mx_kh by the line) jsr'd at the same cycle "
        "every line");
    a.label_string(s + ".l");
    emit_delay_x(a, standard.delay - m);
    a.op_u8("ldx", M::Zp, 0x02);
    a.op_label("ldy", M::Absx, "mx_row");
    a.op_label("lda", M::Absx, "mx_kl");
    a.op("sta", M::Abs, Operand::off(s + ".js", 1));
    a.op_label("lda", M::Absx, "mx_kh");
    a.op("sta", M::Abs, Operand::off(s + ".js", 2));
    // The two stores above give this jsr the line's routine on every pass;
    // $FFFF is only what it is assembled with.
    a.label_string(s + ".js");
    a.op_u16("jsr", M::Abs, 0xFFFF);
    emit_delay_x(a, standard.slack);
    a.op_u8("inc", M::Zp, 0x02);
    a.op_u8("lda", M::Zp, 0x02);
    a.imm("cmp", uint32_t(lines));
    a.op_label_string("bne", M::Rel, s + ".l");
    a.op_label("jmp", M::Abs, "mx_end");
    a.check_branch_page(s, true, "the sync and the line loop: a branch across a page takes a "
                                 "cycle more");
    if (uint16_t(uint16_t(a.here() - 1) >> 8) != page)
        return std::unexpected(fmt::format("{}: the sync and line loop must sit in one page", s));
    return {};
}

}  // namespace zentaril
