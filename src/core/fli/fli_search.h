#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril {

// The colour search of the two plain FLI formats: it finds every cell's
// colours, states them as one colour mask a pixel, quantises the target
// under the masks and, at best quality, refines the result with the shared
// optimiser.

// What every step of one solve reads.
struct FliContext {
    const std::optional<EdgeMask>& edges;
    std::span<const Lab> lab_target;  // W x 200, row by row
    const RgbImage& target;       // W x 200
    PaletteRgb palette{};
    PaletteLab lab_palette{};
    Dither dither;
    uint16_t allowed = 0xFFFF;  // never 0
    std::optional<uint8_t> cells_bg;
    uint8_t kind = 0;  // 0 AFLI, 1 multicolor
    bool best = false;
    // The target filtered once for every score of the solve, at the
    // kind's pixel shape.
    const PictureScorer* scorer = nullptr;
};

// One search's pixels (W x 200) and, for multicolor, its background, with
// the pixels' score against the target as the solve's scorer gives it.
struct FliSearchResult {
    std::vector<uint8_t> pixels;
    std::optional<uint8_t> background;
    float score = 0.0f;
};

// A pass that improves the quantised pixels and their masks in place.
using FliRefine =
    std::function<void(std::vector<uint8_t>& pixels, std::vector<uint16_t>& masks, const FliContext&)>;

// The search's last step: the picture quantised under the masks with square
// pixels and with the format's pixel shape (then refined at best quality);
// the square one only when it scores strictly better. The picture taken
// goes into `out` with its score.
void fli_quantize_best(const FliContext& context, std::vector<uint16_t>& masks, const FliRefine& refine,
                       FliSearchResult& out);

// One colour search with the cells priced under `method`.
[[nodiscard]] FliSearchResult fli_search(const FliContext& context, DitherMethod method, bool best);

// Solves a prepared target of the kind's size (296 x 200 or 148 x 200; any
// other size is an internal error). An ordered method is tried beside no
// dithering and the better scoring search kept (the ordered one on equal
// scores).
[[nodiscard]] FliSearchResult solve_fli(uint8_t kind, const RgbImage& target,
                                        const PaletteRgb& palette, uint16_t allowed,
                                        const Dither& dither, std::optional<uint8_t> cells_bg,
                                        const std::optional<EdgeMask>& edges, Quality quality);

}  // namespace zentaril
