#include "core/convert/colour/linear_light.h"

namespace zentaril {

PaletteLinear linear_palette(const PaletteLab& palette) {
    PaletteLinear out{};
    for (size_t c = 0; c < 16; ++c) {
        const Rgb s = lab_to_srgb(palette[c]);
        for (size_t k = 0; k < 3; ++k) out[c][k] = srgb255_to_linear(s[k]);
    }
    return out;
}

float linear_lightness(float r, float g, float b) {
    return luminance_to_lightness(0.2126f * r + 0.7152f * g + 0.0722f * b);
}

}  // namespace zentaril
