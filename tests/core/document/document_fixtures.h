#pragma once
// Builders for the document tests: a small colourful source picture, so
// that refinement has something to do, settings of a format and size, and a
// layer's colour value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/convert/colour/normalize.h"
#include "core/document/records.h"
#include "core/picture/source.h"
#include "core/settings/settings.h"

namespace zentaril::testing {

// Red rising along the rows (shifted by `seed`), green down the columns and
// blue from their crossing.
inline std::shared_ptr<const DecodedPicture> test_pixels(uint32_t w, uint32_t h, uint8_t seed = 0) {
    auto pixels = std::make_shared<DecodedPicture>();
    pixels->width = w;
    pixels->height = h;
    pixels->pixels.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = pixels->pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 4 + seed);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x ^ y) * 3);
            p[3] = 255;
        }
    return pixels;
}

inline SourcePicture test_source(uint32_t w = 64, uint32_t h = 48, uint8_t seed = 0) {
    return SourcePicture{"test.png", "/tmp/test.png", test_pixels(w, h, seed)};
}

// The default settings for `format` at w x h (0 for the format's own size),
// normalised as the document keeps them.
inline Settings sized(Format format, uint64_t w = 0, uint64_t h = 0) {
    Settings s = default_settings();
    s.format = format;
    s.w = w;
    s.h = h;
    return normalize_settings(s);
}

// The colour of a sketch layer pixel, in the layer's memory order.
inline uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t p = 0;
    std::memcpy(&p, bytes, 4);
    return p;
}

}  // namespace zentaril::testing
