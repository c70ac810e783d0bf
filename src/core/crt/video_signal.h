#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/crt/screen.h"
#include "core/crt/signal_options.h"
#include "core/crt/vic_timing.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// The decoded signal of a picture with every number the CRT view needs to
// draw it. Everything but the samples, the picture's place and the frame
// count is the chip's own timing.
struct SignalFrame {
    std::vector<uint8_t> samples;  // frames x lines x samples_per_line x 6 bytes, frame 0 first
    ScreenRect picture;
    size_t samples_per_line = 0;
    size_t lines = 0;
    size_t frames = 0;
    double samples_per_pixel = 0.0;
    double sample_offset = 0.0;
    double pixel_aspect = 0.0;
    size_t screen_w = 0;
    size_t screen_h = 0;
    size_t vis_w = 0;
    double frame_hz = 0.0;
    double fsc_mhz = 0.0;
    double sample_rate_mhz = 0.0;
    uint32_t top_raster = 0;
    int32_t vis_x = 0;
    int32_t x0 = 0;
    int32_t window_x = 0;
    int32_t window_y = 0;
    VicChip chip = VicChip::mos6569;
    bool ntsc = false;
};

// The picture (sx x sy screen pixels a pixel) in the display window of
// `chip` on a border of colour `border`, centred down when no first line is
// given, simulated and decoded with the options.
[[nodiscard]] SignalFrame video_signal(const Picture& picture, const PaletteRgb& palette,
                                       VicChip chip, size_t sx, size_t sy, uint8_t border,
                                       std::optional<int32_t> first_line,
                                       const SignalOptions& options);

// The decoded frames of a screen: two on the 6567r8 over composite, where
// the subcarrier moves half a cycle from frame to frame and the colours move
// with it, one everywhere else.
[[nodiscard]] SignalFrame signal_frames(const Screen& screen, const PaletteRgb& palette,
                                        const SignalOptions& options, ScreenRect picture);

}  // namespace zentaril
