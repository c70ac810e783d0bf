#pragma once
// Small pictures, masks and helpers shared by the dithering tests.
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"

namespace zentaril::testing {

inline const PaletteLab& colodore_lab() {
    static const PaletteLab lab = palette_to_lab(colodore_palette());
    return lab;
}

// A picture of pseudo-random colours (a fixed generator, so every run and
// every build sees the same picture).
inline RgbImage noise_image(size_t w, size_t h, uint32_t seed) {
    RgbImage image = RgbImage::filled(w, h);
    uint32_t state = seed * 2654435761u + 12345u;
    for (float& v : image.pixels) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>((state >> 8) % 25600u) / 100.0f;
    }
    return image;
}

// A smooth picture: a diagonal gradient with some colour in it.
inline RgbImage gradient_image(size_t w, size_t h) {
    RgbImage image = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[0] = 255.0f * static_cast<float>(x) / static_cast<float>(w);
            p[1] = 255.0f * static_cast<float>(y) / static_cast<float>(h);
            p[2] = 255.0f * static_cast<float>(x + y) / static_cast<float>(w + h);
        }
    return image;
}

// One colour mask a pixel from one mask a cell of cw x ch pixels; the masks
// cycle through `sets`.
inline std::vector<uint16_t> cell_masks(size_t w, size_t h, size_t cw, size_t ch,
                                        const std::vector<uint16_t>& sets) {
    std::vector<uint16_t> masks(w * h);
    const size_t cols = (w + cw - 1) / cw;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            masks[y * w + x] = sets[((y / ch) * cols + x / cw) % sets.size()];
    return masks;
}

// n Lab colours drawn from the seed: L from 0 to 100, a and b from -60 to 60.
inline std::vector<Lab> random_lab(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> l(0, 100), ab(-60, 60);
    std::vector<Lab> out(n);
    for (Lab& p : out) p = {l(rng), ab(rng), ab(rng)};
    return out;
}

// Four-colour cell masks as a multicolour bitmap has them: a shared
// background (colour 0) and three more colours that change from cell to cell.
inline std::vector<uint16_t> four_colour_cells(size_t w, size_t h, size_t cw, size_t ch) {
    std::vector<uint16_t> sets;
    for (uint16_t k = 0; k < 13; ++k)
        sets.push_back(static_cast<uint16_t>(1u | (1u << (1 + k % 15)) | (1u << (1 + (k + 4) % 15)) |
                                             (1u << (1 + (k + 9) % 15))));
    return cell_masks(w, h, cw, ch, sets);
}

// The nearest colour of a mask, the slow obvious way: the smallest distance,
// then the lowest colour number among those at that distance.
inline uint8_t nearest_by_hand(const float* rgb, uint16_t mask, const PaletteLab& palette) {
    const Lab lab = srgb_to_lab(rgb[0], rgb[1], rgb[2]);
    float best = 1e30f;
    for (int c = 0; c < 16; ++c)
        if (mask >> c & 1) best = std::min(best, lab_distance(lab, palette[c]));
    for (int c = 0; c < 16; ++c)
        if ((mask >> c & 1) && lab_distance(lab, palette[c]) == best) return uint8_t(c);
    return 0;
}

// The result of `fn` on one thread and on every thread the machine has.
template <typename T>
std::pair<T, T> one_and_many_threads(const std::function<T()>& fn) {
    T one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = fn();
    }
    T many;
    {
        tbb::global_control wide(tbb::global_control::max_allowed_parallelism, 8);
        many = fn();
    }
    return {one, many};
}

}  // namespace zentaril::testing
