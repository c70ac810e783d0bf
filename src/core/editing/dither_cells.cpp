#include "core/editing/dither_cells.h"

#include <bit>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/colour/colour.h"
#include "core/convert/dither/pair_table.h"

namespace zentaril {

std::vector<uint16_t> dither_cells(const DitherPiece& piece, const DitherContext& context) {
    const RgbImage& image = *piece.image;
    const size_t w = image.width, h = image.height;
    if (!piece.cells) return std::vector<uint16_t>(w * h, piece.allowed);
    const size_t cw = size_t(piece.cells->cw), ch = size_t(piece.cells->ch);
    const size_t cols = w / cw, rows = h / ch;
    const std::vector<Lab> lab = colors_to_lab(image.pixels);

    // Pixels outside the region keep rows of zeros, so that every pair
    // costs them the same and they leave their cell's choice alone.
    const size_t block = cw * ch * pair_count;
    std::vector<float> table(cols * rows * block, 0.0f);
    const PairPricer pricer(context, piece.palette, piece.spread);
    const PairPricer plain(none_context(), piece.palette, piece.spread);
    for (size_t row = 0; row < rows; ++row)
        for (size_t col = 0; col < cols; ++col) {
            const size_t x0 = col * cw, y0 = row * ch;
            const DitherContext& local = context_for_region(context, lab, w, x0, y0, cw, ch);
            const PairPricer& price = &local == &context ? pricer : plain;
            float* cell = table.data() + (row * cols + col) * block;
            for (size_t r = 0; r < ch; ++r)
                for (size_t c = 0; c < cw; ++c) {
                    const size_t i = (y0 + r) * w + x0 + c;
                    if (piece.mask[i] != 0) price.price_all(lab[i], cell + (r * cw + c) * pair_count);
                }
        }

    const uint16_t free = piece.cells->free;
    std::vector<uint8_t> fixed;
    for (uint8_t c = 0; c < 16; ++c)
        if (free & (1u << c)) fixed.push_back(c);
    const auto candidates = uint16_t(piece.allowed & ~free);
    const size_t chosen =
        std::min<uint64_t>(piece.cells->n, uint64_t(std::popcount(unsigned(candidates))));
    const CellSets sets = solve_cells_with_background(table, cw * ch, chosen, fixed, candidates);
    return expand_cell_masks(sets.masks, w, h, cw, ch);
}

}  // namespace zentaril
