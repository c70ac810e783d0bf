#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/prg/assembler.h"
#include "core/prg/program.h"
#include "core/result.h"

namespace zentaril {

// A tune as a viewer plays it: its bytes where they load, the routines it
// calls and how often.
struct ViewerTune {
    uint16_t load = 0;
    std::vector<uint8_t> data;
    uint16_t init = 0;
    uint16_t play = 0;
    // The accumulator the init is called with: the song number less one.
    uint8_t song = 0;
    // Play at the rate of CIA 1's timer A, which the init may set, instead
    // of once a frame from the raster interrupt.
    bool cia = false;
    // A tune made for PAL's 50 frames a second: on a 60-frame machine the
    // raster interrupt leaves out every sixth call so that it keeps its
    // tempo, its pitch being the SID's own.
    bool pal = false;

    // The last address the tune occupies.
    [[nodiscard]] uint16_t end() const { return uint16_t(load + data.size() - 1); }

    friend bool operator==(const ViewerTune&, const ViewerTune&) = default;
};

// The raster line the viewers' tune interrupt comes on: below the picture
// on both standards, so the play's first cycles take none from a badline.
inline constexpr uint16_t tune_raster_line = 0xFB;

// The KERNAL's CIA 1 timer A latches, which a CIA tune finds set before its
// init runs (PAL, then NTSC).
inline constexpr uint16_t tune_cia_latch_pal = 0x4025;
inline constexpr uint16_t tune_cia_latch_ntsc = 0x4295;

// A stretch of memory a viewer keeps for itself (inclusive), with what it holds.
struct KeptRange {
    uint16_t start;
    uint16_t end;
    std::string what;
};

// Whether the tune's bytes leave every kept range alone and lie where the
// program loads ($0801 up, outside the I/O area and the CPU's vectors).
// Fails with the sentence "the tune occupies $1000-$2FFF; the koala viewer
// needs $4000-$43E7 for the screen" naming every range it overlaps.
[[nodiscard]] Result<void> check_tune_room(const ViewerTune& tune,
                                           std::span<const KeptRange> kept,
                                           std::string_view viewer);

// Where a viewer's `size` bytes of code go beside a tune: the first of
// $080D, right behind the tune, right behind each kept range, $8000, $C000
// and $E000 where they clear the tune, the kept ranges, the I/O area and
// the CPU's vectors; none when no such place is left.
// Fails with "the tune occupies $0900-$3FFF and leaves no 1,146 bytes for
// the viewer's code outside the screen, the bitmap and the I/O area".
[[nodiscard]] Result<uint16_t> place_viewer_code(size_t size, const ViewerTune& tune,
                                                 std::span<const KeptRange> kept);

// A still viewer's texts on what it uses, told of the tune: the line on the
// IRQ and NMI vectors and the one on the zero page say what the tune's
// interrupt and the tune itself take.
void note_tune_uses(std::vector<std::string>& uses, const ViewerTune& tune);

// The same for a viewer whose frame code calls the play from line 251
// (emit_frame_end_to_irq1): the line on the zero page names the tune's,
// and a line says when the init and the play are called.
void note_frame_tune_uses(std::vector<std::string>& uses);

// The tune's init, for a viewer whose interrupts are still off and whose
// display is still blanked: tells a 60-frame machine from a 50-frame one,
// gives CIA 1's timer A the KERNAL's latch, calls the init with the song
// number and switches the ROMs out again (an init may switch them in).
// Uses A, X, Y and the labels that begin with "tune_".
void emit_tune_init(Assembler& a, const ViewerTune& tune);

// Turns on the interrupt that calls the play: the raster interrupt at
// `tune_raster_line`, or CIA 1's timer A; the IRQ vector goes to
// `tune_irq`, which `emit_tune_interrupt` defines. A viewer turns it on
// once its display is on: a play that takes most of a frame would keep
// the wait for the display's line from ever seeing it.
void emit_tune_interrupt_on(Assembler& a, const ViewerTune& tune);

// The interrupt handler `tune_irq` and its two bytes of state: saves the
// registers, acknowledges its interrupt, calls the play (but every sixth
// time for a PAL tune on a 60-frame machine) and returns.
void emit_tune_interrupt(Assembler& a, const ViewerTune& tune);

// For a viewer whose kernel holds the CPU through the picture and whose
// own frame code leaves the rest of the frame free: the subroutine
// `tune_frame`, which that code calls once a frame with interrupts off, and
// its two bytes of state. It calls the play (but every sixth time for a
// PAL tune on a 60-frame machine) and returns; `tune_call` is its `jsr
// play`, as in `emit_tune_interrupt`.
void emit_tune_frame_routine(Assembler& a, const ViewerTune& tune);

// Why a viewer that calls the play from its own frame code takes no CIA
// tune: "the FLI viewer calls a tune once a frame where its kernel leaves
// time, and a tune at CIA speed would interrupt the kernel's lines".
[[nodiscard]] std::string tune_cia_refusal(std::string_view viewer);

// The address of the handler's `jsr play` is the label `tune_call`; the
// play returns to the address three bytes on.
inline constexpr std::string_view tune_call_label = "tune_call";

// The tune's place with routines that return at once: its bytes with an
// rts at the init and at the play, for measuring the time a viewer leaves
// the play without the play's own.
[[nodiscard]] ViewerTune stub_tune(const ViewerTune& tune);

// For a viewer whose code begins at `origin`, moved from $080D around a
// tune, a block at $080D with a `jmp` to it: the BASIC line says SYS 2061
// as ever, and a packed program's unpacker starts the program it unpacks
// at $080D too. None for code at $080D.
void push_start_jump(std::vector<Block>& blocks, uint16_t origin);

// The tune's data block.
[[nodiscard]] Block tune_block(const ViewerTune& tune);

}  // namespace zentaril
