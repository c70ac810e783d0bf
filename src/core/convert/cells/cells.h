#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril {

// The plain C64 bitmaps are converted in two steps: first every cell's
// colours are chosen, then the pixels are quantised under them. This is the
// first step and the hand-over to the second.

// The colours every cell may use.
struct CellChoice {
    // Each cell's chosen colour mask, cells row-major over the whole cells.
    std::vector<uint16_t> masks;
    // Each cell's candidate masks for the optimiser, best first; the first
    // is the cell's entry in `masks`.
    std::vector<std::vector<uint16_t>> alternatives;
    size_t cell_w = 0;  // in picture pixels
    size_t cell_h = 0;
    // The picture's background colour (background cells); none for free
    // cells.
    std::optional<uint8_t> background;
};

// One colour mask a pixel and the background the cell step chose.
struct PixelMasks {
    std::vector<uint16_t> masks;
    std::optional<uint8_t> background;
};

// Chooses every cell's colours for the cell rule: free cells take the
// cheapest allowed pair, background cells one shared background (the
// settings' `Cells` `bg` when set, even if it is not allowed) plus their own
// colours, with the `Cells` `reserve` in every cell when set. `method` is
// the dither method the pairs are priced for; `none` lets the settings'
// method decide (an ordered method then prices with the edges context).
// `effort` is how many alternatives a cell keeps and, from 2 on, that every
// allowed colour is tried as the background instead of the four most
// frequent. Formats without such cells (rule none or special) give nothing.
[[nodiscard]] std::optional<CellChoice> solve_cells(std::span<const Lab> target, size_t width,
                                                    size_t height, const PaletteLab& palette,
                                                    const CellRule& rule,
                                                    const Settings& settings, uint16_t allowed,
                                                    DitherMethod method, size_t px_w,
                                                    size_t px_h, size_t effort);

// The per-pixel masks of the majority-filter path: the cells of
// `solve_cells` (the settings' method deciding, effort 1) spread over the
// pixels, or the allowed mask everywhere for a format without cells.
[[nodiscard]] PixelMasks pixel_masks(std::span<const Lab> target, size_t width, size_t height,
                                     const PaletteLab& palette, const CellRule& rule,
                                     const Settings& settings, uint16_t allowed);

// What the quantiser needs besides the cells.
struct CellQuantizeJob {
    uint16_t allowed;
    size_t width;
    size_t height;
    const RgbImage& target;
    const PaletteLab& palette;
    const Dither& dither;
    const std::optional<EdgeMask>& edges;
    size_t px_w;
    size_t px_h;
};

// The picture's colour numbers: the target quantised with the job's dither
// under the cells' masks spread over the pixels, or without cells under the
// allowed mask (no masks at all when all 16 colours are allowed).
[[nodiscard]] std::vector<uint8_t> quantize_cells(const CellQuantizeJob& job,
                                                  const CellChoice* cells);

}  // namespace zentaril
