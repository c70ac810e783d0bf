#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/optimize/refine_block.h"
#include "core/fli/fli_pair_costs.h"
#include "core/fli/fli_search.h"

namespace zentaril {

// The best-quality refinement of the FLI search: the picture described as
// blocks with a few alternative colour choices each, which the shared
// optimiser tries against the perceptual metric. Masks built here never
// hold a colour outside the allowed set.

// The AFLI cell lists: A, the 8 x 1 cells of lines 0-195 (37 a line); B,
// the 8 x 4 cells of lines 196-199; each cell's pairs best first.
struct AfliCells {
    size_t width = 296;
    std::vector<std::vector<PairCode>> lines;
    std::vector<std::vector<PairCode>> bottom;
};

// What the multicolor refinement reads: the winning trial's colour RAM (925
// colours), the pair-cost rows, the width and the background, and the
// cells' prices under the backgrounds the search tried, this one among
// them (empty where none were worked out).
struct FliMcRefineInput {
    std::vector<uint8_t> color_ram;
    std::span<const float> rows;
    size_t width = 148;
    uint8_t background = 0;
    const PairTable& pairs;
    std::span<const CellPairPrices> prices{};
};

// The block of AFLI cell (line, column): its current masks, then one
// alternative for each of the cell's distinct pairs.
[[nodiscard]] RefineBlock afli_block(const AfliCells& cells, std::span<const uint16_t> masks,
                                     size_t line, size_t column);

// One pass over the 7,289 AFLI blocks.
void refine_afli(const AfliCells& cells, std::vector<uint8_t>& pixels, std::vector<uint16_t>& masks,
                 const FliContext& context);

// The colour RAM block of cell i: its current masks and colour, then the
// cell's 8 cheapest colour RAM candidates; the colour list holds one colour
// for each alternative.
[[nodiscard]] std::pair<std::vector<uint8_t>, RefineBlock> fli_color_ram_block(
    const FliMcRefineInput& input, std::span<const uint8_t> color_ram,
    std::span<const uint16_t> masks, uint16_t allowed, size_t i);

// The block of the screen colours of (line, column) under the colour RAM:
// its current masks, then its 24 cheapest pairs.
[[nodiscard]] RefineBlock fli_line_block(const FliMcRefineInput& input,
                                         std::span<const uint8_t> color_ram,
                                         std::span<const uint16_t> masks, uint16_t allowed,
                                         size_t line, size_t column);

// The colour RAM pass over 925 blocks, then the screen colour pass over
// 7,289 blocks priced with the colour RAM the first pass chose.
void refine_fli_mc(const FliMcRefineInput& input, std::vector<uint8_t>& pixels,
                   std::vector<uint16_t>& masks, const FliContext& context);

}  // namespace zentaril
