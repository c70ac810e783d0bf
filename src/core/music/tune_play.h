#pragma once
#include <cstdint>

#include "core/music/sid_file.h"
#include "core/prg/emulator.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// Song `song` (1-based) of a tune as the viewers play it. A tune of an
// unknown clock (every version 1 file) is taken for PAL, as nearly all of
// them are; an NTSC tune plays once a frame on either machine, a little
// slow on PAL. Fails for what a viewer can't play: an RSID tune (it starts
// its own interrupts with the KERNAL in), a PSID tune whose play address is
// 0 (its init installs its own interrupt), Sidplayer music data, or a song
// the file doesn't have.
[[nodiscard]] Result<ViewerTune> viewer_tune(const SidTune& tune, uint16_t song);

// The cycles of a tune's calls in the cycle-counting model: the init's,
// and the play's worst and mean over the calls counted, each from the
// `jsr` to the end of its `rts`.
struct TuneTime {
    uint64_t init = 0;
    uint64_t worst = 0;
    uint64_t mean = 0;
    uint64_t calls = 0;
    // Cycles between two calls: a frame, or CIA 1's timer A period.
    uint64_t period = 0;
};

// Runs the tune in the model of `standard` with the display on, as a
// viewer plays it: the init, then `calls` plays, a frame apart from the
// raster interrupt's line on, or for a CIA tune from CIA 1's timer A
// interrupt in the model, started with the latch the init leaves, so that
// the calls come at the timer's own rate. Fails when a routine meets an
// opcode the model can't run, or doesn't return: the init within 50
// frames, a play within two; or when a CIA tune's timer never interrupts.
[[nodiscard]] Result<TuneTime> measure_tune(const ViewerTune& tune, const VideoStandard& standard,
                                            uint64_t calls);

}  // namespace zentaril

namespace zentaril {

// The cycles a viewer's tune interrupt spends around the play's call at
// most: the interrupt's entry, the saved registers, its acknowledgement,
// the count of a PAL tune's calls on a 60-frame machine, and the return.
inline constexpr uint64_t tune_interrupt_cycles = 64;

// A tune's worst play beside what a viewer leaves it, on both standards.
struct TuneFit {
    TuneTime pal;
    TuneTime ntsc;
    // The viewer's free cycles a frame without the tune.
    uint64_t left_pal = 0;
    uint64_t left_ntsc = 0;
};

// Measures the tune's play for `calls` calls on PAL and NTSC and checks that
// its worst call with the interrupt's own cycles fits in what the viewer
// leaves between two calls: `left_*` a frame, the share of it a CIA tune's
// period has. Fails with the model's error, or with a sentence that gives
// both figures: "the tune's play takes up to 21,004 cycles a call on PAL,
// and the koala viewer leaves 18,656 a frame".
[[nodiscard]] Result<TuneFit> fit_tune_time(const ViewerTune& tune, std::string_view viewer,
                                            uint64_t left_pal, uint64_t left_ntsc,
                                            uint64_t calls = 2000);

// The check of `fit_tune_time` on figures measured before: `fit` holds both
// standards' times and what the viewer leaves. Fails with the same sentence.
[[nodiscard]] Result<void> check_tune_time(const TuneFit& fit, bool cia, std::string_view viewer);

// A count with thousands separated by commas: 21,004.
[[nodiscard]] std::string cycles_text(uint64_t n);

}  // namespace zentaril
