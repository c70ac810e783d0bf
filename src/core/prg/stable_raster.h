#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/prg/assembler.h"

namespace zentaril {

// The pieces that the cycle-exact viewers (FLI, FLI + sprites) share around
// their kernels: the second interrupt of the stable raster, and the table
// through which each frame jumps into the chip's kernel.

// One kernel the vector table names: its label is k_ and the name, and its
// chip needs `stable_wait` cycles (3 or 5) at `sync`.
struct KernelVector {
    std::string_view name;
    uint64_t stable_wait;
};

// `irq2` up to the stable raster: the stack pointer that irq1 saved in X
// restored, the `d1` delay loop (checked to stay on one page), the three
// bytes at `sync` that the start overwrites with the chip's wait, the last
// cycle corrected by comparing $D012 across the line's end, and the raster
// interrupt switched off and acknowledged. Returns the address of `d1`.
uint16_t emit_stable_raster_irq2(Assembler& a);

// `rti`, then `kvec` (moved off a page's last byte, where jmp (kvec) would
// read its high byte from the wrong page), `kvec_lo`, `kvec_hi` and
// `sync0`-`sync2`: the kernels' addresses and each chip's wait as the three
// bytes put at `sync` (jmp sync_end for 3 cycles, nop and bit $00 for 5).
// A wait of any other length is a fault of the caller's chip table and
// throws std::logic_error.
void emit_kernel_vectors(Assembler& a, std::span<const KernelVector> kernels);

}  // namespace zentaril
