#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/crt/vic_timing.h"

namespace zentaril {

// The colour value of a blanked pixel: no picture signal, black level.
inline constexpr uint8_t blank_value = 16;

// One frame of the chip's output before it becomes a signal: colour numbers
// 0 to 15, or 16 where the set is blanked. Its size is always the chip's
// screen_w x screen_h.
struct Screen {
    std::vector<uint8_t> pixels;  // width x height, row by row
    size_t width = 0;
    size_t height = 0;
    VicChip chip = VicChip::mos6569;
};

// Where a picture was drawn, unclipped: it may start left of or above the
// screen and run past its right edge when it is larger than the window.
struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool operator==(const ScreenRect&) const = default;
};

// The visible frame of `chip` with every shown pixel in the border colour
// (its low four bits) and the blanked lines and columns at 16.
[[nodiscard]] Screen screen_raster(VicChip chip, uint8_t border);

// Draws `picture` into the display window, each pixel sx x sy screen pixels
// (0 counts as 1), centred across and, without a first line, centred down.
// Only the part inside the screen is drawn, over border and blanking alike.
ScreenRect place_picture_in_screen(Screen& screen, const Picture& picture, size_t sx, size_t sy,
                                   std::optional<int32_t> first_line);

}  // namespace zentaril
