#pragma once
#include <cstdint>

#include "core/prg/assembler.h"

namespace zentaril {

// Code that spends an exact number of CPU cycles at the 6502's documented
// counts, for the viewers that race the beam at a turbo clock. None of them
// touches A or writes memory; every dex/bne and dey/bne loop is recorded as
// one that must not cross a page, since a branch across a page costs a
// cycle more. Loop labels are "dl", "dy" or "df", a point and the
// assembler's next label number, so they never repeat within a program.
//
// Asking for a delay outside an emitter's range is a fault of the
// generator and throws std::logic_error.

// `count` nops: 2 cycles each, touching nothing.
void emit_nops(Assembler& a, int64_t count);

// Exactly n cycles, 11 to 1,285, using X; clears the carry when it needs an
// odd remainder.
void emit_delay_tail(Assembler& a, int64_t n);

// Exactly n cycles, 12 or more, using X and Y.
void emit_delay_xy(Assembler& a, int64_t n);

// Exactly n cycles, 12 or more, using X only (Y is left as it was).
void emit_delay_x(Assembler& a, int64_t n);

}  // namespace zentaril
