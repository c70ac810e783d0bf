#pragma once
#include "core/convert/conversion.h"
#include "core/picture/layers.h"

namespace zentaril {

// The conversion's picture with the hand edits over it, as the mode shows
// it. Edits and picture are first kept to the layouts that pair columns
// (every Hires 240 line, and the band of "Hires band + chunky" at 48 MHz: of
// each four columns the last two show one pixel) and to the chunky blocks of
// "Hires band + chunky". A conversion with a mode solution is then shown by
// that solution's view; any other is the picture itself with the cells over
// its format's colour limit marked and no report. Works on copies; no edit
// layer means no edits.
[[nodiscard]] ModeView snap_edits_to_layout(const Conversion& conversion, const EditLayer* edits);

}  // namespace zentaril
