#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/prg/assembler.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The pieces that the cycle-exact viewers (FLI, FLI + sprites) share around
// their kernels: the second interrupt of the stable raster, and the table
// through which each frame jumps into the chip's kernel.

// Points the interrupt vector whose low byte is at `reg` at a label.
void vector_to(Assembler& a, uint16_t reg, std::string_view label);

// `start`: interrupts off, the NMI and IRQ vectors at `rti`, the ROMs and the
// CIA interrupts off, the raster interrupt and the sprites off and 1 MHz on
// an Ultimate in a turbo register mode, the chip detection (X = 0 PAL, 1
// NTSC or a Drean), then the chip's kernel address put in `kvec` and its
// wait at `sync`. `port_mode` is the addressing of the store to $01 (see
// roms_and_cia_interrupts_off): the FLI viewer's is zero page, the FLI +
// sprites viewer's absolute.
void emit_cycle_exact_start(Assembler& a, AddrMode port_mode);

// The end of each frame's code: line 0's $D011 ($3B) and $D018 ($08), the
// raster interrupt `irq1` at line 35, and the wait in `idle`. With
// `call_tune` the code calls `tune_frame` (emit_tune_frame_routine) before
// it lets the interrupts in: the play runs from line 251 through the lower
// border and the vertical blank, and irq1 waits for it, so a play longer
// than the time left makes the stable raster miss its line.
void emit_frame_end_to_irq1(Assembler& a, bool call_tune = false);

// The body of `irq1` (the caller places the label): `irq2` at the next
// line, the stack pointer kept in X, interrupts on and 30 nops, in which
// irq2 arrives with a jitter of one cycle.
void emit_stable_raster_irq1_body(Assembler& a);

// The code of `generate` for padding 0, 1, ..., 255, the first whose `d1`
// loop (the address it returns beside the assembler) lies on one page; the
// generator's own error, or "the viewer's loop crosses a page with every
// padding". Then the code must end by `limit`: "the viewer reaches $4123,
// past the screens at $4000".
struct PaddedCode {
    Assembler assembler;
    uint16_t d1;
};
[[nodiscard]] Result<Assembler> assemble_on_one_page(const std::function<Result<PaddedCode>(size_t)>& generate,
                                                     uint16_t limit);

// The code of a cycle-exact viewer from `basic_stub_end` as
// assemble_on_one_page makes it, `generate` taking the origin beside the
// padding. With a tune the code goes where place_viewer_code finds room for
// it (its size and the most padding and page dodging another origin could
// add) beside the tune and the viewer's kept ranges, past `limit` too.
// Fails with assemble_on_one_page's or place_viewer_code's error.
[[nodiscard]] Result<Assembler> assemble_beside_tune(
    const std::function<Result<PaddedCode>(uint16_t, size_t)>& generate, uint16_t limit,
    const ViewerTune* tune, std::span<const KeptRange> kept);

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
