#include "core/convert/colour/edge_mask.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/convert/colour/colour.h"
#include "core/convert/lanes/parallel_rows.h"

namespace zentaril {

float sobel_energy(std::span<const float> plane, size_t w, size_t h, size_t index) {
    assert(w > 0 && h > 0 && index < w * h && plane.size() == w * h);
    const size_t x = index % w;
    const size_t y = index / w;
    const size_t xl = x == 0 ? 0 : x - 1, xr = std::min(x + 1, w - 1);
    const size_t yu = y == 0 ? 0 : y - 1, yd = std::min(y + 1, h - 1);
    auto p = [&](size_t px, size_t py) { return plane[py * w + px]; };
    const float gx = p(xr, yu) + 2.0f * p(xr, y) + p(xr, yd) - p(xl, yu) - 2.0f * p(xl, y) -
                     p(xl, yd);
    const float gy = p(xl, yd) + 2.0f * p(x, yd) + p(xr, yd) - p(xl, yu) - 2.0f * p(x, yu) -
                     p(xr, yu);
    return gx * gx + gy * gy;
}

void grow_edge_mask(EdgeMask& mask, uint32_t passes) {
    const size_t w = mask.width, h = mask.height;
    assert(mask.flags.size() == w * h);
    std::vector<uint8_t> before;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        before = mask.flags;
        bool changed = false;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t i = y * w + x;
                if (before[i]) continue;
                if ((x > 0 && before[i - 1]) || (x + 1 < w && before[i + 1]) ||
                    (y > 0 && before[i - w]) || (y + 1 < h && before[i + w])) {
                    mask.flags[i] = 1;
                    changed = true;
                }
            }
        // Once nothing grows, further passes cannot change anything.
        if (!changed) break;
    }
}

std::optional<EdgeMask> edge_mask(const RgbImage& target, float protect, uint32_t grow) {
    const size_t w = target.width, h = target.height, n = w * h;
    if (!(protect > 0.0f) || n == 0) return std::nullopt;

    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    std::vector<float> planes(3 * n);
    float* pl = planes.data();
    float* pa = pl + n;
    float* pb = pa + n;
    for (size_t i = 0; i < n; ++i) {
        pl[i] = lab[i].l;
        pa[i] = lab[i].a;
        pb[i] = lab[i].b;
    }

    std::vector<float> energy(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h, rows_per_piece(w)), [&](const tbb::blocked_range<size_t>& rows) {
        for (size_t y = rows.begin(); y != rows.end(); ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t i = y * w + x;
                energy[i] = sobel_energy({pl, n}, w, h, i) + sobel_energy({pa, n}, w, h, i) +
                            sobel_energy({pb, n}, w, h, i);
            }
    });

    EdgeMask mask{std::vector<uint8_t>(n, 0), w, h};
    const float limit = (1.0f - protect) * 52.0f + 8.0f;
    for (size_t i = 0; i < n; ++i) mask.flags[i] = std::sqrt(energy[i]) / 4.0f > limit ? 1 : 0;

    grow_edge_mask(mask, grow);
    return mask;
}

}  // namespace zentaril
