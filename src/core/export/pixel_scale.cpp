#include "core/export/pixel_scale.h"

#include <algorithm>
#include <array>
#include <bit>

#include <fmt/core.h>

namespace zentaril {

std::pair<uint8_t, uint32_t> nearest_c64_color(const PaletteRgb& palette, Rgb8 rgb) {
    uint8_t best = 0;
    uint32_t best_distance = UINT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = int(rgb[0]) - int(palette[i][0]);
        const int dg = int(rgb[1]) - int(palette[i][1]);
        const int db = int(rgb[2]) - int(palette[i][2]);
        const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        if (d < best_distance) {
            best_distance = d;
            best = uint8_t(i);
        }
    }
    return {best, best_distance};
}

Picture scale_down(const Picture& picture, size_t fx, size_t fy) {
    if (fx == 0 || fy == 0 || picture.width < fx || picture.height < fy) return Picture{};
    Picture out = Picture::filled(picture.width / fx, picture.height / fy);
    for (size_t y = 0; y < out.height; ++y) {
        const uint8_t* src = picture.pixels.data() + y * fy * picture.width;
        uint8_t* dst = out.pixels.data() + y * out.width;
        for (size_t x = 0; x < out.width; ++x) dst[x] = src[x * fx];
    }
    return out;
}

bool blocks_uniform(const Picture& picture, size_t bw, size_t bh) {
    if (bw == 0 || bh == 0) return false;
    const size_t w = picture.width;
    for (size_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.pixels.data() + y * w;
        const uint8_t* top = picture.pixels.data() + (y - y % bh) * w;
        for (size_t x = 0; x < w; ++x)
            if (row[x] != top[x - x % bw]) return false;
    }
    return true;
}

bool cells_within_colors(const Picture& picture, size_t cell_w, unsigned max_colours,
                         uint16_t exempt) {
    if (cell_w == 0) return true;
    const size_t across = picture.width / cell_w, down = picture.height / 8;
    for (size_t cy = 0; cy < down; ++cy) {
        for (size_t cx = 0; cx < across; ++cx) {
            uint16_t used = 0;
            for (size_t y = 0; y < 8; ++y) {
                const uint8_t* row = picture.pixels.data() + (cy * 8 + y) * picture.width + cx * cell_w;
                for (size_t x = 0; x < cell_w; ++x) used |= uint16_t(1u << (row[x] & 15));
            }
            if (unsigned(std::popcount(uint16_t(used & ~exempt))) > max_colours) return false;
        }
    }
    return true;
}

KoalaBackground koala_background(const Picture& picture) {
    std::array<uint64_t, 16> counts{};
    for (uint8_t p : picture.pixels) ++counts[p & 15];
    std::array<uint8_t, 16> order{};
    for (uint8_t i = 0; i < 16; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
    for (uint8_t b : order)
        if (cells_within_colors(picture, 4, 3, uint16_t(1u << b))) return {true, b};
    return {};
}

Result<PixelScale> find_pixel_scale(Picture picture) {
    for (;;) {
        const size_t w = picture.width, h = picture.height;
        bool shrunk = false;
        for (size_t c = 8; c >= 2 && !shrunk; --c) {
            if (h == 200 * c && (w == 320 * c || w == 160 * c || w == 384 * c) &&
                blocks_uniform(picture, c, c)) {
                picture = scale_down(picture, c, c);
                shrunk = true;
            }
        }
        if (shrunk) continue;

        if (w == 80 && h == 50) return PixelScale{std::move(picture), std::nullopt, Format::chunky80, {}};
        if (w == 160 && h == 200) {
            const KoalaBackground bg = koala_background(picture);
            if (bg.fits) return PixelScale{std::move(picture), bg.background, Format::koala, {}};
            if (blocks_uniform(picture, 2, 4))
                return PixelScale{scale_down(picture, 2, 4), std::nullopt, Format::chunky80, {}};
            return PixelScale{std::move(picture), std::nullopt, Format::chunky160,
                              "Its cells have more colors than Koala gives: opened as chunky 160 × 200."};
        }
        if (w == 320 && h == 200) {
            if (cells_within_colors(picture, 8, 2, 0))
                return PixelScale{std::move(picture), std::nullopt, Format::hires, {}};
            if (blocks_uniform(picture, 2, 1)) {
                picture = scale_down(picture, 2, 1);
                continue;
            }
            return PixelScale{std::move(picture), std::nullopt, Format::hires16,
                              "Its cells have more colors than hires gives: opened as hires-16."};
        }
        if (w >= 1 && w <= 384 && h >= 1 && h <= 200)
            return PixelScale{std::move(picture), std::nullopt, Format::hires16,
                              fmt::format("A {} × {} picture: opened as hires-16.", w, h)};
        return std::unexpected(fmt::format(
            "A {} × {} picture isn't a C64 format's size: open it as a source picture to convert it "
            "instead.",
            w, h));
    }
}

}  // namespace zentaril
