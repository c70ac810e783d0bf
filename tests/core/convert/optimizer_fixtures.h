#pragma once
// A bitmap picture with its cells, as the conversion hands it to the
// optimiser: a photo-like target, the cells chosen for it and the picture
// quantised under them.
#include <optional>
#include <vector>

#include "core/convert/cells/cells.h"
#include "core/convert/colour/colour.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"
#include "photo_fixtures.h"

namespace zentaril::testing {

struct BitmapCase {
    Settings settings = default_settings();
    const FormatInfo* info = nullptr;
    PaletteRgb palette = colodore_palette();
    PaletteLab lab = palette_to_lab(colodore_palette());
    RgbImage target;
    std::optional<EdgeMask> edges;
    CellChoice cells;
    Picture picture;

    // `format` is hires or koala at its own size unless w and h are given.
    BitmapCase(Format format, DitherMethod method, uint32_t seed, size_t w = 0, size_t h = 0,
               size_t effort = 32, float protect = 0.0f) {
        info = &format_info(format);
        settings.format = format;
        settings.w = w ? w : (format == Format::hires ? 320 : 160);
        settings.h = h ? h : 200;
        settings.dither.method = method;
        target = photo_like(settings.w, settings.h, seed);
        edges = edge_mask(target, protect, 0);
        const std::vector<Lab> target_lab = colors_to_lab(target.pixels);
        cells = *solve_cells(target_lab, settings.w, settings.h, lab, info->cells, settings, 0xFFFF,
                             method, info->px_w, info->px_h, effort);
        const CellQuantizeJob job{0xFFFF, settings.w, settings.h, target, lab, settings.dither,
                                  edges, info->px_w, info->px_h};
        picture = Picture{quantize_cells(job, &cells), settings.w, settings.h};
    }

    [[nodiscard]] DitherSetup setup() const {
        return dither_setup(settings.dither, lab, info->px_w, info->px_h);
    }
};

}  // namespace zentaril::testing
