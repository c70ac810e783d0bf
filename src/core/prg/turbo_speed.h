#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/prg/assembler.h"

namespace zentaril {

// The turbo measurement of the raced viewers. A viewer draws correctly only
// at exactly the CPU speed it was timed for, so before it draws it lets CIA
// 2's timer A count phi2 cycles over a fixed 6,300-cycle delay and accepts
// only the count 63 (64 MHz) or 47 (48 MHz) CPU cycles a phi2 give.
// Memory: zero page $05 and $06 (the timer's low byte at the start, its high
// byte at the end), $0344 ($D031 as read back), $0345 (the last count) and
// $0346 (0 passed, 1 no turbo registers, 2 the wrong speed).

// The CPU cycles the speed test spends between its two timer reads.
inline constexpr int64_t speed_test_cycles = 6300;

// The subroutine `mx.speed`: on return A holds the phi2 cycles counted
// (modulo 256) and $06 the timer's high byte, still $FF when fewer than 256
// passed. The caller places it on one page.
void emit_speed_test(Assembler& a);

// Jumps to `mx.fail` unless the count in A lies from `lowest` to `highest`
// with the timer's high byte in $06 still $FF; keeps the count at $0345.
void emit_speed_check(Assembler& a, uint8_t lowest, uint8_t highest);

// The clocks are named by their CPU cycles a phi2 cycle: 63 for 64 MHz, 47
// for 48 MHz (any other number counts as 48 MHz).

// The subroutine `mx_check` for the clock: at 48 MHz it first picks $8F or
// $8E for $D031. It returns with $0346 = 0 or ends at `mx.fail`.
void emit_check_routine(Assembler& a, int per_phi2);

// `mx.fail`: a message on the text screen, the registers one when $D031
// reads $FF, otherwise the speed one, and a stop.
void emit_speed_fail(Assembler& a, const std::vector<std::string>& registers_lines,
                     const std::vector<std::string>& speed_lines);

// The two messages of a clock, as the viewer shows them.
struct SpeedMessages {
    std::vector<std::string> registers;
    std::vector<std::string> speed;
};
[[nodiscard]] const SpeedMessages& speed_messages(int per_phi2);

}  // namespace zentaril
