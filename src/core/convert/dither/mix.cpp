#include "core/convert/dither/mix.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "core/convert/colour/nearest_colour.h"

namespace zentaril {

void mix_sequence(const Rgb& target, uint16_t mask, const PaletteLab& palette,
                  const PaletteLinear& linear, float amount, std::span<uint8_t> out) {
    assert(!out.empty());
    Rgb error{0.0f, 0.0f, 0.0f};
    for (uint8_t& slot : out) {
        const Lab probe = linear_to_lab(target[0] + amount * error[0],
                                        target[1] + amount * error[1],
                                        target[2] + amount * error[2]);
        const uint8_t chosen = nearest_allowed(probe, mask, palette);
        slot = chosen;
        for (size_t k = 0; k < 3; ++k) error[k] = error[k] + target[k] - linear[chosen][k];
    }
}

float mix_error(const Lab& target, std::span<const uint8_t> sequence, const PaletteLab& palette,
                const PaletteLinear& linear, float weight) {
    assert(!sequence.empty());
    const auto n = static_cast<float>(sequence.size());
    Rgb light{0.0f, 0.0f, 0.0f};
    Lab centre{};
    for (uint8_t c : sequence) {
        for (size_t k = 0; k < 3; ++k) light[k] += linear[c][k];
        centre.l += palette[c].l;
        centre.a += palette[c].a;
        centre.b += palette[c].b;
    }
    const Lab mean = linear_to_lab(light[0] / n, light[1] / n, light[2] / n);
    centre = Lab{centre.l / n, centre.a / n, centre.b / n};
    float scatter = 0.0f;
    for (uint8_t c : sequence) scatter += lab_distance(palette[c], centre);
    return lab_distance(target, mean) + weight * scatter / n;
}

uint8_t pattern_color(const Rgb& rgb, uint16_t mask, const PaletteLab& palette,
                      const PaletteLinear& linear, size_t pattern_length, float amount,
                      float spread, float threshold) {
    const Lab lab = srgb_to_lab(rgb);
    if ((mask & static_cast<uint16_t>(mask - 1)) == 0 || pattern_length < 2 || amount <= 0.0f)
        return nearest_allowed(lab, mask, palette);

    const size_t n = std::min(pattern_length, max_mix_length);
    const Rgb target{srgb255_to_linear(rgb[0]), srgb255_to_linear(rgb[1]),
                     srgb255_to_linear(rgb[2])};
    std::array<uint8_t, max_mix_length> first{};
    std::array<uint8_t, max_mix_length> second{};
    std::span<uint8_t> seq(first.data(), n);
    mix_sequence(target, mask, palette, linear, amount, seq);

    // A sequence may reach for a distant colour to balance the error, which
    // shows as coarse grain. Try again with only the colours near the pixel
    // and keep whichever sequence scores better.
    const float weight = spread * 0.5f;
    if (weight > 0.0f) {
        float best = 0.0f;
        bool found = false;
        std::array<float, 16> distance{};
        for (size_t c = 0; c < 16; ++c) {
            if (!(mask & (1u << c))) continue;
            distance[c] = lab_distance(lab, palette[c]);
            if (!found || distance[c] < best) best = distance[c];
            found = true;
        }
        uint16_t near = 0;
        for (size_t c = 0; c < 16; ++c)
            if ((mask & (1u << c)) && distance[c] <= 9.0f * best + 1.0f)
                near = static_cast<uint16_t>(near | (1u << c));
        const bool strays =
            std::any_of(seq.begin(), seq.end(), [near](uint8_t c) { return !(near & (1u << c)); });
        if (strays) {
            std::span<uint8_t> retry(second.data(), n);
            mix_sequence(target, near, palette, linear, amount, retry);
            if (mix_error(lab, retry, palette, linear, weight) <
                mix_error(lab, seq, palette, linear, weight))
                seq = retry;
        }
    }

    // Darker colours go to the low thresholds, so a tile shows the mix as
    // clusters ordered by lightness rather than at random. Only one entry of
    // the sorted sequence is wanted, so count each colour and walk the
    // colours in (L*, colour number) order instead of sorting.
    size_t index = 0;
    const float scaled = threshold * static_cast<float>(n);
    if (scaled > 0.0f) index = scaled >= static_cast<float>(n) ? n - 1 : static_cast<size_t>(scaled);
    index = std::min(index, n - 1);

    std::array<uint8_t, 16> count{};
    for (uint8_t c : seq) ++count[c];
    std::array<uint8_t, 16> order{};
    size_t present = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (count[c]) order[present++] = c;
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(present),
              [&palette](uint8_t p, uint8_t q) {
                  if (palette[p].l != palette[q].l) return palette[p].l < palette[q].l;
                  return p < q;
              });
    size_t seen = 0;
    for (size_t k = 0; k < present; ++k) {
        seen += count[order[k]];
        if (index < seen) return order[k];
    }
    return order[present - 1];
}

}  // namespace zentaril
