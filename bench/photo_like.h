#pragma once
// The picture the conversion benchmarks run on: what photographs have, smooth
// light, fine texture at several scales, a hard-edged shape and noise.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "core/convert/colour/image.h"

namespace zentaril::bench {

inline RgbImage photo_like(size_t w, size_t h, uint32_t seed) {
    RgbImage img = RgbImage::filled(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-6.0f, 6.0f);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float texture = 18.0f * std::sin(u * 61.0f + std::sin(v * 17.0f) * 3.0f) *
                                  std::cos(v * 43.0f - u * 7.0f);
            const bool inside = (u - 0.6f) * (u - 0.6f) + (v - 0.45f) * (v - 0.45f) < 0.06f;
            float* p = img.at(x, y);
            p[0] = std::clamp((inside ? 190.0f : 90.0f + 80.0f * v) + texture + noise(rng), 0.0f, 255.0f);
            p[1] = std::clamp((inside ? 120.0f : 140.0f - 60.0f * u) + texture + noise(rng), 0.0f, 255.0f);
            p[2] = std::clamp((inside ? 70.0f : 200.0f - 120.0f * v) + 0.5f * texture + noise(rng), 0.0f, 255.0f);
        }
    return img;
}

}  // namespace zentaril::bench
