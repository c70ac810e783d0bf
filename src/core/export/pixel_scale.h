#pragma once
// Telling the C64 format of a picture that arrives as plain pixels (a PNG
// without the program's note): its enlargement undone, then its size and
// the colours of its cells.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/convert/colour/image.h"
#include "core/result.h"
#include "core/settings/enums.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// The palette colour nearest to `rgb` by squared RGB distance, the lowest
// colour number among equals, and that distance.
[[nodiscard]] std::pair<uint8_t, uint32_t> nearest_c64_color(const PaletteRgb& palette, Rgb8 rgb);

// (width / fx) x (height / fy), each pixel the top-left one of its block; an
// empty picture when the picture is narrower than fx or lower than fy.
[[nodiscard]] Picture scale_down(const Picture& picture, size_t fx, size_t fy);

// Whether every pixel equals the top-left pixel of its bw x bh block (blocks
// from the top-left corner; a partial block at the right or bottom compares
// with its own top-left pixel).
[[nodiscard]] bool blocks_uniform(const Picture& picture, size_t bw, size_t bh);

// Whether every whole cell_w x 8 cell uses at most `max_colours` colours
// outside `exempt` (bit n for colour n; colours taken modulo 16). Pixels
// past the last whole cell are not looked at.
[[nodiscard]] bool cells_within_colors(const Picture& picture, size_t cell_w, unsigned max_colours,
                                       uint16_t exempt);

// The Koala background: the first colour, by pixel count (most first, then
// by colour number), that leaves every 4 x 8 cell at most three others.
struct KoalaBackground {
    bool fits = false;
    uint8_t background = 0;
};
[[nodiscard]] KoalaBackground koala_background(const Picture& picture);

// A picture's format as its pixels tell it.
struct PixelScale {
    Picture picture;  // the enlargement removed
    std::optional<uint8_t> background;
    Format format = Format::hires16;
    std::optional<std::string> note;  // when the guess had to fall back
};

// Removes a whole-number enlargement of a C64 screen size and guesses the
// format. Fails when the picture is no C64 format's size.
[[nodiscard]] Result<PixelScale> find_pixel_scale(Picture picture);

}  // namespace zentaril
