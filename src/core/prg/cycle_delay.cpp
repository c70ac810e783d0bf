#include "core/prg/cycle_delay.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zentaril {

using M = AddrMode;

namespace {

// Division rounding toward minus infinity, for the loop counts of short
// delays, where n - 20 is negative and the count must come out below 0.
int64_t floor_div(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}

std::string loop_label(Assembler& a, std::string_view prefix) {
    return fmt::format("{}.{}", prefix, a.next_label_number());
}

// ldx #count; label: dex; bne label. With count c it takes 5c + 1 cycles:
// ldx 2, c passes of dex and a taken bne, the last bne one cycle shorter.
void emit_x_loop(Assembler& a, std::string_view prefix, uint8_t count) {
    a.imm("ldx", count);
    const std::string label = loop_label(a, prefix);
    a.label_string(label);
    a.op("dex", M::Imp, Operand::none());
    a.op_label_string("bne", M::Rel, label);
    a.check_delay_loop_page(label);
}

void check_delay(int64_t n) {
    if (n < 12) throw std::logic_error(fmt::format("a delay of {} cycles", n));
}

}  // namespace

void emit_nops(Assembler& a, int64_t count) {
    for (int64_t i = 0; i < count; ++i) a.op("nop", M::Imp, Operand::none());
}

void emit_delay_tail(Assembler& a, int64_t n) {
    const int64_t x = n >= 1 ? (n - 1) / 5 : 0;
    if (x < 2 || x > 256) throw std::logic_error(fmt::format("a delay tail of {} cycles", n));
    emit_x_loop(a, "dl", uint8_t(x - 1));
    int64_t rest = n - (5 * x - 4);  // 5 to 9
    if (rest % 2 != 0) {
        // A branch that is always taken to the very next instruction: clc
        // and bcc make an odd 5 cycles without touching A.
        a.op("clc", M::Imp, Operand::none());
        a.op("bcc", M::Rel, Operand::num(int64_t(a.here()) + 2));
        rest -= 5;
    }
    emit_nops(a, rest / 2);
}

void emit_delay_xy(Assembler& a, int64_t n) {
    check_delay(n);
    const int64_t c = floor_div(n - 20, 1006);
    if (c <= 0) {
        emit_delay_tail(a, n);
        return;
    }
    if (c > 255) throw std::logic_error(fmt::format("a delay of {} cycles", n));
    // c passes of 1,006 cycles (ldx 2, the inner loop 999, dey 2, bne 3),
    // one cycle less for the last bne, and ldy 2.
    a.imm("ldy", uint32_t(c));
    const std::string outer = loop_label(a, "dy");
    a.label_string(outer);
    emit_x_loop(a, "dx", 200);
    a.op("dey", M::Imp, Operand::none());
    a.op_label_string("bne", M::Rel, outer);
    a.check_delay_loop_page(outer);
    emit_delay_tail(a, n - 1 - 1006 * c);
}

void emit_delay_x(Assembler& a, int64_t n) {
    check_delay(n);
    const int64_t c = floor_div(n - 20, 1001);
    for (int64_t i = 0; i < c; ++i) emit_x_loop(a, "df", 200);
    emit_delay_tail(a, n - 1001 * std::max<int64_t>(c, 0));
}

}  // namespace zentaril
