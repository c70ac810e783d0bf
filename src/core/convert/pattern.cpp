#include "core/convert/pattern.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cassert>
#include <limits>

#include "core/convert/linear_light.h"
#include "core/convert/nearest_colour.h"
#include "core/convert/pair_table.h"

namespace zentaril {

PairRamps pair_ramps(const PaletteLab& palette, size_t levels, float wide_factor) {
    assert(levels > 0);
    PairRamps ramps;
    ramps.levels = levels;
    ramps.wide_factor = wide_factor;
    ramps.entries.reserve(pair_count * (levels + 1));
    ramps.pair_distances.reserve(pair_count);
    const PaletteLinear linear = linear_palette(palette);
    const auto steps = static_cast<float>(levels);

    for (const auto& pair : build_pair_table().pairs) {
        const uint8_t a = pair[0], b = pair[1];
        ramps.pair_distances.push_back(lab_distance(palette[a], palette[b]));
        for (size_t k = 0; k <= levels; ++k) {
            if (k == 0) {
                ramps.entries.push_back(palette[a]);
            } else if (k == levels) {
                ramps.entries.push_back(palette[b]);
            } else {
                const float t = static_cast<float>(k) / steps;
                Rgb mixed{};
                for (size_t c = 0; c < 3; ++c) {
                    const float v = linear[a][c] + (linear[b][c] - linear[a][c]) * t;
                    mixed[c] = linear_to_srgb255(v);
                }
                ramps.entries.push_back(srgb_to_lab(mixed));
            }
        }
    }

    ramps.step_penalty.resize(levels + 1);
    for (size_t k = 0; k <= levels; ++k) {
        const float t = static_cast<float>(k) / steps;
        float u = t * (1.0f - t);
        if (wide_factor > 0.0f && u > 0.0f)
            u *= 1.0f + wide_factor * (0.5f / std::min(t, 1.0f - t) - 1.0f);
        ramps.step_penalty[k] = u;
    }
    return ramps;
}

RampChoice ramp_context(const PairRamps& ramps, const Lab& colour, uint16_t mask, float spread) {
    uint8_t allowed[16];
    size_t count = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask & (1u << c)) allowed[count++] = c;
    RampChoice best{0, 0, 0, std::numeric_limits<float>::infinity()};
    if (count == 0) return best;

    const size_t stride = ramps.levels + 1;
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t ci = allowed[i];
        for (size_t j = i; j < count; ++j) {
            const uint8_t cj = allowed[j];
            const size_t p = pair_index(ci, cj);
            const float base = ramps.pair_distances[p] * spread;
            const Lab* entry = ramps.entries.data() + p * stride;
            const size_t last = ci == cj ? 0 : ramps.levels;
            for (size_t k = 0; k <= last; ++k) {
                const float cost = lab_distance(colour, entry[k]) + ramps.step_penalty[k] * base;
                if (!found || cost < best.cost) {
                    best = RampChoice{k, ci, cj, cost};
                    found = true;
                }
            }
        }
    }
    return best;
}

std::vector<uint8_t> quantize_pattern(const RgbImage& image, const PaletteLab& palette,
                                      std::span<const uint16_t> masks,
                                      const std::optional<EdgeMask>& edges,
                                      const ThresholdMatrix& matrix, float spread,
                                      size_t pixel_width, size_t pixel_height) {
    const size_t w = image.width, n = image.pixel_count();
    assert(masks.empty() || masks.size() == n);
    assert(!edges || edges->flags.size() == n);
    const PairRamps ramps =
        pair_ramps(palette, matrix.levels, pixel_width > pixel_height ? 0.3f : 0.0f);
    const auto levels = static_cast<float>(ramps.levels);
    // The cell step converted the very same target to Lab already, and the
    // conversion hands its values out again.
    const std::vector<Lab> target = colors_to_lab(image.pixels);

    std::vector<uint8_t> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const Lab& lab = target[i];
            const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
            if (edges && edges->flags[i]) {
                out[i] = nearest_allowed(lab, mask, palette);
                continue;
            }
            const RampChoice choice = ramp_context(ramps, lab, mask, spread);
            const float t = matrix.at(i % w, i / w);
            out[i] = static_cast<float>(choice.level) / levels > t ? choice.second : choice.first;
        }
    });
    return out;
}

}  // namespace zentaril
