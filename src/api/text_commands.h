#pragma once
#include <string_view>

#include "api/reply.h"
#include "core/text/text_render.h"

namespace zentaril_api {

// The text tool's two commands; neither takes the document lock.
//
// "fonts" lists the fonts the page can offer: {"fonts": [{"id", "name"}, ...]}
// in the font list's order.
[[nodiscard]] CommandResult fonts_command();
// "text" draws the arguments' text and answers {"w", "h"} with the coverage
// bytes, row by row.
[[nodiscard]] CommandResult text_command(const Json& args);

// The drawing request of "text". It never fails: "text" (first 400
// characters), "font" (default "builtin:3x5"), "size" (integer, default 8,
// held to 4..200), "spacing" (integer, default 0, held to -4..16), "bold"
// (default false) and "px" ([pixel width, pixel height], each a
// non-negative integer, 0 read as 1 and held to 8, else 1). Anything
// missing or of another kind takes its default.
[[nodiscard]] zentaril::TextRequest read_text_request(const Json& args);

}  // namespace zentaril_api
