#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// The threshold matrix the page took its thresholds from: a named matrix
// gives pattern mode, anything else pair mode.
enum class ThresholdKind : uint8_t { bayer2 = 1, bayer4 = 2, bayer8 = 3, blue = 4, pairs = 15 };

// What threshold dithering of a piece reads beside its masks.
struct ThresholdDither {
    const RgbImage* image = nullptr;
    std::span<const uint8_t> mask;        // 1 = dither this pixel
    std::span<const float> thresholds;    // one a pixel
    std::span<const uint16_t> allowed;    // one colour mask a pixel
    PaletteRgb palette_rgb{};
    PaletteLab palette{};
    ThresholdKind kind = ThresholdKind::pairs;
    float amount = 1.0f;                  // the command's strength, not yet halved
    float spread = 0.15f;                 // 0 or more
    std::optional<uint64_t> levels;       // pair mode's ramp steps (16 when none)
};

// One colour index a pixel under the page's thresholds, 0 for pixels
// outside the region. Pattern mode turns each colour into a sequence of
// allowed colours whose mix follows it, dark to light, and takes the entry
// at the pixel's threshold; pair mode finds the two allowed colours whose
// ramp shows the colour best and takes the second when its share is above
// the threshold. Each distinct colour and mask is worked out once.
[[nodiscard]] std::vector<uint8_t> dither_core(const ThresholdDither& piece);

}  // namespace zentaril
