#include "core/crt/video_signal.h"

#include <span>

#include <tbb/parallel_invoke.h>

#include "core/crt/frame_decoder.h"

namespace zentaril {

SignalFrame video_signal(const Picture& picture, const PaletteRgb& palette, VicChip chip,
                         size_t sx, size_t sy, uint8_t border, std::optional<int32_t> first_line,
                         const SignalOptions& options) {
    Screen screen = screen_raster(chip, border);
    const ScreenRect rect = place_picture_in_screen(screen, picture, sx, sy, first_line);
    return signal_frames(screen, palette, options, rect);
}

SignalFrame signal_frames(const Screen& screen, const PaletteRgb& palette,
                          const SignalOptions& options, ScreenRect picture) {
    const SignalOptions clamped = clamp_signal_options(options);
    const VicTiming& t = timing(screen.chip);
    const size_t frames =
        screen.chip == VicChip::mos6567r8 && clamped.connection == Connection::composite ? 2 : 1;
    const size_t frame_bytes = t.screen_h * t.samples_per_line * 6;

    SignalFrame out;
    out.samples.assign(frames * frame_bytes, 0);
    const std::span<uint8_t> all(out.samples);
    if (frames == 1) {
        decode_signal_frame(screen, palette, clamped, 0, all);
    } else {
        tbb::parallel_invoke(
            [&] { decode_signal_frame(screen, palette, clamped, 0, all.first(frame_bytes)); },
            [&] { decode_signal_frame(screen, palette, clamped, 1, all.subspan(frame_bytes)); });
    }
    out.picture = picture;
    out.samples_per_line = t.samples_per_line;
    out.lines = t.screen_h;
    out.frames = frames;
    out.samples_per_pixel = t.samples_per_pixel;
    out.sample_offset = t.sample_offset;
    out.pixel_aspect = t.pixel_aspect;
    out.screen_w = t.screen_w;
    out.screen_h = t.screen_h;
    out.vis_w = t.vis_w;
    out.frame_hz = t.frame_hz;
    out.fsc_mhz = t.fsc_mhz;
    out.sample_rate_mhz = t.sample_rate_mhz;
    out.top_raster = t.top_raster;
    out.vis_x = t.vis_x;
    out.x0 = t.x0;
    out.window_x = t.window_x;
    out.window_y = t.window_y;
    out.chip = screen.chip;
    out.ntsc = is_ntsc(screen.chip);
    return out;
}

}  // namespace zentaril
