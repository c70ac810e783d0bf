#pragma once
#include <array>
#include <bit>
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
[[nodiscard]] inline Lab linear_to_lab(float r, float g, float b);
[[nodiscard]] inline Lab linear_to_lab(const Rgb& c) { return linear_to_lab(c[0], c[1], c[2]); }

// A Lab colour into linear light without clamping: back to XYZ through the
// inverse curve, then the sRGB matrix. Errors measured against clamped
// colours are carried in this form.
[[nodiscard]] inline Rgb lab_to_linear(const Lab& lab);

// The cube root of t, bit for bit what std::cbrt gives for a float on this
// system's C library, without its calls: from 2^-7 up to 2^6 (where the Lab
// curve's roots fall) it repeats the library's arithmetic, elsewhere it
// asks the library. A test compares the two at every float of that range.
[[nodiscard]] inline float cube_root(float t);

// The L* of a relative luminance Y (116 f(Y) - 16); the curve's straight
// part also serves values below 0.
[[nodiscard]] inline float luminance_to_lightness(float y);

// The relative luminance Y (0-1) of an L* value.
[[nodiscard]] inline float lightness_to_luminance(float l);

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

// The Lab maths, once: linear light to XYZ (D65 white) and through the Lab
// curve, and back. They live here, inline, because the error diffusion's
// scan runs them one pixel after another, each waiting on the last: a call
// per step would add its own delay to every pixel of that chain.
namespace colour_detail {

inline constexpr float white_x = 0.9505f;
inline constexpr float white_z = 1.089f;
inline constexpr float lab_offset = 16.0f / 116.0f;

// The cube roots of 2^k for k = -2 .. 2, in double, as the C library
// scales its roots with them.
inline constexpr double root_of_two = 1.2599210498948731648;
inline constexpr double root_of_four = 1.5874010519681994748;
inline constexpr double octave_roots[5] = {1.0 / root_of_four, 1.0 / root_of_two, 1.0,
                                           root_of_two, root_of_four};
inline constexpr float powers_of_two[5] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};

inline float lab_f(float t) { return t > 0.008856f ? cube_root(t) : 7.787f * t + lab_offset; }

inline float lab_g(float t) { return t > 0.206893f ? t * t * t : (t - lab_offset) / 7.787f; }

}  // namespace colour_detail

inline float cube_root(float t) {
    using namespace colour_detail;
    if (!(t >= 0x1p-7f && t < 0x1p6f)) return std::cbrt(t);
    // t = m 2^e with m in [0.5, 1) and e in [-6, 6]. The root of m starts
    // as a quadratic guess u in double rounded to float, takes one Halley
    // step in double from u and its cube in float, and is scaled by the
    // root of 2^(e % 3) and then, exactly, by 2^(e / 3), both quotients
    // taken toward zero as C divides.
    const auto bits = std::bit_cast<uint32_t>(t);
    const int e = int(bits >> 23) - 126;
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
    const double md = m;
    const auto u = float(0.492659620528969547 + (0.697570460207922770 - 0.191502161678719066 * md) * md);
    const float u3 = u * u * u;
    const auto root =
        float(double(u) * (double(u3) + 2.0 * md) / (2.0 * double(u3) + md) * octave_roots[2 + e % 3]);
    return root * powers_of_two[2 + e / 3];
}

inline Lab linear_to_lab(float r, float g, float b) {
    using namespace colour_detail;
    const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / white_x;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / white_z;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

inline Rgb lab_to_linear(const Lab& lab) {
    using namespace colour_detail;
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

inline float luminance_to_lightness(float y) { return 116.0f * colour_detail::lab_f(y) - 16.0f; }

inline float lightness_to_luminance(float l) { return colour_detail::lab_g((l + 16.0f) / 116.0f); }

}  // namespace zentaril
