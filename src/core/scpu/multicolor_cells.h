#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/scpu/scpu_cells.h"
#include "core/settings/enums.h"

namespace zentaril {

// The SuperCPU picture solved the plain multicolor way, one background on
// every line and three colours of its own in every cell, and finished into
// the SuperCPU solver's working form: the rival the solver keeps when it
// scores better than its own line-by-line search.

// A Koala-layout cell solution and its picture.
struct MulticolorCells {
    ScpuCellSolution solution;
    std::vector<uint8_t> pixels;  // 160 x 200
};

// The three colour bytes a cell stores for each cell mask: its colours
// besides the background (and the reserve) in ascending order, the reserve
// always third when set. A cell with no colour of its own shows the
// background; one with a single colour repeats it.
[[nodiscard]] std::vector<std::array<uint8_t, 3>> cell_color_triples(
    std::optional<uint8_t> reserve, std::span<const uint16_t> masks, uint8_t background);

// Chooses one background for the whole picture and every cell's three
// colours priced for `method`, quantises the target under them and, at
// best quality on a C64, lets the optimiser improve the cells. With a C64C
// the background is kept off the pixels its grey dots fall on, and no
// optimiser runs. The hint's candidate lists are copied, and its badline
// lists with the chosen background put first; the hint is not changed.
// Given `prices`, the cells' pair prices for `method` in the layout of
// `cell_pair_costs` at 4 x 8 cells (as the SuperCPU search writes them),
// the cells are not priced again.
[[nodiscard]] MulticolorCells solve_multicolor_cells(const ScpuContext& context, DitherMethod method,
                                                     const ScpuCellSolution& hint,
                                                     std::span<const float> prices = {});

}  // namespace zentaril
