#pragma once
#include <cstddef>
#include <cstdint>

#include "core/settings/enums.h"

namespace zentaril {

// The fixed constants of one VIC-II chip: its screen raster, the part of each
// line a set shows, and the colour subcarrier the signal is sampled against.
// The signal is sampled at eight samples a subcarrier cycle, so a pixel is
// 4.5 samples on the PAL chip and 3.5 on the NTSC chips.
struct VicTiming {
    VicChip chip;
    size_t screen_w;             // columns of the screen raster, one a pixel
    size_t screen_h;             // lines of the screen raster
    uint32_t top_raster;         // raster line shown in screen line 0
    uint32_t total_lines;        // raster lines in a frame
    uint32_t first_visible_line; // first raster line that is not blanked
    uint32_t visible_lines;      // raster lines that are not blanked
    size_t vis_w;                // visible columns of a line
    int32_t vis_x;               // first visible column
    int32_t x0;                  // column of the chip's horizontal position 0
    int32_t window_x;            // first column of the 320-column display window
    int32_t window_y;            // first screen line of the 200-line display window
    double fsc_mhz;              // colour subcarrier frequency
    double sample_rate_mhz;      // 8 x fsc_mhz
    double samples_per_pixel;
    size_t half_samples_per_pixel;  // 2 x samples_per_pixel, the edge filter's unit
    size_t samples_per_line;        // screen_w x samples_per_pixel
    double cycles_per_line;         // subcarrier cycles in one raster line
    double frame_hz;
    double pixel_aspect;            // width of a pixel relative to its height
    double sample_offset;           // handed to the page with the samples
    double notch_half_band_mhz;     // half-width of the chroma band around the subcarrier
    double chroma_band_mhz;         // chroma low-pass cut-off off the I/Q axes
};

// The constants of `chip`.
[[nodiscard]] const VicTiming& timing(VicChip chip);

// Whether the chip is one of the two NTSC chips.
[[nodiscard]] constexpr bool is_ntsc(VicChip chip) { return chip != VicChip::mos6569; }

// The raster line shown in screen line `y`, and whether the set shows it.
[[nodiscard]] uint32_t raster_line(const VicTiming& t, size_t y);
[[nodiscard]] bool line_visible(const VicTiming& t, size_t y);

}  // namespace zentaril
