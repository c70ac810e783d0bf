#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/image.h"

namespace zentaril {

// The edges of a prepared target: one byte a pixel, row by row, 1 = on an
// edge. The quantisers leave flagged pixels undithered, so outlines stay
// crisp instead of breaking up into dots.
struct EdgeMask {
    std::vector<uint8_t> flags;
    size_t width = 0;
    size_t height = 0;

    friend bool operator==(const EdgeMask&, const EdgeMask&) = default;
};

// Marks the pixels whose summed Sobel gradient over L, a and b exceeds a
// threshold that falls from 60 (protect near 0) to 8 (protect 1), then widens
// the marks by `grow` pixels in the four directions. No mask at all when
// `protect` is 0 or less (or not a number) or the target has no pixels.
[[nodiscard]] std::optional<EdgeMask> edge_mask(const RgbImage& target, float protect,
                                                uint32_t grow);

// Widens the marks by one pixel left, right, up and down per pass, cut at the
// picture's border.
void grow_edge_mask(EdgeMask& mask, uint32_t passes);

// The squared Sobel gradient gx^2 + gy^2 of a plane (one float a pixel, w x h)
// at a pixel index, with coordinates clamped at the border.
[[nodiscard]] float sobel_energy(std::span<const float> plane, size_t w, size_t h, size_t index);

}  // namespace zentaril
