#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crt/screen.h"
#include "core/crt/signal_options.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// Decodes frame `frame` (0 or 1) of the screen as the set shows it: every line
// on the thread pool, then the set's output stage (PAL delay line, picture
// controls, red, green and blue) into `out`, screen_h x samples_per_line
// samples of three little-endian binary16 values each. The options must be
// clamped already. A screen or an output of the wrong size is a fault of the
// caller.
void decode_signal_frame(const Screen& screen, const PaletteRgb& palette,
                         const SignalOptions& options, unsigned frame, std::span<uint8_t> out);

// The spare work buffers the decoder keeps between calls (at most four).
[[nodiscard]] size_t spare_work_buffers();

}  // namespace zentaril
