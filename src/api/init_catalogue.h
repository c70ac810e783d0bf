#pragma once
#include <array>

#include "api/reply.h"
#include "core/settings/enums.h"

namespace zentaril_api {

// The formats in the order the format chooser lists them: the two bitmaps,
// the FLI pictures, the interlace pictures, the sprite modes, the elements,
// the turbo formats and the SuperCPU's.
extern const std::array<zentaril::Format, 21> catalogue_order;

// The names of the 16 colours, by C64 colour number.
extern const std::array<std::string_view, 16> colour_names;

// What the page builds its fixed choices from: the version, the 21 formats
// with their descriptors, the built-in palettes, the colour names, the
// dither method ids and the default settings of a new picture. The same for
// every call; it reads no state of the application.
[[nodiscard]] Json init_catalogue();

}  // namespace zentaril_api
