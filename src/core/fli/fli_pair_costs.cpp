#include "core/fli/fli_pair_costs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <stdexcept>

#include "core/convert/refine_block.h"

namespace zentaril {

PairCostTable fli_pair_cost_rows(std::span<const Lab> pixels, const PaletteLab& palette,
                                 DitherMethod method, float spread, size_t pixel_width,
                                 size_t pixel_height, WidePattern wide) {
    const DitherContext context = dither_context(palette, method, pixel_width, pixel_height, wide);
    const PairTable& pairs = build_pair_table();
    PairCostTable rows(pixels.size() * pair_count);
    const std::span<float> all(rows);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pixels.size(), 256),
                      [&](const tbb::blocked_range<size_t>& range) {
                          const size_t n = range.end() - range.begin();
                          fli_pair_cost_rows_job(all.subspan(range.begin() * pair_count, n * pair_count),
                                                 pixels.subspan(range.begin(), n), pairs, context,
                                                 palette, spread);
                      });
    return rows;
}

void penalize_disallowed_pairs(std::span<float> rows, const std::array<uint8_t, pair_count>& flags) {
    const size_t count = rows.size() / pair_count;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i) {
                              float* row = rows.data() + i * pair_count;
                              for (size_t p = 0; p < pair_count; ++p)
                                  if (!flags[p]) row[p] = disallowed_pair_cost;
                          }
                      });
}

ColorRamCandidate fli_row_pair_minima(std::span<const float> rows, size_t width,
                                      uint8_t background, size_t row, size_t column,
                                      uint8_t color) {
    // Every pixel the cell reads must have its row: the cell pass only runs
    // over whole pictures, so a short table is a caller's fault.
    if (row >= fli_ram_rows || 4 * column + 4 > width || rows.size() < width * fli_height * pair_count)
        throw std::logic_error("an FLI cell outside its pair-cost rows");
    const size_t first = 8 * row;
    const size_t items = row + 1 < fli_ram_rows ? 8 : fli_last_color_line + 1 - first;
    ColorRamCandidate out;
    out.color = color;
    out.pairs.reserve(items);
    std::array<float, pair_count> acc;
    for (size_t item = 0; item < items; ++item) {
        acc.fill(0.0f);
        const size_t y0 = first + item;
        const size_t y1 = y0 == fli_last_color_line ? fli_height : y0 + 1;
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = 4 * column; x < 4 * column + 4; ++x)
                add_pair_errors_with_shared(rows.subspan((y * width + x) * pair_count, pair_count),
                                            background, color, acc);
        size_t best = 0;
        for (size_t p = 1; p < pair_count; ++p)
            if (acc[p] < acc[best]) best = p;
        out.pairs.push_back(uint8_t(best));
        out.cost += acc[best];
    }
    return out;
}

std::vector<ColorRamCandidate> fli_cell_candidates(std::span<const float> rows, size_t width,
                                                   uint8_t background, size_t row,
                                                   size_t column) {
    std::vector<ColorRamCandidate> found;
    found.reserve(15);
    for (uint8_t j = 0; j < 16; ++j)
        if (j != background)
            found.push_back(fli_row_pair_minima(rows, width, background, row, column, j));
    // Colours ascend already, so the stable order by cost puts the lower
    // colour first on equal costs.
    std::vector<float> costs(found.size());
    for (size_t i = 0; i < found.size(); ++i) costs[i] = found[i].cost;
    std::vector<ColorRamCandidate> out;
    out.reserve(found.size());
    for (size_t i : best_indices(costs, costs.size())) out.push_back(std::move(found[i]));
    return out;
}

ColorRamCandidate fli_cell_best(std::span<const float> rows, size_t width, uint8_t background,
                                size_t row, size_t column) {
    return std::move(fli_cell_candidates(rows, width, background, row, column).front());
}

}  // namespace zentaril
