#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/settings/enums.h"

namespace zentaril {

// Which colours each cell of a C64 bitmap may use, decided before any pixel
// is quantised. Cells are numbered row-major over the whole cells of the
// picture. A colour mask has bit n set for colour n.

// A colour pair of the pair table: first colour in the low byte, second in
// the high byte.
using PairCode = uint16_t;

[[nodiscard]] constexpr uint16_t pair_code_mask(PairCode code) {
    return uint16_t((1u << (code & 15)) | (1u << ((code >> 8) & 15)));
}

// The price of one colour set for one cell, and the set.
struct SetEntry {
    float cost;
    uint16_t mask;
    friend bool operator==(const SetEntry&, const SetEntry&) = default;
};

// For every cell its cheapest allowed pairs, cheapest first (equal sums keep
// table order), 1 to max(keep, 1) of them. A cell with no allowed pair gets
// the single pair (0, 0).
[[nodiscard]] std::vector<std::vector<PairCode>> solve_pair_cells(
    std::span<const Lab> pixels, size_t width, size_t height, const PaletteLab& palette,
    uint16_t allowed, const DitherContext& context, float weight, size_t cell_w, size_t cell_h,
    size_t keep);

// `solve_pair_cells` under the context of a dither method at 1 x 1 pixels.
[[nodiscard]] std::vector<std::vector<PairCode>> solve_pair_cells_for_method(
    std::span<const Lab> pixels, size_t width, size_t height, const PaletteLab& palette,
    uint16_t allowed, DitherMethod method, float weight, size_t cell_w, size_t cell_h,
    size_t keep);

// The cheapest sets of one cell: the `fixed` colours plus `free` colours
// taken from `candidates` (tried in their order; among equal costs the set
// whose positions come first lexicographically ranks first). `rows` is the
// cell's block of `cell_pair_costs`. At most max(keep, 1) entries.
[[nodiscard]] std::vector<SetEntry> best_color_set(std::span<const float> rows,
                                                   std::span<const uint8_t> fixed,
                                                   std::span<const uint8_t> candidates,
                                                   size_t free, size_t keep);

// The best set of every cell, side by side: its mask and its cost.
struct CellSets {
    std::vector<uint16_t> masks;
    std::vector<float> costs;
};

// `best_color_set` with keep 1 for every block of `pixels_per_cell` rows of
// `rows` (a shorter last block counts as a cell); the free places are filled
// from the colours of `allowed`, in ascending order.
[[nodiscard]] CellSets solve_cells_with_background(std::span<const float> rows,
                                                   size_t pixels_per_cell, size_t free,
                                                   std::span<const uint8_t> fixed,
                                                   uint16_t allowed);

// The same with the masks of up to max(keep, 1) best sets a cell.
[[nodiscard]] std::vector<std::vector<uint16_t>> solve_color_set_cells(
    std::span<const float> rows, size_t pixels_per_cell, size_t free,
    std::span<const uint8_t> fixed, uint16_t allowed, size_t keep);

// A background shared by every cell and each cell's mask under it.
struct BackgroundChoice {
    uint8_t background = 0;
    std::vector<uint16_t> masks;
};

// Every candidate background tried against all cells and ranked by the
// summed cell cost (equal totals keep the candidates' order), cut to
// max(keep, 1). A `reserve` colour is fixed in every cell beside the
// background and takes one of the cell's `colours_per_cell` places. At
// least one candidate is required.
[[nodiscard]] std::vector<BackgroundChoice> rank_backgrounds(
    std::span<const float> rows, size_t pixels_per_cell, size_t colours_per_cell,
    std::optional<uint8_t> reserve, uint16_t allowed, std::span<const uint8_t> candidates,
    size_t keep);

// The first of `rank_backgrounds` with keep 1.
[[nodiscard]] BackgroundChoice best_background(std::span<const float> rows,
                                               size_t pixels_per_cell, size_t colours_per_cell,
                                               std::optional<uint8_t> reserve, uint16_t allowed,
                                               std::span<const uint8_t> candidates);

// One value a pixel from one a cell: pixel (x, y) takes the value of its
// cell. Pixels of a partial cell column or row at the right or bottom take
// the value of the nearest whole cell.
[[nodiscard]] std::vector<uint16_t> expand_cell_masks(std::span<const uint16_t> cells,
                                                      size_t width, size_t height,
                                                      size_t cell_w, size_t cell_h);

}  // namespace zentaril
