#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/prg/assembler.h"

namespace zentaril {

// The common start of a viewer: the ROMs and the CIA interrupts off, the NMI
// and IRQ vectors at `rti`, the VIC on bank 1 ($4000-$7FFF), the display
// blanked. The caller defines the label `rti` (an rti) in the same assembler.
void viewer_start(Assembler& a);

// BASIC and the KERNAL switched out ($01 = $35, I/O in), the CIA
// interrupts off and their pending flags read away. The store to $01 takes
// the zero-page form unless `port_mode` asks for the absolute one, which a
// viewer whose addresses are laid out for a three-byte store needs.
void roms_and_cia_interrupts_off(Assembler& a, AddrMode port_mode = AddrMode::Zp);

namespace detail {
// The same start without the store to the sprite priority register $D01B,
// for the viewers that never show a sprite.
void viewer_start_without_priority(Assembler& a);
}  // namespace detail

// The common end of a viewer that needs no timing: waits for raster line 256
// or later, turns the display on with `d011`, records `shows` as the comment
// of the idle loop `main` (a jmp to itself), and defines `rti`, the rti the
// start's vectors point at.
void viewer_display_and_idle(Assembler& a, uint8_t d011, std::string_view shows);
// Its two halves, for a viewer that does more between them: the wait and
// the display on, then the idle loop and `rti`.
void viewer_display(Assembler& a, uint8_t d011);
void viewer_idle(Assembler& a, std::string_view shows);

// Copies the 1,000 bytes at label `from` to the colour RAM, 250 at a time
// in four runs, with X as the index (label "copy").
void colour_ram_copy(Assembler& a, std::string_view from);

// A loop that waits until the low eight bits of the raster line reach `line`.
void emit_raster_wait(Assembler& a, uint8_t line, std::string_view label);

// Waits for the raster to wrap to line 0 and leaves A the low byte of the
// frame's last line ($37 on a 312-line chip, $06 on the 263-line one), the
// two labels its loop's.
void emit_last_line_wait(Assembler& a, std::string_view line, std::string_view next);

// Tells the video chips apart; on exit X is 0 for 63-cycle lines (PAL) and 1
// for 65-cycle lines (NTSC or a Drean). Uses A, X and CIA 2's timer A, and
// needs I/O visible and interrupts off.
void chip_detect_routine(Assembler& a);

// CIA 2's bank bits made outputs and VIC bank 0 ($0000-$3FFF) selected
// ($DD00 bits 0-1 %11), the other bits of $DD02 and $DD00 kept.
void vic_bank_0(Assembler& a);

// A routine that shows `lines` on a cleared text screen (row 2 + i, from
// column 1; an empty line keeps its row) and then stops. Its labels begin
// with `prefix`. A line of 40 characters or more, or a character without a
// screen code, is a fault of the caller and throws std::logic_error.
void notice_routine(Assembler& a, std::string_view prefix, const std::vector<std::string>& lines);

// The screen codes of a message line in the upper-case character set.
[[nodiscard]] std::vector<uint8_t> screen_codes(std::string_view line);

}  // namespace zentaril
