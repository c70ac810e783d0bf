#pragma once
#include <cstdint>
#include <vector>

#include "core/prg/assembler.h"
#include "core/prg/raced_timing.h"

namespace zentaril {

// One part of a raced picture's data layout as its line routine reads it: a
// stretch of lines of one kind. Byte k of a line of the part with row r
// lies at `picture` + base + k x stride + r.
struct RacedPart {
    bool chunky = false;  // chunky blocks, or the hires band
    int block = 0;        // the chunky blocks' width in hires pixels: 2 or 4
    uint32_t stride = 0;  // bytes from one byte column of the part to the next
    uint32_t base = 0;    // the part's offset in the picture data, a multiple of 256
};

// A picture line: the part it belongs to and its row within that part.
struct RacedLine {
    uint8_t part = 0;
    uint8_t row = 0;
};

// The line routine `mx_r{index}` of a part, on a page of its own: the delay
// m, the copy of a byte a column into the zero page from $B0 (or a wait as
// long), then a $D020 write a pixel as the beam passes, and the border back
// to colour 0. Y holds the line's row. At 64 MHz it takes m + 70 x cols +
// 13 cycles with the rts, at 48 MHz m + 54 x cols + 29.
void emit_line_routine(Assembler& a, const RacedTiming& t, size_t index, const RacedPart& part,
                       int64_t cols, int64_t m);

// The four tables from a page's start each: `mx_hi` (a byte's high nybble),
// `mx_row` (each line's row), `mx_kl` and `mx_kh` (each line's routine).
void emit_raced_tables(Assembler& a, const std::vector<RacedLine>& lines);

}  // namespace zentaril
