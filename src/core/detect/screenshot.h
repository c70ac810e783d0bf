#pragma once
// Emulator screenshots: the C64's border around the picture, at the sizes
// emulators save, and the whole-number enlargements of them.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/detect/index_image.h"

namespace zentaril {

struct Screenshot {
    IndexImage inner;  // the picture inside the border
    size_t left = 0;
    size_t top = 0;
    uint8_t border = 0;
};

// The picture inside the border of a 384 x 272, 384 x 240, 384 x 247,
// 403 x 284 or 504 x 312 screenshot whose four corners share the border
// colour: the smallest rectangle holding every other pixel, at most
// 320 x 200. None for anything else.
[[nodiscard]] std::optional<Screenshot> detect_screenshot(const IndexImage& image);

// An image read at one pixel scale.
struct ScaledReading {
    IndexImage picture;
    size_t scale = 1;
    bool screenshot = false;
    size_t left = 0;  // the picture's place in the shrunk image
    size_t top = 0;
    uint8_t border = 0;
    size_t shrunk_w = 0;  // the shrunk image's size
    size_t shrunk_h = 0;
};

// The image as scale x scale blocks shrunk to one pixel each: at most
// 320 x 200 it is the picture itself, larger it must be a screenshot. None
// when the size does not divide, the shrunk size passes 504 x 312, or the
// image is not made of such blocks.
[[nodiscard]] std::optional<ScaledReading> detect_at_scale(const IndexImage& image, size_t scale);

}  // namespace zentaril
