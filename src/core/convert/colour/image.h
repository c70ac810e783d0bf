#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zentaril {

// A rectangle in a picture's pixel coordinates: pixel i covers [i, i + 1).
// The edges may be fractional and may lie outside the picture.
struct Rect {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The indexed C64 picture: one C64 colour number 0-15 a pixel, row by row,
// top row first. Every solver returns one and every exporter reads one.
struct Picture {
    std::vector<uint8_t> pixels;  // exactly width x height bytes
    size_t width = 0;
    size_t height = 0;

    // A picture of the given size with every pixel set to `colour`.
    [[nodiscard]] static Picture filled(size_t width, size_t height, uint8_t colour = 0) {
        return Picture{std::vector<uint8_t>(width * height, colour), width, height};
    }

    [[nodiscard]] uint8_t at(size_t x, size_t y) const {
        assert(x < width && y < height);
        return pixels[y * width + x];
    }
    [[nodiscard]] uint8_t& at(size_t x, size_t y) {
        assert(x < width && y < height);
        return pixels[y * width + x];
    }

    friend bool operator==(const Picture&, const Picture&) = default;
};

// A colour picture of floating-point triples, three floats a pixel, row by
// row. Unless a step says otherwise the triple is sRGB on the scale 0-255,
// unrounded; some steps keep Lab or linear-light values in the same shape.
struct RgbImage {
    std::vector<float> pixels;  // exactly 3 x width x height floats
    size_t width = 0;
    size_t height = 0;

    // An image of the given size with every pixel set to (r, g, b).
    [[nodiscard]] static RgbImage filled(size_t width, size_t height, float r = 0.0f,
                                         float g = 0.0f, float b = 0.0f);

    [[nodiscard]] size_t pixel_count() const { return width * height; }
    [[nodiscard]] const float* row(size_t y) const {
        assert(y < height);
        return pixels.data() + y * width * 3;
    }
    [[nodiscard]] float* row(size_t y) {
        assert(y < height);
        return pixels.data() + y * width * 3;
    }
    // The three channels of pixel (x, y).
    [[nodiscard]] const float* at(size_t x, size_t y) const {
        assert(x < width && y < height);
        return pixels.data() + (y * width + x) * 3;
    }
    [[nodiscard]] float* at(size_t x, size_t y) {
        assert(x < width && y < height);
        return pixels.data() + (y * width + x) * 3;
    }

    friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// A colour picture shared read-only by reference counting: the rendered
// source, its caches and a conversion result may hold the same one.
using SharedImage = std::shared_ptr<const RgbImage>;

// Every pixel repeated fx times across and every row fy times down. A factor
// of 0 gives an empty picture.
[[nodiscard]] Picture scale_up(const Picture& picture, size_t fx, size_t fy);

// Half the width (rounded down), the same height: each output pixel is the
// channel-wise mean of two neighbours; an odd last column is dropped.
[[nodiscard]] RgbImage halve_width(const RgbImage& image);

// The pixels column by column, top to bottom, each byte the pixel's low four
// bits.
[[nodiscard]] std::vector<uint8_t> pixels_by_column(const Picture& picture);

// Two columns a byte, column pair by column pair, each pair top to bottom:
// (right << 4) | (left & 15). An odd last column stands alone as left & 15.
[[nodiscard]] std::vector<uint8_t> pack_column_pairs(const Picture& picture);

// The reverse of pack_column_pairs for a width x height picture: byte
// (x / 2) x height + y holds pixel (x, y), in its low nybble for an even x
// and its high nybble for an odd one. Bytes past the end read as colour 0.
[[nodiscard]] Picture unpack_nybble_pixels(std::span<const uint8_t> bytes, size_t width,
                                           size_t height);

}  // namespace zentaril
