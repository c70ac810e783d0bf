#include "core/crt/screen.h"

#include <algorithm>
#include <cstring>

namespace zentaril {
namespace {

// Division rounding towards minus infinity, so that a picture one column
// wider than the window starts one column left of it, not on it.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

Screen screen_raster(VicChip chip, uint8_t border) {
    const VicTiming& t = timing(chip);
    Screen screen{std::vector<uint8_t>(t.screen_w * t.screen_h, uint8_t(border & 15)), t.screen_w,
                  t.screen_h, chip};
    const auto vis_x = static_cast<size_t>(t.vis_x);
    for (size_t y = 0; y < t.screen_h; ++y) {
        uint8_t* row = screen.pixels.data() + y * t.screen_w;
        if (!line_visible(t, y)) {
            std::memset(row, blank_value, t.screen_w);
            continue;
        }
        std::memset(row, blank_value, vis_x);
        std::memset(row + vis_x + t.vis_w, blank_value, t.screen_w - vis_x - t.vis_w);
    }
    return screen;
}

ScreenRect place_picture_in_screen(Screen& screen, const Picture& picture, size_t sx, size_t sy,
                                   std::optional<int32_t> first_line) {
    const VicTiming& t = timing(screen.chip);
    sx = std::max<size_t>(sx, 1);
    sy = std::max<size_t>(sy, 1);
    const auto w = static_cast<int64_t>(picture.width * sx);
    const auto h = static_cast<int64_t>(picture.height * sy);
    const int64_t x = t.window_x + floor_div(320 - w, 2);
    const int64_t y = first_line ? int64_t(t.window_y) + *first_line
                                 : t.window_y + floor_div(200 - h, 2);

    const int64_t x_from = std::max<int64_t>(x, 0);
    const int64_t x_to = std::min<int64_t>(x + w, int64_t(screen.width));
    const int64_t y_from = std::max<int64_t>(y, 0);
    const int64_t y_to = std::min<int64_t>(y + h, int64_t(screen.height));
    for (int64_t row = y_from; row < y_to; ++row) {
        const uint8_t* src = picture.pixels.data() + size_t((row - y) / int64_t(sy)) * picture.width;
        uint8_t* dst = screen.pixels.data() + size_t(row) * screen.width;
        for (int64_t col = x_from; col < x_to; ++col)
            dst[col] = src[size_t((col - x) / int64_t(sx))] & 15;
    }
    return {int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
}

}  // namespace zentaril
