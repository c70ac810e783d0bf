#pragma once
#include "core/convert/colour.h"
#include "core/convert/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// An angle in degrees brought into [0, 360).
[[nodiscard]] double normalized_angle(double degrees);

// Mirrors the picture (left-right first, then top-bottom), then turns it
// clockwise on the screen by `degrees`: exactly for quarter turns, by bicubic
// resampling into the turned picture's bounding box for any other angle,
// with the corners no source pixel reaches set to `fill`. Callers pass a
// finite angle.
[[nodiscard]] RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h,
                                    bool flip_v, const Rgb& fill);

// The source as the frame turns and mirrors it. With no turn and no mirror
// the same shared picture comes back, not a copy.
[[nodiscard]] SharedImage rotate_source(const SharedImage& source, const FrameSettings& frame,
                                        const Rgb& fill);

}  // namespace zentaril
