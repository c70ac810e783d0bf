#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/convert/cells/pair_costs.h"
#include "core/convert/optimize/refine_block.h"
#include "core/scpu/scpu_cells.h"
#include "core/settings/enums.h"

namespace zentaril {

// The refinement of a SuperCPU cell solution at best quality: the shared
// optimiser picks, against the perceptual metric, first each 4 x 8 cell's
// triple among its candidates, then each 4 x 1 background off the badlines,
// then each badline's one background. Each pass offers every block its
// distinct mask sets, the current one first, and writes the colours behind
// the picks back into the solution.

// The block of cell `index` (0-999): its current masks, then its
// candidates' masks under the cell's badline background.
[[nodiscard]] RefineBlock scpu_cell_block(const ScpuCellSolution& solution,
                                          std::span<const uint16_t> masks,
                                          const ScpuContext& context, size_t index);

// The block of the 4 x 1 cell at (line, column) on a line that is not a
// badline, and the background each of its alternatives stands for.
[[nodiscard]] std::pair<std::vector<uint8_t>, RefineBlock> scpu_background_block(
    const ScpuCellSolution& solution, std::span<const uint16_t> masks, const ScpuContext& context,
    const DitherContext& dither, size_t line, size_t column);

// The three passes, one after another; they change the solution, the
// picture (160 x 200) and the masks. Given `prices`, the search's table of
// the method's prices for every cell's pixels (the layout of
// `cell_pair_costs` at 4 x 8 cells), the background pass reads its prices
// there instead of working them out again.
void refine_scpu(ScpuCellSolution& solution, std::vector<uint8_t>& pixels,
                 std::vector<uint16_t>& masks, const ScpuContext& context, DitherMethod method,
                 std::span<const float> prices = {});

}  // namespace zentaril
