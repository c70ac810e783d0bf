#pragma once
// Conversion jobs of sprite sheets made by hand: a source of palette
// colours at exactly the samples' size, so every sample is one source pixel.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/palette.h"

namespace zentaril::testing {

struct SheetJob {
    Settings settings;
    PaletteRgb palette = choose_palette("colodore", nullptr);
    RgbImage source;
    std::optional<RgbImage> alpha;

    SheetJob(size_t cols, size_t rows, size_t scale, uint8_t fill) {
        settings.format = Format::sprites;
        settings.w = 12 * cols;
        settings.h = 21 * rows;
        source = RgbImage::filled(settings.w * scale, settings.h * scale);
        for (size_t y = 0; y < source.height; ++y)
            for (size_t x = 0; x < source.width; ++x) set(x, y, fill);
    }
    void set(size_t x, size_t y, uint8_t colour) {
        float* p = source.pixels.data() + 3 * (y * source.width + x);
        for (size_t c = 0; c < 3; ++c) p[c] = float(palette[colour][c]);
    }
    // Sets every source pixel of sheet pixel (x, y) at `scale` samples a pixel.
    void set_pixel(size_t x, size_t y, size_t scale, uint8_t colour) {
        for (size_t sy = 0; sy < scale; ++sy)
            for (size_t sx = 0; sx < scale; ++sx) set(x * scale + sx, y * scale + sy, colour);
    }
    void set_alpha(size_t x, size_t y, float a) {
        if (!alpha) alpha = RgbImage::filled(source.width, source.height, 255, 255, 255);
        float* p = alpha->pixels.data() + 3 * (y * source.width + x);
        p[0] = p[1] = p[2] = a;
    }
    [[nodiscard]] ConvertJob job() const {
        return ConvertJob{settings,
                          source,
                          palette,
                          alpha ? &*alpha : nullptr,
                          {source.width, source.height},
                          Rect{0.0, 0.0, double(source.width), double(source.height)},
                          palette_to_lab(palette),
                          0xFFFF};
    }
};

}  // namespace zentaril::testing
