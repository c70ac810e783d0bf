#pragma once
#include <string>
#include <string_view>

#include "core/convert/colour/colour.h"

namespace zentaril {

// Reads a "#rrggbb" colour text (either case), white space around it allowed.
// Any other text reads as black: the caller cannot tell black from a text
// that is not a colour, which is what every reader of these texts wants.
[[nodiscard]] Rgb8 parse_hex_color(std::string_view text);

// The colour as "#" and six lower-case hexadecimal digits.
[[nodiscard]] std::string format_hex_color(const Rgb8& colour);

}  // namespace zentaril
