#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/cells/cells.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// The perceptual metric kept up to date while an optimiser changes a picture
// cell by cell. Measuring the whole picture again for every tried change
// would blur three planes over all of it; the filtering is linear, so a
// change of one cell's colours moves the filtered planes only by the
// filtered difference, and only inside the cell widened by the kernels'
// reach. The state prices such a change over that rectangle and applies it
// there.

// One Gaussian of one opponent plane, with its border renormalisation per
// column and per row.
struct KernelComponent {
    float weight = 0.0f;
    std::vector<float> taps_x;  // centre at index size / 2
    std::vector<float> taps_y;
    // weight * taps_y[i], the first product of each factor of the vertical
    // spread, rounded as there.
    std::vector<float> weighted_taps_y;
    // taps_x from its last tap to its first, between eight zeros before and
    // after, and norm_x followed by eight zeros, for the pricing's groups of
    // eight.
    std::vector<float> taps_x_reversed;
    std::vector<float> norm_x_padded;
    std::vector<float> norm_x;  // one a column
    std::vector<float> norm_y;  // one a row
};

struct MetricState {
    std::array<std::vector<KernelComponent>, 3> kernels;
    // The current picture's opponent planes, filtered as the metric does.
    std::array<Plane, 3> planes;
    std::vector<Lab> target_lab;  // the target as the eye sees it
    std::vector<float> target_l, target_a, target_b;  // the same, one plane a channel
    std::vector<float> errors;    // every pixel's distance with no change
    size_t width = 0;
    size_t height = 0;
    // How far a changed pixel moves the filtered planes, across and down.
    size_t reach_x = 0;
    size_t reach_y = 0;
    std::array<Opponent, 16> palette_opponent{};
    std::array<float, 9> inverse{};
    // Tells the states `new_metric_state` makes apart, for what a pricing
    // keeps of the target from one pricing to the next; 0 keeps nothing.
    // A copy keeps it, and with it the same target.
    uint64_t serial = 0;
};

// The priced change of one rectangle: how much each filtered plane moves
// there (row by row, `stride` floats apart: the width rounded up to whole
// groups of eight, the floats past the width holding nothing meaningful)
// and how much the summed error changes.
struct CellChange {
    std::array<std::vector<float>, 3> delta;
    // Each pixel's error with the change made, row by row: what applying it
    // leaves in the state's errors.
    std::vector<float> errors;
    size_t x = 0;
    size_t y = 0;
    size_t width = 0;
    size_t height = 0;
    size_t stride = 0;
    float error_change = 0.0f;
};

// The optimiser's callback: writes the colour numbers cell (column, row)
// would have under colour mask `mask`, cell_w x cell_h bytes row by row.
// Called from several threads at once for different cells.
class CellRenderer {
public:
    virtual ~CellRenderer() = default;
    virtual void render_cell(size_t column, size_t row, uint16_t mask,
                             std::span<uint8_t> out) const = 0;
    // The cell under each of `masks`, one rendering after another at `out`
    // (masks.size() x cell_w x cell_h bytes), each the bytes `render_cell`
    // writes for its mask. A renderer whose cells are a chain of steps, each
    // waiting on the last, renders the masks side by side, so that their
    // chains overlap; this one renders them one after another.
    virtual void render_cells(size_t column, size_t row, std::span<const uint16_t> masks,
                              std::span<uint8_t> out) const;
};

// The state of `picture` against `target` (same size) for pixels px_w x px_h
// hires pixels.
[[nodiscard]] MetricState new_metric_state(const RgbImage& target, const Picture& picture,
                                           const PaletteRgb& palette, size_t px_w, size_t px_h);

// Measures the planes and every pixel's error of `picture` anew; clears the
// rounding drift of incremental updates.
void local_errors(MetricState& state, const Picture& picture);

// Pixel p's error if the three planes at p moved by `delta`.
[[nodiscard]] float pixel_metric_error(const MetricState& state, size_t p, const Opponent& delta);

