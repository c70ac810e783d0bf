#include "core/hires240/hires240_layout.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace zentaril {
namespace {

// The sRGB transfer in double precision: the mean of a wide pixel's two
// columns is part of the target every error is measured against.
double to_linear(double v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double from_linear(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 255.0 * 12.92 * c : 255.0 * (1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
}

}  // namespace

std::vector<uint8_t> hires240_columns(std::span<const uint8_t> narrow, size_t width,
                                      size_t height) {
    return hires240_spread(narrow, 1, width, height);
}

RgbImage narrow_hires240_target(const RgbImage& target) {
    const size_t w = target.width, nw = hires240_narrow_width(w);
    RgbImage out = RgbImage::filled(nw, target.height);
    tbb::parallel_for(size_t(0), target.height, [&](size_t y) {
        const float* from = target.row(y);
        float* to = out.row(y);
        for (size_t k = 0; k < nw; ++k) {
            const size_t e = hires240_pixel_column(k);
            const float* a = from + 3 * e;
            if (k % 3 != 2 || e + 1 >= w) {
                std::copy_n(a, 3, to + 3 * k);
                continue;
            }
            for (size_t c = 0; c < 3; ++c)
                to[3 * k + c] = float(from_linear((to_linear(a[c]) + to_linear(a[3 + c])) / 2.0));
        }
    });
    return out;
}

void pair_hires240_columns(Picture& picture, size_t first, size_t end) {
    const size_t w = picture.width;
    for (size_t y = first; y < std::min(end, picture.height); ++y) {
        uint8_t* row = picture.pixels.data() + y * w;
        for (size_t k = 0; k < w / 4; ++k) row[4 * k + 3] = row[4 * k + 2];
    }
}

Picture encode_hires240_data(const Picture& picture) {
    const size_t w = picture.width, nw = hires240_narrow_width(w);
    Picture narrow = Picture::filled(nw, picture.height);
    for (size_t y = 0; y < picture.height; ++y)
        for (size_t k = 0; k < nw; ++k)
            narrow.pixels[y * nw + k] = picture.pixels[y * w + hires240_pixel_column(k)];
    return narrow;
}

Picture decode_hires240_data(std::span<const uint8_t> data, size_t width, size_t height) {
    const Picture narrow = unpack_nybble_pixels(data, hires240_narrow_width(width), height);
    return Picture{hires240_columns(narrow.pixels, width, height), width, height};
}

std::pair<Picture, Mixed> widen_hires240(const Picture& picture) {
    const size_t b = picture.width <= 320 ? 320 : 384;
    const size_t shown = std::min(b, picture.width);
    const size_t left = (b - shown) / 2 / 4 * 4;
    Picture wide = Picture::filled(b, picture.height);
    for (size_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.pixels.begin() + ptrdiff_t(y * picture.width), shown,
                    wide.pixels.begin() + ptrdiff_t(y * b + left));
    pair_hires240_columns(wide, 0, picture.height);
    return {std::move(wide), Mixed{0, picture.height, ChunkySize::c2x2}};
}

}  // namespace zentaril
