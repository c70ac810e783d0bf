#include "core/convert/colour.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <tbb/parallel_for.h>

namespace zentaril {

namespace {

constexpr float white_x = 0.9505f;
constexpr float white_z = 1.089f;
constexpr float lab_offset = 16.0f / 116.0f;

// The cube roots of 2^k for k = -2 .. 2, in double, as the C library
// scales its roots with them.
constexpr double root_of_two = 1.2599210498948731648;
constexpr double root_of_four = 1.5874010519681994748;
constexpr double octave_roots[5] = {1.0 / root_of_four, 1.0 / root_of_two, 1.0, root_of_two,
                                    root_of_four};
constexpr float powers_of_two[5] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};

float lab_f(float t) { return t > 0.008856f ? cube_root(t) : 7.787f * t + lab_offset; }

float lab_g(float t) { return t > 0.206893f ? t * t * t : (t - lab_offset) / 7.787f; }

}  // namespace

float cube_root(float t) {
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

// The Lab maths, once: linear light to XYZ (D65 white) and through the Lab
// curve, and back. The sRGB conversions add the sRGB decoding and encoding
// around them.
Lab linear_to_lab(float r, float g, float b) {
    const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / white_x;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / white_z;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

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

float luminance_to_lightness(float y) { return 116.0f * lab_f(y) - 16.0f; }

float lightness_to_luminance(float l) { return lab_g((l + 16.0f) / 116.0f); }

Lab srgb_to_lab(float r, float g, float b) {
    return linear_to_lab(srgb_unit_to_linear(r / 255.0f), srgb_unit_to_linear(g / 255.0f),
                         srgb_unit_to_linear(b / 255.0f));
}

Rgb lab_to_srgb(const Lab& lab) {
    const Rgb linear = lab_to_linear(lab);
    return Rgb{linear_to_srgb255(linear[0]), linear_to_srgb255(linear[1]),
               linear_to_srgb255(linear[2])};
}

namespace {

// A slider step that moves a dither setting renders the same target again,
// and one render asks for its Lab values in several places. The last few
// conversions are kept and handed out again when the very same pixels (bit
// for bit) come back, so the answer is always what converting would give.
template <typename Value>
class ConversionMemo {
public:
    template <typename Convert>
    std::vector<Value> get(std::span<const float> rgb, Convert convert) {
        const size_t n = rgb.size() / 3;
        if (n < min_pixels || n > max_pixels) return convert(rgb);
        {
            std::lock_guard lock(mutex_);
            for (const Entry& e : entries_)
                if (same_pixels(e.rgb, rgb)) return e.values;
        }
        std::vector<Value> out = convert(rgb);
        std::lock_guard lock(mutex_);
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        slot.rgb.assign(rgb.begin(), rgb.end());
        slot.values = out;
        return out;
    }

private:
    static constexpr size_t min_pixels = 4096;
    static constexpr size_t max_pixels = 512 * 512;
    struct Entry {
        std::vector<float> rgb;
        std::vector<Value> values;
    };
    static bool same_pixels(const std::vector<float>& kept, std::span<const float> rgb) {
        return kept.size() == rgb.size() &&
               std::memcmp(kept.data(), rgb.data(), rgb.size_bytes()) == 0;
    }
    std::mutex mutex_;
    std::array<Entry, 2> entries_;
    size_t next_ = 0;
};

ConversionMemo<Lab> lab_memo;
ConversionMemo<float> linear_memo;

std::vector<Lab> convert_to_lab(std::span<const float> rgb) {
    const size_t n = rgb.size() / 3;
    std::vector<Lab> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i)
                              out[i] = srgb_to_lab(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
                      });
    return out;
}

std::vector<float> convert_to_linear(std::span<const float> rgb) {
    std::vector<float> out(rgb.size());
    const std::array<float, 256>& table = srgb_to_linear_table();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rgb.size(), 3 * 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i)
                              out[i] = srgb255_to_linear(rgb[i], table);
                      });
    return out;
}

}  // namespace

std::vector<Lab> colors_to_lab(std::span<const float> rgb) {
    return lab_memo.get(rgb, convert_to_lab);
}

std::vector<float> colors_to_linear(std::span<const float> rgb) {
    return linear_memo.get(rgb, convert_to_linear);
}

const std::array<float, 256>& srgb_to_linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgb_unit_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

}  // namespace zentaril
