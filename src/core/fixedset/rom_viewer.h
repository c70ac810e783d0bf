#pragma once
#include <cstdint>

#include "core/fixedset/fixed_solver.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The C64 program that shows a picture drawn from the character ROM's own
// set with no set loaded: VIC bank 0, the screen at $0C00 and $D018 pointing
// the VIC at the ROM's set at $1000 (upper case/graphics) or $1800 (lower/
// upper case); the colours at $2000 copied to the colour RAM. The picture is
// centred, `blank` fills the screen around it. Fails when the picture is
// not 1-40 x 1-25 cells. With a tune, the viewer plays it as the character
// viewer does, its code placed around the tune; a tune over the screen or
// the colours is refused.
[[nodiscard]] Result<Program> build_rom_set_viewer(uint8_t kind, bool lower, const FixedPicture& picture,
                                                   uint8_t blank, const ViewerTune* tune = nullptr);

// What the ROM-set viewer keeps for its picture: the screen and the colours.
[[nodiscard]] std::vector<KeptRange> rom_set_viewer_kept();

}  // namespace zentaril
