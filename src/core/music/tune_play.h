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
// raster interrupt's line on, or at the timer's period the init leaves for
// a CIA tune. Fails when a routine meets an opcode the model can't run, or
// doesn't return: the init within 50 frames, a play within two.
[[nodiscard]] Result<TuneTime> measure_tune(const ViewerTune& tune, const VideoStandard& standard,
                                            uint64_t calls);

}  // namespace zentaril
