#include "core/convert/linear_light.h"

#include <cmath>

namespace zentaril {
namespace {

constexpr float white_x = 0.9505f;
constexpr float white_z = 1.089f;
constexpr float lab_offset = 16.0f / 116.0f;

float lab_f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + lab_offset; }
float lab_g(float t) { return t > 0.206893f ? t * t * t : (t - lab_offset) / 7.787f; }

}  // namespace

PaletteLinear linear_palette(const PaletteLab& palette) {
    PaletteLinear out{};
    for (size_t c = 0; c < 16; ++c) {
        const Rgb s = lab_to_srgb(palette[c]);
        for (size_t k = 0; k < 3; ++k) out[c][k] = srgb255_to_linear(s[k]);
    }
    return out;
}

Lab linear_to_lab(float r, float g, float b) {
    const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / white_x;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / white_z;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

float linear_lightness(float r, float g, float b) {
    return luminance_to_lightness(0.2126f * r + 0.7152f * g + 0.0722f * b);
}

float luminance_to_lightness(float y) { return 116.0f * lab_f(y) - 16.0f; }

Rgb lab_to_linear(const Lab& lab) {
    const float fy = (lab.l + 16.0f) / 116.0f;
    const float fx = fy + lab.a / 500.0f;
    const float fz = fy - lab.b / 200.0f;
    const float x = white_x * lab_g(fx);
    const float y = lab_g(fy);
    const float z = white_z * lab_g(fz);
    return Rgb{3.2406254f * x - 1.537208f * y - 0.4986286f * z,
               -0.9689307f * x + 1.8757561f * y + 0.0415175f * z,
               0.0557101f * x - 0.2040211f * y + 1.0569959f * z};
}

float lightness_to_luminance(float l) {
    const float t = (l + 16.0f) / 116.0f;
    return t > 0.206893f ? t * t * t : (t - lab_offset) / 7.787f;
}

}  // namespace zentaril
