#pragma once
// The photo-like picture as a decoded source file, opaque, as the slider and
// "best" benchmarks convert it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/picture/source.h"
#include "photo_like.h"

namespace zentaril::bench {

inline DecodedPicture photo_source(uint32_t w, uint32_t h) {
    const RgbImage img = photo_like(w, h, 12345);
    DecodedPicture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4), false};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (size_t c = 0; c < 3; ++c) pic.pixels[4 * i + c] = uint8_t(img.pixels[3 * i + c]);
        pic.pixels[4 * i + 3] = 255;
    }
    return pic;
}

}  // namespace zentaril::bench
