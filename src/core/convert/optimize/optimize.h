#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/cells/cells.h"
#include "core/convert/colour/colour.h"
#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric_state.h"
#include "core/convert/colour/palette.h"
#include "core/convert/optimize/refine_block.h"
#include "core/settings/settings.h"

namespace zentaril {

// The optimiser: a solver chooses colours by its own cost model; these
// drivers then check the choices against the perceptual metric itself. For
// every cell (or block) they try the alternatives the solver kept, render
// the cell again under each, price the change on the incremental metric
// state and take the one that lowers the summed error the most. Every
// driver returns the mean per-pixel error of its final picture.

// Renders cells pixel by pixel for no dithering and the ordered and pattern
// methods. A cell's rendering under one of its alternatives depends on
// nothing else, so each is made at most once and kept for the whole call;
// all of a cell's alternatives are rendered together the first time one is
// needed, so that the pattern method searches a pair the alternatives share
// once a pixel.
class OrderedCellRenderer final : public CellRenderer {
public:
    OrderedCellRenderer(const DitherSetup& setup, const RgbImage& target,
                        std::span<const Lab> target_lab, const PaletteLab& palette,
                        const CellChoice& cells, const std::optional<EdgeMask>& edges);

    // `render_cell_cached`.
    void render_cell(size_t column, size_t row, uint16_t mask,
                     std::span<uint8_t> out) const override;

    const DitherSetup& setup;
    const RgbImage& target;
    std::span<const Lab> target_lab;
    const PaletteLab& palette;
    const CellChoice& cells;
    const std::optional<EdgeMask>& edges;
    size_t cell_w;
    size_t cell_h;

private:
    friend void render_cell_cached(const OrderedCellRenderer&, size_t, size_t, uint16_t,
                                   std::span<uint8_t>);
    // Slot i of cell c lives at (first_slot_[c] + i) x cell size bytes; a
    // cell's slots are filled at once, under its flag.
    std::vector<size_t> first_slot_;
    mutable std::vector<uint8_t> cache_;
    std::unique_ptr<std::once_flag[]> filled_;
};

// One cell under one mask, bypassing the cache.
void render_cell_ordered(const OrderedCellRenderer& renderer, size_t column, size_t row,
                         uint16_t mask, std::span<uint8_t> out);

// One cell under one mask: from the cache when the mask is one of the
// cell's alternatives (rendered the first time any thread needs it), else
// rendered directly.
void render_cell_cached(const OrderedCellRenderer& renderer, size_t column, size_t row,
                        uint16_t mask, std::span<uint8_t> out);

// Re-diffuses one cell under a new mask starting from the last whole-picture
// diffusion: every pixel is picked twice, under the new mask with the error
// the cell's own change carries to it and under the old mask as the scan
// picked it, and only the difference of the two errors travels on. Made
// anew for every pass.
class DiffusedCellRenderer final : public CellRenderer {
public:
    // `render_cell_diffused`.
    void render_cell(size_t column, size_t row, uint16_t mask,
                     std::span<uint8_t> out) const override;
    // `render_cells_diffused`.
    void render_cells(size_t column, size_t row, std::span<const uint16_t> masks,
                      std::span<uint8_t> out) const override;

    const DiffusionContext* context = nullptr;
    DiffusionKernel kernel;
    std::span<const float> working;        // three floats a pixel, linear light
    std::vector<uint16_t> snapshot;        // the cells' masks when the pass started
    std::span<const uint16_t> near;        // flat-area colour masks, one a pixel
    std::span<const Lab> target_lab;
    std::span<const float> target_linear;  // three floats a pixel
    const PaletteLab* palette = nullptr;
    const std::optional<EdgeMask>* edges = nullptr;
    size_t width = 0;
    size_t cell_w = 0;
    size_t cell_h = 0;
    float strength = 1.0f;
    bool serpentine = false;
    // The error every pixel of a whole cell sent in the whole-picture
    // diffusion under its snapshot mask (three floats a pixel, the relaxed
    // or, for wide pixels, the box error), which every candidate of the cell
    // compares with; empty: worked out for each rendering.
    std::vector<float> sent;
    // Each pixel's source lightness as the picks measure it
    // (`diffusion_source_lightness` of the target in linear light), one a
    // pixel; empty: worked out for each pick.
    std::span<const float> target_l;
};

// Fills the renderer's `sent` errors once for a pass, in parallel.
void prepare_sent_errors(DiffusedCellRenderer& renderer);

void render_cell_diffused(const DiffusedCellRenderer& renderer, size_t column, size_t row,
                          uint16_t mask, std::span<uint8_t> out);

// The cell under each of `masks`, one rendering after another at `out`,
// each the pixels `render_cell_diffused` gives under its mask. The masks
// are rendered side by side, pixel by pixel: each pixel's pick waits on the
// error of the ones before it, and the chains of different masks overlap.
void render_cells_diffused(const DiffusedCellRenderer& renderer, size_t column, size_t row,
                           std::span<const uint16_t> masks, std::span<uint8_t> out);

// Improves the picture and the cells' masks for no dithering or an ordered
// or pattern method, at most `max_passes` passes; returns the mean error.
float optimize_cells(const RgbImage& target, Picture& picture, CellChoice& cells,
                     const DitherSetup& setup, const PaletteRgb& palette,
                     const PaletteLab& lab_palette, size_t px_w, size_t px_h,
                     const std::optional<EdgeMask>& edges, size_t max_passes);

// The same for an error-diffusion method. The picture is diffused anew from
// the cells' masks, then again after every pass; a pass stands only when the
// mean error falls, else it is undone and the passes stop. Returns the best
// mean error; the picture and masks are left in that state.
float optimize_cells_diffused(const RgbImage& target, Picture& picture, CellChoice& cells,
                              const Dither& dither, const PaletteRgb& palette,
                              const PaletteLab& lab_palette, size_t px_w, size_t px_h,
                              const std::optional<EdgeMask>& edges, size_t max_passes);

// What `optimize` leaves besides the picture and masks: each block's chosen
// candidate and the mean error.
struct OptimizeResult {
    std::vector<uint64_t> chosen;
    float error = 0.0f;
};

// Improves a picture whose limits are per-pixel colour masks, trying the
// blocks' candidates (candidate 0 being what the picture shows), at most 3
// passes. With a diffusion method the picture is first diffused anew under
// the masks and a pass stands only when the mean error falls.
[[nodiscard]] OptimizeResult optimize(const RgbImage& target, Picture& picture,
                                      std::span<uint16_t> masks,
                                      std::span<const RefineBlock> blocks, const BlockGrid& grid,
                                      const Dither& dither, const PaletteRgb& palette,
                                      size_t px_w, size_t px_h,
                                      const std::optional<EdgeMask>& edges);

}  // namespace zentaril
