#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/interlace/interlace_data.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The C64 program that shows an interlace picture on any C64, PAL or NTSC:
// frame 0 in VIC bank 1 (screen $4000, bitmap $6000), frame 1 in bank 2
// (screen $8400, bitmap $A000), the colour RAM copied once from behind the
// code. Every frame, on raster line 252 (in the lower border on either
// standard, and no badline), the viewer writes the other frame's bank
// ($DD00), screen ($D018) and horizontal scroll ($D016, one pixel for frame
// 1) one after the other, so that no visible line ever shows a frame half
// switched. Drazlace's one screen is stored in both banks. With a tune, its
// init runs while the display is still blanked and the loop calls its play
// right after each switch, so the play can never make a switch late or cut
// one short as an interrupt could; the code goes around the tune. A tune
// over the screens or bitmaps, or one at CIA speed, is refused.
[[nodiscard]] Result<Program> build_interlace_viewer(const InterlaceData& data, uint8_t border,
                                                     const ViewerTune* tune = nullptr);

// What the interlace viewer keeps for its picture: both frames' screens and
// bitmaps.
[[nodiscard]] std::vector<KeptRange> interlace_viewer_kept();

// The viewer's raster time as the render reply's "frame_use" gives it,
// measured once on a blank picture (the code is the same for any): the
// polling for the switch line takes the whole frame, the switch itself a
// few cycles of line 252. Null when the model refuses the program.
[[nodiscard]] const nlohmann::json& interlace_frame_use();

// The cycles a frame the interlace viewer leaves a tune's play, PAL then
// NTSC: a multicolor bitmap's free cycles (the hires and koala viewer's,
// measured once on the model, as its display steals the same cycles) less
// the raster line of the switch. Zero when the model refuses the program.
[[nodiscard]] std::array<uint64_t, 2> interlace_tune_left();

// The raster line the frames switch on.
inline constexpr uint16_t interlace_switch_line = 252;

}  // namespace zentaril
