#pragma once
// The VIC-II chips the signal tests run through: PAL, then NTSC's two.
#include "core/crt/vic_timing.h"

namespace zentaril::testing {

inline constexpr VicChip chips[] = {VicChip::mos6569, VicChip::mos6567r8, VicChip::mos6567r56a};

}  // namespace zentaril::testing
