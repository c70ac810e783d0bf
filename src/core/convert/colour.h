#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/settings/palette_types.h"

namespace zentaril {

// An RGB colour in floats, sRGB on the scale 0-255 unless a step says
// otherwise. Its byte form, Rgb8, belongs to the settings.
using Rgb = std::array<float, 3>;

// A CIE L*a*b* colour against the D65 white X 0.9505, Y 1.0, Z 1.089.
struct Lab {
    float l = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
    friend bool operator==(const Lab&, const Lab&) = default;
};

// The squared Euclidean distance of two Lab colours: how every search over
// colours compares them.
[[nodiscard]] inline float lab_distance(const Lab& p, const Lab& q) {
    const float dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

// The sRGB transfer of one channel scaled to 0-1, into linear light.
[[nodiscard]] inline float srgb_unit_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A linear-light value back to an sRGB channel on the scale 0-255, clamped
// into 0-1 first (a NaN stays NaN).
[[nodiscard]] inline float linear_to_srgb255(float v) {
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return e * 255.0f;
}

// sRGB (0-255) to Lab and back; `lab_to_srgb` clamps every channel into
// 0-255 and does not round.
[[nodiscard]] Lab srgb_to_lab(float r, float g, float b);
[[nodiscard]] inline Lab srgb_to_lab(const Rgb& rgb) { return srgb_to_lab(rgb[0], rgb[1], rgb[2]); }
[[nodiscard]] Rgb lab_to_srgb(const Lab& lab);

// A linear-light colour to Lab with the same matrix, white and curve as
// `srgb_to_lab` after its decoding step. Values outside 0-1 are not clamped:
// a mix with carried error may leave the cube.
[[nodiscard]] Lab linear_to_lab(float r, float g, float b);
[[nodiscard]] inline Lab linear_to_lab(const Rgb& c) { return linear_to_lab(c[0], c[1], c[2]); }

// A Lab colour into linear light without clamping: back to XYZ through the
// inverse curve, then the sRGB matrix. Errors measured against clamped
// colours are carried in this form.
[[nodiscard]] Rgb lab_to_linear(const Lab& lab);

// The cube root of t, bit for bit what std::cbrt gives for a float on this
// system's C library, without its calls: from 2^-7 up to 2^6 (where the Lab
// curve's roots fall) it repeats the library's arithmetic, elsewhere it
// asks the library. A test compares the two at every float of that range.
[[nodiscard]] float cube_root(float t);

// The L* of a relative luminance Y (116 f(Y) - 16); the curve's straight
// part also serves values below 0.
[[nodiscard]] float luminance_to_lightness(float y);

// The relative luminance Y (0-1) of an L* value.
[[nodiscard]] float lightness_to_luminance(float l);

// Every colour of `rgb` (three floats a colour) to Lab, in order, converted
// in parallel.
[[nodiscard]] std::vector<Lab> colors_to_lab(std::span<const float> rgb);

// Every channel of `rgb` (sRGB, 0-255) in linear light, in order: the
// values of `srgb255_to_linear`, converted in parallel. Like
// `colors_to_lab`, it hands the values of the last few pictures out again
// when the very same pixels come back.
[[nodiscard]] std::vector<float> colors_to_linear(std::span<const float> rgb);

// The linear-light value of every sRGB byte; built once, read-only.
[[nodiscard]] const std::array<float, 256>& srgb_to_linear_table();

// An sRGB channel on the scale 0-255 into linear light: whole values from 0
// to 255 come from the table, every other value from the formula. Hot loops
// pass the table they fetched once.
[[nodiscard]] inline float srgb255_to_linear(float v, const std::array<float, 256>& table) {
    if (v >= 0.0f && v <= 255.0f) {
        const auto i = static_cast<unsigned>(v);
        if (static_cast<float>(i) == v) return table[i];
    }
    return srgb_unit_to_linear(v / 255.0f);
}
[[nodiscard]] inline float srgb255_to_linear(float v) {
    return srgb255_to_linear(v, srgb_to_linear_table());
}

}  // namespace zentaril
