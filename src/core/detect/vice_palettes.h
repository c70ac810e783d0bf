#pragma once
#include <span>

#include "core/convert/colour/palette.h"

namespace zentaril {

// The palettes VICE ships, in the order a screenshot is matched against
// them: a screenshot taken in one of them keeps its own colours.
[[nodiscard]] std::span<const BuiltinPalette> vice_palettes();

}  // namespace zentaril
