#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// Hires 240 puts three pixels on every four hires columns: 1, 1 and 2
// columns wide. A picture is kept at its full width with the two columns of
// each wide pixel equal; only quantising and the data work on the narrow
// picture of one entry a pixel.

// The narrow width of a picture of `width` columns: width - width / 4.
[[nodiscard]] constexpr size_t hires240_narrow_width(size_t width) { return width - width / 4; }

// The first column of narrow pixel k: k + k / 3.
[[nodiscard]] constexpr size_t hires240_pixel_column(size_t k) { return k + k / 3; }

// The columns narrow pixel k covers: 2 for the third of each group, else 1.
[[nodiscard]] constexpr size_t hires240_pixel_span(size_t k) { return k % 3 == 2 ? 2 : 1; }

// The narrow pixel that column j shows: 3 x (j / 4) + min(j mod 4, 2).
[[nodiscard]] constexpr size_t hires240_column_pixel(size_t j) {
    return 3 * (j / 4) + (j % 4 < 2 ? j % 4 : 2);
}

// The narrow indices (narrow width x height, row by row) spread over the
// full width x height.
[[nodiscard]] std::vector<uint8_t> hires240_columns(std::span<const uint8_t> narrow, size_t width,
                                                    size_t height);

// The same spread for any plane of `channels` values a pixel.
template <typename T>
[[nodiscard]] std::vector<T> hires240_spread(std::span<const T> narrow, size_t channels,
                                             size_t width, size_t height) {
    const size_t nw = hires240_narrow_width(width);
    std::vector<T> out(width * height * channels);
    for (size_t y = 0; y < height; ++y) {
        const T* from = narrow.data() + y * nw * channels;
        T* to = out.data() + y * width * channels;
        for (size_t j = 0; j < width; ++j)
            for (size_t c = 0; c < channels; ++c)
                to[j * channels + c] = from[hires240_column_pixel(j) * channels + c];
    }
    return out;
}

// The target of the narrow picture: each narrow pixel the colour of its
// column, a wide pixel the mean of its two columns in linear light (as the
// eye sees the pair), taken back to sRGB 0-255.
[[nodiscard]] RgbImage narrow_hires240_target(const RgbImage& target);

// Of every group of four columns on lines [first, end), the fourth takes
// the third's colour: the layout's wide pixels made whole.
void pair_hires240_columns(Picture& picture, size_t first, size_t end);

// The narrow picture of a full-width one: each narrow pixel its left
// column. Packed two pixels a byte with pack_column_pairs it is the data.
[[nodiscard]] Picture encode_hires240_data(const Picture& picture);

// The width x height picture of such data; bytes past the end read as 0.
[[nodiscard]] Picture decode_hires240_data(std::span<const uint8_t> data, size_t width,
                                           size_t height);

// The picture laid into the raced viewer's 320 columns (384 for a wider
// one), centred on a boundary of four columns, black around it, its wide
// pixels whole; with the split that makes every line band.
[[nodiscard]] std::pair<Picture, Mixed> widen_hires240(const Picture& picture);

}  // namespace zentaril
