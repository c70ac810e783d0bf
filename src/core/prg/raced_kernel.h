#pragma once
#include <cstdint>
#include <string>

#include "core/prg/assembler.h"
#include "core/prg/raced_timing.h"
#include "core/result.h"

namespace zentaril {

// One video standard's kernel of a raced viewer: its label, the CPU cycles
// of its raster line, the line loop's delay (D1 for NTSC, D2 for PAL) and
// the slack a pass leaves over.
struct RacedStandard {
    std::string label;
    int64_t line = 0;
    int64_t delay = 0;
    int64_t slack = 0;
};

// The kernel of a standard, from the start of a page: the sync that locks
// the CPU to the beam (at 64 MHz four $D012 tests from line `t0` on, at 48
// MHz a $D012 poll and a CIA read), then the loop of `lines` passes, each
// exactly a raster line, which calls each line's routine (from mx_kl /
// mx_kh) at the same cycle and ends with jmp mx_end. `m` is the delay at the
// head of every routine. Fails when the kernel crosses its page.
[[nodiscard]] Result<void> emit_raced_kernel(Assembler& a, const RacedTiming& t,
                                             const RacedStandard& standard, int64_t lines,
                                             int64_t t0, int64_t m);

}  // namespace zentaril