// Prices replacing the w x h pixels `old_pixels` at (x, y) by `new_pixels`;
// nothing when both hold the same bytes. Reads the state only.
[[nodiscard]] std::optional<CellChange> evaluate_cell_change(const MetricState& state, size_t x,
                                                             size_t y, size_t w, size_t h,
                                                             std::span<const uint8_t> old_pixels,
                                                             std::span<const uint8_t> new_pixels);

// `evaluate_cell_change` into `change`, whose buffers are reused: false,
// and `change` left as it was or partly written, when both hold the same
// bytes.
bool price_cell_change(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                       std::span<const uint8_t> old_pixels, std::span<const uint8_t> new_pixels,
                       CellChange& change);

// The best of `count` renderings of the w x h pixels at (x, y), held one
// after another in `renderings` after the pixels as they are (count + 1
// renderings of w x h bytes): the one whose change lowers the summed error
// the most, the first of equals, as `improves_on` weighs them in order,
// with its change in `best`, whose buffers are reused; `count` when none
// lowers it. A rendering whose pixels an earlier one (or the pixels as they
// are) already has prices the same change, never strictly better, and is
// passed over. Each change is priced as `price_cell_change` prices it.
size_t best_rendering(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                      std::span<const uint8_t> renderings, size_t count, CellChange& best);

// Asks the processor to fetch what pricing a change of the w x h pixels at
// (x, y) reads of the state: its planes, errors and target over the
// rectangle widened by the reach. A caller about to price cells far apart
// fetches the next one's while it prices this one. Changes nothing.
void prefetch_change(const MetricState& state, size_t x, size_t y, size_t w, size_t h);

// Applies a priced change; returns the rectangle's height.
size_t apply_cell_change(MetricState& state, const CellChange& change);

// The mean of the state's per-pixel errors: the metric's picture error of
// the current picture, up to rounding.
[[nodiscard]] float mean_error(const MetricState& state);

// Whether a priced change is worth taking: it must lower the summed error by
// more than 0.001 and, when there is one, by more than the best so far. A
// change that is not a number never is.
[[nodiscard]] inline bool improves_on(float change, const float* best) {
    return change < -0.001f && (best == nullptr || change < *best);
}

// One cell's best alternative as `improve_cells_job` finds it.
struct CellImprovement {
    size_t cell = 0;
    uint16_t mask = 0;
    std::vector<uint8_t> pixels;  // cell_w x cell_h
    CellChange change;
};

// Tries every alternative of one cell against the state and keeps the one
// that lowers the error the most, if any does: true, with it in `best`,
// whose buffers are reused; false, and `best` left as it was, when none
// does.
bool improve_cells_job(const MetricState& state, const Picture& picture, const CellChoice& cells,
                       const CellRenderer& renderer, size_t cell, CellImprovement& best);

// One improvement pass over every whole cell of the picture: cells far
// enough apart that their widened rectangles cannot overlap are priced
// together in parallel, then their changes applied in cell order. Rewrites
// the picture, the cells' masks and the state; returns how many cells
// changed.
//
// With `settled` (one flag a cell, kept from pass to pass by a caller whose
// renderer gives a cell the same pixels under a mask every time), a cell is
// passed over while its flag is set: its last pricing found nothing better
// and no change since has moved the planes or errors inside its widened
// rectangle, so pricing it again would find nothing again. The pass sets the
// flag of every cell it prices without a result and clears it around every
// change it applies.
//
// With `buffers`, kept by the caller from pass to pass, the improvements
// and their buffers outlive the pass, so that the next one allocates none.
struct ImproveBuffers;
size_t improve_pass(MetricState& state, Picture& picture, CellChoice& cells,
                    const CellRenderer& renderer, std::vector<uint8_t>* settled = nullptr,
                    ImproveBuffers* buffers = nullptr);

// One improvement a cell of a phase, each with the buffers it has grown,
// and which of them hold one.
struct ImproveBuffers {
    std::vector<CellImprovement> results;
    std::vector<uint8_t> found;
};

}  // namespace zentaril
