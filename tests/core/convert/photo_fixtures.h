#pragma once
// The photo-like test picture: smooth light, soft blobs of colour, a few
// hard-edged shapes and a fine grain, so that cells see gradients, outlines
// and texture as they do in real photographs. Every test that wants a
// photograph takes this one, as a conversion target or as a decoded source.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/picture/source.h"

namespace zentaril::testing {

inline RgbImage draw_photo_like(size_t w, size_t h, uint32_t seed) {
    uint32_t state = seed * 747796405u + 2891336453u;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return float((state >> 8) & 0xFFFF) / 65535.0f;
    };
    // The light: a tilted gradient between two colours.
    const float c0[3] = {40 + 150 * next(), 40 + 150 * next(), 40 + 150 * next()};
    const float c1[3] = {40 + 150 * next(), 40 + 150 * next(), 40 + 150 * next()};
    const float tilt = next() * 6.2831853f;
    struct Blob {
        float x, y, r, rgb[3], amount;
    };
    std::vector<Blob> blobs(6);
    for (Blob& b : blobs) {
        b = {next() * float(w), next() * float(h), (0.1f + 0.3f * next()) * float(std::max(w, h)),
             {255 * next(), 255 * next(), 255 * next()}, 0.4f + 0.5f * next()};
    }
    struct Disc {
        float x, y, r, rgb[3];
    };
    std::vector<Disc> discs(3);
    for (Disc& d : discs)
        d = {next() * float(w), next() * float(h), (0.04f + 0.12f * next()) * float(std::max(w, h)),
             {255 * next(), 255 * next(), 255 * next()}};

    RgbImage image = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const float u = (float(x) / float(std::max<size_t>(w, 1)) - 0.5f) * std::cos(tilt) +
                            (float(y) / float(std::max<size_t>(h, 1)) - 0.5f) * std::sin(tilt) + 0.5f;
            float rgb[3];
            for (int k = 0; k < 3; ++k) rgb[k] = c0[k] + (c1[k] - c0[k]) * u;
            for (const Blob& b : blobs) {
                const float dx = float(x) - b.x, dy = float(y) - b.y;
                const float g = b.amount * std::exp(-(dx * dx + dy * dy) / (2 * b.r * b.r));
                for (int k = 0; k < 3; ++k) rgb[k] += (b.rgb[k] - rgb[k]) * g;
            }
            for (const Disc& d : discs) {
                const float dx = float(x) - d.x, dy = float(y) - d.y;
                if (dx * dx + dy * dy < d.r * d.r)
                    for (int k = 0; k < 3; ++k) rgb[k] = d.rgb[k];
            }
            const float grain = (next() - 0.5f) * 18.0f;
            float* p = image.at(x, y);
            for (int k = 0; k < 3; ++k) p[k] = std::clamp(rgb[k] + grain, 0.0f, 255.0f);
        }
    }
    return image;
}

// The picture of a size and seed is drawn once a program and copied to each
// test that takes it: under the sanitizers, with the tests' own files
// unoptimised, one 360 x 240 picture takes a quarter of a second to draw,
// and a program's tests take the same few pictures again and again.
inline RgbImage photo_like(size_t w, size_t h, uint32_t seed) {
    static std::mutex lock;
    static std::map<std::tuple<size_t, size_t, uint32_t>, RgbImage> drawn;
    const std::lock_guard hold(lock);
    const auto key = std::tuple{w, h, seed};
    auto found = drawn.find(key);
    if (found == drawn.end()) found = drawn.emplace(key, draw_photo_like(w, h, seed)).first;
    return found->second;
}

// The same picture as a decoded source file: opaque 8-bit RGBA.
inline DecodedPicture photo_source(uint32_t w, uint32_t h, uint32_t seed) {
    const RgbImage image = photo_like(w, h, seed);
    DecodedPicture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4), false};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (size_t k = 0; k < 3; ++k)
            pic.pixels[4 * i + k] = static_cast<uint8_t>(image.pixels[3 * i + k] + 0.5f);
        pic.pixels[4 * i + 3] = 255;
    }
    return pic;
}

}  // namespace zentaril::testing
