#include "core/crt/vic_timing.h"

namespace zentaril {
namespace {

constexpr double pal_fsc = 4.43361875;
constexpr double ntsc_fsc = 3.579545;

// vis_x is (screen_w - vis_w) / 2 truncated, x0 sits 24, 23 and 24 columns
// right of it, and the display window starts 24 columns after x0 and at
// raster line 51.
constexpr VicTiming timings[] = {
    {VicChip::mos6569, 410, 288, 14, 312, 16, 284, 403, 3, 27, 51, 37, pal_fsc, 8 * pal_fsc, 4.5, 9, 1845, 283.5,
     50.124542124542124, 0.9365, 0.25, 1.3, 1.1},
    {VicChip::mos6567r8, 430, 242, 38, 263, 41, 235, 418, 6, 29, 53, 13, ntsc_fsc, 8 * ntsc_fsc, 3.5, 7, 1505, 227.5,
     59.82610412401287, 0.75, 0.25, 1.0, 0.6},
    {VicChip::mos6567r56a, 430, 242, 38, 262, 41, 234, 411, 9, 33, 57, 13, ntsc_fsc, 8 * ntsc_fsc, 3.5, 7, 1505, 224.0,
     60.99279878339695, 0.75, 0.25, 1.0, 0.6},
};

}  // namespace

const VicTiming& timing(VicChip chip) {
    const auto index = static_cast<size_t>(chip);
    return timings[index < std::size(timings) ? index : 0];
}

uint32_t raster_line(const VicTiming& t, size_t y) {
    return static_cast<uint32_t>((t.top_raster + y) % t.total_lines);
}

bool line_visible(const VicTiming& t, size_t y) {
    const uint32_t r = raster_line(t, y);
    const uint32_t from_first = (r + t.total_lines - t.first_visible_line) % t.total_lines;
    return from_first < t.visible_lines;
}

}  // namespace zentaril
