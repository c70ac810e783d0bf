#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/fixedset/fixed_solver.h"
#include "core/result.h"

namespace zentaril {

// The PETSCII code the C64's screen editor prints as screen code 0-127.
[[nodiscard]] uint8_t petscii_of_screen_code(uint8_t code);

// The PETSCII colour code of a C64 colour (0-15).
[[nodiscard]] uint8_t petscii_colour_code(uint8_t colour);

// The picture as a stream of PETSCII a program PRINTs from a cleared screen
// (a .seq file; no BASIC): the case the set needs, then each cell's colour
// (the colour RAM's value: multicolor cells take colours 8-15) and reverse
// on or off where they change, and its character, the picture centred as
// the viewer centres it, the cursor stepped over the screen around it. The
// screen's last cell is printed by way of an insert, so the screen doesn't
// scroll; a quote is followed by a second one stepped back over before any
// code, so the codes after it are not taken as text. What PRINT can't set stays the
// viewer's: the border, the shared colours and the mode. Refused when the
// screen's last cell holds a quote.
[[nodiscard]] Result<std::vector<uint8_t>> print_stream(const FixedPicture& picture, uint8_t kind, bool lower);

}  // namespace zentaril
