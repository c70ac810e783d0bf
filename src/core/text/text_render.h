#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentaril {

// What the text tool asks to draw. `size` is the em size in screen pixels
// (4 to 200), `spacing` the extra picture pixels after every character
// (-4 to 16), `pixel_w` and `pixel_h` the picture pixel's shape in screen
// pixels (1 to 8), so that text keeps its shape on formats whose pixels
// are not square. The command holds every value in its range.
struct TextRequest {
    std::string text;
    std::string font;
    int32_t size = 8;
    int32_t spacing = 0;
    bool bold = false;
    uint32_t pixel_w = 1;
    uint32_t pixel_h = 1;
};

// Grey-level coverage in picture pixels, row by row from the top, one byte
// a pixel from 0 (not covered) to 255; cropped to the ink, at least 1 x 1.
struct TextCoverage {
    std::vector<uint8_t> coverage;
    uint32_t w = 1;
    uint32_t h = 1;
};

// The largest canvas a system font is drawn into, and the largest result.
inline constexpr uint64_t text_canvas_limit = 2'400'000;
inline constexpr uint64_t text_result_limit = 600'000;

// Draws the text (split at line feeds) in a built-in font or a system font
// of the font list, bolds it by one pixel to the right when asked, and
// crops it to its ink. A text of white space only, or one that covers no
// pixel, gives 1 x 1 of 0 (the font is not looked at for the first). Fails
// with the font's failure (system_font), with "That text is too big: a
// smaller size or shorter text." when a system font's canvas would exceed
// the canvas limit, and with "That text is {w} × {h} pixels: too big (a
// smaller size or shorter text)." when the cropped result exceeds the
// result limit.
[[nodiscard]] Result<TextCoverage> render_text(const TextRequest& request);

}  // namespace zentaril
