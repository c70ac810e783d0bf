#pragma once
#include <cstdint>
#include <optional>

#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/interlace/interlace_data.h"
#include "core/settings/settings.h"

namespace zentaril {

// The flicker limit users start from: pairs whose L* differ by more than
// this are never mixed. Neighbouring C64 luminance levels lie about 10 to
// 20 apart, so the default allows mixes of neighbours and next neighbours.
// The settings' default (`interlace.flicker`).
inline constexpr float interlace_default_flicker_limit = Interlace{}.flicker;

// What one interlace solve is given. `target` is the prepared source at
// 320 x 200 hires pixels; a limit of 100 or more lets every pair mix.
struct InterlaceInputs {
    const RgbImage& target;
    const PaletteRgb& palette;
    uint16_t allowed = 0xFFFF;  // bit n for colour n; 0 allows all
    Dither dither{};
    Quality quality = Quality::fast;
    InterlaceKind kind = InterlaceKind::drazlace;
    float flicker_limit = interlace_default_flicker_limit;
    // The background the settings fix (as a picture opened from a file
    // does); none lets the solve choose it.
    std::optional<uint8_t> background{};
};

// Whether the two colours may be mixed under the limit (a colour with
// itself always may).
[[nodiscard]] bool interlace_pair_allowed(const PaletteLab& lab, uint8_t p, uint8_t q, float limit);

// Solves both frames together for what the eye sees: each hires pixel's two
// colours (frame 0's wide pixel under it and frame 1's, one pixel right)
// are chosen so that their mean is nearest the target. The cells' colours
// come first (shared as the format shares its RAM), then every row's pixels
// by an exact search along the row, whose pixels are a chain (each hires
// pixel pairs the wide pixel of one frame with its neighbour of the other).
// Dithering moves the target (ordered and pattern methods) or carries each
// row's error down (diffusion methods); at quality best the optimiser tries
// each cell's next best colours against the rows' error. Never fails; the
// result is the same at any thread count.
[[nodiscard]] InterlaceData solve_interlace(const InterlaceInputs& in);

// The mean perceptual metric of the mixed picture against the target, as
// the project's metric measures a picture (lower is better).
[[nodiscard]] float interlace_metric(const RgbImage& target, const InterlaceData& data,
                                     const PaletteRgb& palette);

}  // namespace zentaril
