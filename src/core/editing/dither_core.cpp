#include "core/editing/dither_core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <span>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/linear_light.h"
#include "core/convert/dither/mix.h"
#include "core/convert/colour/nearest_colour.h"

namespace zentaril {
namespace {

// A channel rounded half away from zero and held to 0..255.
uint32_t channel_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint32_t(std::lround(v));
}

struct PixelKey {
    uint32_t rgb;
    uint16_t allowed;
    [[nodiscard]] uint64_t packed() const { return (uint64_t(rgb) << 16) | allowed; }
};

// The results of one call by pixel key: an open-addressing table sized once
// for the piece (at most one entry a pixel), so that working out a new
// colour allocates nothing.
template <typename Value>
class KeyMemo {
public:
    explicit KeyMemo(size_t pixels) {
        size_t capacity = 16;
        while (capacity < 2 * pixels) capacity *= 2;
        slots_.assign(capacity, empty);
        values_.reserve(pixels);
        index_.resize(capacity);
    }

    // The value stored under the key, made by `make` on the first look-up.
    template <typename Make>
    const Value& get(const PixelKey& key, Make&& make) {
        const uint64_t packed = key.packed();
        size_t slot = size_t((packed * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
        while (slots_[slot] != empty) {
            if (slots_[slot] == packed) return values_[index_[slot]];
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = packed;
        index_[slot] = uint32_t(values_.size());
        values_.push_back(make());
        return values_.back();
    }

private:
    static constexpr uint64_t empty = ~uint64_t(0);  // keys use 40 bits
    std::vector<uint64_t> slots_;
    std::vector<uint32_t> index_;
    std::vector<Value> values_;
};

PixelKey key_of(const float* px, uint16_t allowed) {
    return {(channel_byte(px[0]) << 16) | (channel_byte(px[1]) << 8) | channel_byte(px[2]),
            allowed};
}

Rgb key_colour(const PixelKey& key) {
    return {float(key.rgb >> 16), float((key.rgb >> 8) & 0xFF), float(key.rgb & 0xFF)};
}

size_t pattern_length(ThresholdKind kind) {
    switch (kind) {
        case ThresholdKind::bayer2: return 4;
        case ThresholdKind::bayer8: return 32;
        default: return 16;
    }
}

// The longest pattern (bayer8).
constexpr size_t max_pattern = 32;
using Pattern = std::array<uint8_t, max_pattern>;

// The pattern of one colour: a mix sequence sorted dark to light, or the
// nearest allowed colour repeated when there is nothing to mix.
Pattern make_pattern(const Rgb& c, uint16_t allowed, const PaletteLab& palette,
                     const PaletteLinear& linear, size_t length, float a, float s) {
    const Lab lab = srgb_to_lab(c);
    Pattern pattern{};
    if (a <= 0 || std::popcount(unsigned(allowed)) <= 1) {
        pattern.fill(nearest_allowed(lab, allowed, palette));
        return pattern;
    }
    const Rgb target{srgb255_to_linear(c[0]), srgb255_to_linear(c[1]), srgb255_to_linear(c[2])};
    std::span<uint8_t> seq(pattern.data(), length);
    mix_sequence(target, allowed, palette, linear, a, seq);
    if (s > 0) {
        float best = std::numeric_limits<float>::infinity();
        for (size_t k = 0; k < 16; ++k)
            if (allowed & (1u << k)) best = std::min(best, lab_distance(lab, palette[k]));
        uint16_t near = 0;
        for (size_t k = 0; k < 16; ++k)
            if ((allowed & (1u << k)) && lab_distance(lab, palette[k]) <= 9 * best + 1)
                near = uint16_t(near | (1u << k));
        if (std::any_of(seq.begin(), seq.end(), [near](uint8_t k) { return !(near & (1u << k)); })) {
            Pattern retry{};
            const std::span<uint8_t> second(retry.data(), length);
            mix_sequence(target, near, palette, linear, a, second);
            if (mix_error(lab, seq, palette, linear, s) > mix_error(lab, second, palette, linear, s))
                pattern = retry;
        }
    }
    // Dark to light by L* in the floats' total order, the lower colour
    // number first among equals.
    std::sort(seq.begin(), seq.end(), [&](uint8_t x, uint8_t y) {
        const auto order = std::strong_order(palette[x].l, palette[y].l);
        return order != 0 ? order < 0 : x < y;
    });
    return pattern;
}

// The entry a threshold picks: Q x t, saturating, at most Q - 1.
size_t threshold_entry(float t, size_t q) {
    const float scaled = float(q) * t;
    if (!(scaled > 0)) return 0;
    if (scaled >= float(q - 1)) return q - 1;
    return size_t(scaled);
}

std::vector<uint8_t> pattern_mode(const ThresholdDither& piece) {
    const size_t n = piece.image->pixel_count();
    const size_t q = pattern_length(piece.kind);
    const float a = std::clamp(piece.amount, 0.0f, 1.0f) * 0.5f;
    const float s = piece.spread * 0.5f;
    const PaletteLinear linear = linear_palette(piece.palette);
    KeyMemo<Pattern> memo(n);
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (piece.mask[i] != 1) continue;
        const PixelKey key = key_of(piece.image->pixels.data() + 3 * i, piece.allowed[i]);
        const Pattern& pattern = memo.get(key, [&] {
            return make_pattern(key_colour(key), key.allowed, piece.palette, linear, q, a, s);
        });
        out[i] = pattern[threshold_entry(piece.thresholds[i], q)];
    }
    return out;
}

float lin(float byte) {
    const float v = byte / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

struct PairChoice {
    uint8_t a = 0, b = 0;
    float t = 0;
};

std::vector<uint8_t> pair_mode(const ThresholdDither& piece) {
    const size_t n = piece.image->pixel_count();
    uint64_t steps = piece.levels.value_or(16);
    steps = std::clamp<uint64_t>(steps, 1, 4096);
    std::array<Rgb, 16> linear{};
    for (size_t c = 0; c < 16; ++c)
        for (size_t k = 0; k < 3; ++k) linear[c][k] = lin(float(piece.palette_rgb[c][k]));
    const PaletteLab& lab = piece.palette;
    // The ramp of every pair a < b, steps + 1 points from a to b.
    std::vector<Lab> ramps(256 * (steps + 1));
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = a + 1; b < 16; ++b)
            for (uint64_t i = 0; i <= steps; ++i) {
                const float t = float(i) / float(steps);
                Rgb mix{};
                for (size_t k = 0; k < 3; ++k) mix[k] = (1 - t) * linear[a][k] + t * linear[b][k];
                ramps[(16 * a + b) * (steps + 1) + i] = linear_to_lab(mix);
            }
    auto choose = [&](const PixelKey& key) {
        const Rgb c = key_colour(key);
        const Rgb x{lin(c[0]), lin(c[1]), lin(c[2])};
        const Lab p = linear_to_lab(x);
        std::array<uint8_t, 16> colours{};
        size_t count = 0;
        for (uint8_t k = 0; k < 16; ++k)
            if (key.allowed & (1u << k)) colours[count++] = k;
        if (count == 0) return PairChoice{};
        float best = std::numeric_limits<float>::infinity();
        PairChoice result{colours[0], colours[0], 0};
        for (size_t ia = 0; ia < count; ++ia) {
            const uint8_t a = colours[ia];
            if (const float d = lab_distance(p, lab[a]); d < best) {
                best = d;
                result = {a, a, 0};
            }
            for (size_t ib = ia + 1; ib < count; ++ib) {
                const uint8_t b = colours[ib];
                const Rgb D{linear[b][0] - linear[a][0], linear[b][1] - linear[a][1],
                            linear[b][2] - linear[a][2]};
                const float den = 0.2126f * D[0] * D[0] + 0.7152f * D[1] * D[1] + 0.0722f * D[2] * D[2];
                if (!(den > 0)) continue;
                const float num = 0.2126f * D[0] * (x[0] - linear[a][0]) +
                                  0.7152f * D[1] * (x[1] - linear[a][1]) +
                                  0.0722f * D[2] * (x[2] - linear[a][2]);
                const float t = std::clamp(num / den, 0.0f, 1.0f);
                const auto i = uint64_t(std::lround(t * float(steps)));
                const float tr = float(i) / float(steps);
                const float penalty = (1 - tr) * lab_distance(lab[a], lab[b]) * piece.spread * tr;
                if (!(penalty < best)) continue;
                const float total = penalty + lab_distance(p, ramps[(16 * a + b) * (steps + 1) + i]);
                if (total < best) {
                    best = total;
                    result = {a, b, t};
                }
            }
        }
        return result;
    };
    KeyMemo<PairChoice> memo(n);
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (piece.mask[i] != 1) continue;
        const PixelKey key = key_of(piece.image->pixels.data() + 3 * i, piece.allowed[i]);
        const PairChoice& pair = memo.get(key, [&] { return choose(key); });
        out[i] = pair.t > piece.thresholds[i] ? pair.b : pair.a;
    }
    return out;
}

}  // namespace

std::vector<uint8_t> dither_core(const ThresholdDither& piece) {
    return piece.kind == ThresholdKind::pairs ? pair_mode(piece) : pattern_mode(piece);
}

}  // namespace zentaril
