#include "core/convert/colour/image.h"

#include <algorithm>

namespace zentaril {

RgbImage RgbImage::filled(size_t width, size_t height, float r, float g, float b) {
    RgbImage image{std::vector<float>(width * height * 3), width, height};
    if (r != 0.0f || g != 0.0f || b != 0.0f)
        for (size_t i = 0; i < width * height; ++i) {
            image.pixels[3 * i] = r;
            image.pixels[3 * i + 1] = g;
            image.pixels[3 * i + 2] = b;
        }
    return image;
}

Picture scale_up(const Picture& picture, size_t fx, size_t fy) {
    const size_t w = picture.width * fx;
    const size_t h = picture.height * fy;
    Picture out{std::vector<uint8_t>(w * h), w, h};
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = picture.pixels.data() + (y / fy) * picture.width;
        uint8_t* dst = out.pixels.data() + y * w;
        for (size_t x = 0; x < w; ++x) dst[x] = src[x / fx];
    }
    return out;
}

RgbImage halve_width(const RgbImage& image) {
    const size_t w = image.width / 2;
    RgbImage out{std::vector<float>(w * image.height * 3), w, image.height};
    for (size_t y = 0; y < image.height; ++y) {
        const float* src = image.pixels.data() + y * image.width * 3;
        float* dst = out.pixels.data() + y * w * 3;
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c)
                dst[3 * x + c] = (src[6 * x + c] + src[6 * x + 3 + c]) * 0.5f;
    }
    return out;
}

std::vector<uint8_t> pixels_by_column(const Picture& picture) {
    std::vector<uint8_t> out(picture.width * picture.height);
    size_t i = 0;
    for (size_t x = 0; x < picture.width; ++x)
        for (size_t y = 0; y < picture.height; ++y)
            out[i++] = picture.pixels[y * picture.width + x] & 15;
    return out;
}

std::vector<uint8_t> pack_column_pairs(const Picture& picture) {
    const size_t pairs = (picture.width + 1) / 2;
    std::vector<uint8_t> out(pairs * picture.height);
    for (size_t k = 0; k < pairs; ++k)
        for (size_t y = 0; y < picture.height; ++y) {
            const uint8_t* row = picture.pixels.data() + y * picture.width;
            const uint8_t left = row[2 * k] & 15;
            const bool has_right = 2 * k + 1 < picture.width;
            out[k * picture.height + y] =
                has_right ? uint8_t((row[2 * k + 1] << 4) | left) : left;
        }
    return out;
}

}  // namespace zentaril

namespace zentaril {

Picture unpack_nybble_pixels(std::span<const uint8_t> bytes, size_t width, size_t height) {
    Picture out = Picture::filled(width, height);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = out.pixels.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            const size_t at = (x / 2) * height + y;
            const uint8_t byte = at < bytes.size() ? bytes[at] : 0;
            row[x] = (x & 1) ? uint8_t(byte >> 4) : uint8_t(byte & 15);
        }
    }
    return out;
}

}  // namespace zentaril
