#pragma once
#include <cstdint>

#include "core/fixedset/fixed_solver.h"
#include "core/prg/program.h"
#include "core/result.h"

namespace zentaril {

// The C64 program that shows a picture drawn from the character ROM's own
// set with no set loaded: VIC bank 0, the screen at $0C00 and $D018 pointing
// the VIC at the ROM's set at $1000 (upper case/graphics) or $1800 (lower/
// upper case); the colours at $2000 copied to the colour RAM. The picture is
// centred, `blank` fills the screen around it. Fails when the picture is
// not 1-40 x 1-25 cells.
[[nodiscard]] Result<Program> build_rom_set_viewer(uint8_t kind, bool lower, const FixedPicture& picture,
                                                   uint8_t blank);

}  // namespace zentaril
