#include "core/detect/screenshot.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/export/pixel_scale.h"

namespace zentaril {

std::optional<Screenshot> detect_screenshot(const IndexImage& image) {
    static constexpr std::array<std::pair<size_t, size_t>, 5> sizes{
        {{384, 272}, {384, 240}, {384, 247}, {403, 284}, {504, 312}}};
    const size_t w = image.width, h = image.height;
    if (std::find(sizes.begin(), sizes.end(), std::pair{w, h}) == sizes.end()) return std::nullopt;
    const uint8_t border = image.at(0, 0);
    if (border == transparent_index) return std::nullopt;
    if (image.at(w - 1, 0) != border || image.at(0, h - 1) != border || image.at(w - 1, h - 1) != border)
        return std::nullopt;

    size_t left = w, right = 0, top = h, bottom = 0;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = image.pixels.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            if (row[x] == border) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    if (left >= right || top >= bottom || right - left > 320 || bottom - top > 200) return std::nullopt;

    Screenshot out;
    out.inner = IndexImage::filled(right - left, bottom - top);
    for (size_t y = top; y < bottom; ++y)
        std::copy_n(image.pixels.data() + y * w + left, right - left,
                    out.inner.pixels.data() + (y - top) * (right - left));
    out.left = left;
    out.top = top;
    out.border = border;
    return out;
}

std::optional<ScaledReading> detect_at_scale(const IndexImage& image, size_t scale) {
    if (scale == 0 || image.width % scale != 0 || image.height % scale != 0) return std::nullopt;
    const size_t w = image.width / scale, h = image.height / scale;
    if (w > 504 || h > 312) return std::nullopt;
    if (!is_made_of_blocks(image, scale, scale)) return std::nullopt;
    IndexImage shrunk = scale_down(image, scale, scale);

    ScaledReading out;
    out.scale = scale;
    out.shrunk_w = w;
    out.shrunk_h = h;
    if (w <= 320 && h <= 200) {
        out.picture = std::move(shrunk);
        return out;
    }
    auto shot = detect_screenshot(shrunk);
    if (!shot) return std::nullopt;
    out.picture = std::move(shot->inner);
    out.screenshot = true;
    out.left = shot->left;
    out.top = shot->top;
    out.border = shot->border;
    return out;
}

}  // namespace zentaril
