#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The colours of a character picture: the four shared colours from $D021 on
// (the slots the kind doesn't use hold 0) and one colour mask a cell, cells
// row by row, bit n set when colour n may appear in the cell.
struct CharColors {
    std::array<uint8_t, 4> shared{};
    std::vector<uint16_t> masks;
};

// What a multicolor cell makes of its own colour.
struct OwnColorChoice {
    float cost = 0.0f;
    uint8_t color = 0;
    bool chosen = false;
};

// The colours whose bit is set, ascending; [0] when none is.
[[nodiscard]] std::vector<uint8_t> allowed_color_list(uint16_t mask);

// For every cell of `pixels_per_cell` pixels (136 pair costs a pixel), the
// 136 costs of drawing the cell with a pair's two colours alone: each
// pixel's cheapest of (a, b), (a, a) and (b, b), summed in pixel order.
[[nodiscard]] std::vector<float> cell_pair_sums(std::span<const float> costs,
                                                size_t pixels_per_cell);

// The sums of `cell_pair_sums` over the pair costs `cell_pair_costs` would
// give for these pixels, cells and context, with the very same bits, worked
// out cell by cell without the whole table.
[[nodiscard]] std::vector<float> cell_pair_sums_of_pixels(std::span<const Lab> pixels, size_t width,
                                                          size_t height, const PaletteLab& palette,
                                                          size_t cell_w, size_t cell_h,
                                                          const DitherContext& context, float weight);

// The own colours a multicolor cell may take: the allowed colours 0-7 that
// are none of the three shared colours, in list order.
[[nodiscard]] std::vector<uint8_t> mc_cell_candidates(std::span<const uint8_t> allowed,
                                                      const std::array<uint8_t, 3>& shared);

// The cheapest own colour of one multicolor cell (32 pixels of pair costs);
// a colour is chosen only when it lowers the cell's cost below what the
// shared colours alone give.
[[nodiscard]] OwnColorChoice best_cell_own_color(std::span<const float> cell_costs,
                                                 const std::array<uint8_t, 3>& shared,
                                                 std::span<const uint8_t> candidates);

// The total cost of a multicolor picture under the three shared colours.
[[nodiscard]] float mc_shared_cost(std::span<const float> costs, std::span<const uint8_t> allowed,
                                   const std::array<uint8_t, 3>& shared);

// The colour search of a kind (0 hires, 1 multicolor, 2 ECM) over the
// per-pixel pair costs (cells row by row, pixels row by row inside a cell,
// 136 costs each). `votes` counts the pixels nearest to each colour; `fixed`
// holds the fixed shared colours, only in the slots the kind uses.
[[nodiscard]] CharColors search_char_colors(uint8_t kind, std::span<const float> costs,
                                            size_t pixels_per_cell,
                                            const std::array<uint64_t, 16>& votes,
                                            uint16_t allowed,
                                            const std::array<std::optional<uint8_t>, 4>& fixed);

// The hires and ECM searches of `search_char_colors` from the cells' pair
// sums (`cell_pair_sums`) alone, which is all those kinds read.
[[nodiscard]] CharColors search_char_colors_of_sums(uint8_t kind, std::span<const float> sums,
                                                    const std::array<uint64_t, 16>& votes,
                                                    uint16_t allowed,
                                                    const std::array<std::optional<uint8_t>, 4>& fixed);

}  // namespace zentaril
