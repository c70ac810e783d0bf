#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/palette.h"
#include "core/scpu/scpu_cells.h"
#include "core/scpu/scpu_data.h"
#include "core/settings/settings.h"

namespace zentaril {

// One search's picture (160 x 200 colour numbers), its data and its score
// (lower is better).
struct ScpuSearchResult {
    std::vector<uint8_t> pixels;
    ScpuData data;
    float score = 0.0f;
};

// The picture and its data as the solver returns them.
struct ScpuSolved {
    std::vector<uint8_t> pixels;
    ScpuData data;
};

// The last step of every search: the target quantised again with square
// pixels under the masks, kept only when it scores strictly better than the
// given picture, and the kept picture encoded starting from the solution's
// cells and backgrounds.
[[nodiscard]] ScpuSearchResult finish_scpu_solution(const ScpuContext& context,
                                                    std::vector<uint8_t> pixels,
                                                    const ScpuCellSolution& solution,
                                                    std::span<const uint16_t> masks);
// The same scored by `scorer`, the metric of the context's target at wide
// pixels, made once for every score of a solve.
[[nodiscard]] ScpuSearchResult finish_scpu_solution(const ScpuContext& context,
                                                    std::vector<uint8_t> pixels,
                                                    const ScpuCellSolution& solution,
                                                    std::span<const uint16_t> masks,
                                                    const PictureScorer& scorer);

// One search with the cells priced for `method`: the 25 rows in parallel,
// at best quality the Koala-layout rival and the refinement passes.
[[nodiscard]] ScpuSearchResult scpu_search(const ScpuContext& context, DitherMethod method);
[[nodiscard]] ScpuSearchResult scpu_search(const ScpuContext& context, DitherMethod method,
                                           const PictureScorer& scorer);
// The same writing the cells' prices for `method` to `prices` (sized for
// the picture's 1,000 cells of 32 pixels by 136 pairs), which the rival at
// best quality reads too, and a later rival of the same method may read.
[[nodiscard]] ScpuSearchResult scpu_search(const ScpuContext& context, DitherMethod method,
                                           const PictureScorer& scorer, std::span<float> prices);

// Solves a prepared 160 x 200 target (any other size is an internal error).
// An ordered method is tried beside no dithering; at fast quality the
// winner then meets the Koala-layout rival, at best quality it is searched
// again with the refinement. A mask of 0 allows every colour; a reserve of
// 16 or more counts as none.
[[nodiscard]] ScpuSolved solve_scpu(const RgbImage& target, const PaletteRgb& palette,
                                    uint16_t allowed, const Dither& dither,
                                    std::optional<uint8_t> reserve,
                                    const std::optional<EdgeMask>& edges, Quality quality,
                                    VicModel vic);

}  // namespace zentaril
