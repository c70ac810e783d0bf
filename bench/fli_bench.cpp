#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/target.h"
#include "core/fli/fli_data.h"
#include "core/fli/fli_pair_costs.h"
#include "core/fli/fli_solution.h"
#include "core/fli/fli_viewer.h"
#include "bench_threads.h"
#include "photo_like.h"

namespace zentaril {
namespace {

Settings fli_settings(Format format, Quality quality) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.quality = quality;
    return normalize_settings(s);
}

// The whole FLI conversion of a cached 320 x 200 photograph, from the job
// to the solved picture.
void convert_fli_case(benchmark::State& state, Format format, Quality quality) {
    const Settings s = fli_settings(format, quality);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200},
                         palette_to_lab(palette), 0xFFFF};
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto solved = convert_fli(job);
        if (!solved) state.SkipWithError(solved.error().c_str());
        benchmark::DoNotOptimize(solved);
    }
}

void BM_ConvertAfliFast(benchmark::State& state) { convert_fli_case(state, Format::afli, Quality::fast); }
void BM_ConvertAfliBest(benchmark::State& state) { convert_fli_case(state, Format::afli, Quality::best); }
void BM_ConvertFliFast(benchmark::State& state) { convert_fli_case(state, Format::fli, Quality::fast); }
void BM_ConvertFliBest(benchmark::State& state) { convert_fli_case(state, Format::fli, Quality::best); }

// The Lab pixels of the multicolor target of the photograph.
std::vector<Lab> multicolor_lab() {
    const Settings s = fli_settings(Format::fli, Quality::fast);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200},
                         palette_to_lab(palette), 0xFFFF};
    return colors_to_lab(prepare_target(job, 148, 200).pixels);
}

void BM_FliPairCostRows(benchmark::State& state) {
    const std::vector<Lab> lab = multicolor_lab();
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto rows = fli_pair_cost_rows(lab, pal, DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
        benchmark::DoNotOptimize(rows.data());
    }
}

// The hottest loop of the multicolor search: the best colour RAM colour
// and line pairs of every 4 x 8 cell for one background.
void BM_FliCellPass(benchmark::State& state) {
    const std::vector<Lab> lab = multicolor_lab();
    const PairCostTable rows = fli_pair_cost_rows(lab, palette_to_lab(colodore_palette()),
                                                  DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
    std::vector<ColorRamCandidate> cells(fli_ram_cells);
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        tbb::parallel_for(size_t(0), fli_ram_cells, [&](size_t i) {
            cells[i] = fli_cell_best(rows, fli_mc_width, 0, i / fli_columns, i % fli_columns);
        });
        benchmark::DoNotOptimize(cells.data());
    }
}

// The fast search's pricing of every 4 x 8 cell from its own pair costs
// under four backgrounds, on one thread: every pair in full (range 0), or
// only what each background's cheapest colour needs (range 1).
void BM_FliCellPrices(benchmark::State& state) {
    const std::vector<Lab> lab = multicolor_lab();
    const PairCostTable rows = fli_pair_cost_rows(lab, palette_to_lab(colodore_palette()),
                                                  DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
    std::vector<float> cells(fli_ram_cells * fli_cell_rows_size);
    for (size_t i = 0; i < fli_ram_cells; ++i)
        for (size_t j = 0; j < 8; ++j) {
            const size_t y = 8 * (i / fli_columns) + j, x = 4 * (i % fli_columns);
            std::copy_n(rows.data() + (y * fli_mc_width + x) * pair_count, 4 * pair_count,
                        cells.data() + i * fli_cell_rows_size + j * 4 * pair_count);
        }
    const uint16_t backgrounds = color_bit(0) | color_bit(6) | color_bit(11) | color_bit(12);
    auto spreads = std::make_unique<CellSpreads>();
    CellPairPrices prices;
    for (auto _ : state) {
        for (size_t i = 0; i < fli_ram_cells; ++i) {
            const std::span<const float> cell(cells.data() + i * fli_cell_rows_size, fli_cell_rows_size);
            if (state.range(0) == 0)
                fli_cell_pair_prices_of(cell, i / fli_columns, prices, backgrounds);
            else
                fli_cell_cheapest_prices_of(cell, i / fli_columns, prices, backgrounds, *spreads);
            benchmark::DoNotOptimize(prices.cost.data());
        }
    }
}

// Every pixel's pair costs spread into the square and cyclic forms the pair
// sums read, four pixels at a time as a line item's are.
void BM_FliSpreadPixels(benchmark::State& state) {
    const std::vector<Lab> lab = multicolor_lab();
    const PairCostTable rows = fli_pair_cost_rows(lab, palette_to_lab(colodore_palette()),
                                                  DitherMethod::pair2, 0.15f, 2, 1, WidePattern::diagonal);
    const size_t pixels = lab.size();
    SpreadPixels spread;
    for (auto _ : state) {
        for (size_t p = 0; p + 4 <= pixels; p += 4) {
            const std::array<const float*, 4> item{rows.data() + p * pair_count, rows.data() + (p + 1) * pair_count,
                                                   rows.data() + (p + 2) * pair_count,
                                                   rows.data() + (p + 3) * pair_count};
            spread_pixels(item, spread);
            benchmark::DoNotOptimize(spread.rows[0].data());
        }
    }
}

// The encoder at its worst: every multicolor cell line holds four colours
// or more, so every colour RAM candidate tries many pairs on every line.
void BM_EncodeFliMulticolorWorst(benchmark::State& state) {
    std::mt19937 rng(3);
    std::vector<uint8_t> px(148 * 200);
    for (uint8_t& p : px) p = uint8_t(rng() % 16);
    const PaletteRgb palette = colodore_palette();
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        FliEncoding e = encode_fli(px, fli_kind_multicolor, uint8_t(0), palette);
        benchmark::DoNotOptimize(e.data.codes.data());
    }
}

// A multicolor FLI solution of random pixels, for the view.
FliSolution random_solution() {
    std::mt19937 rng(5);
    FliSolution s;
    s.kind = fli_kind_multicolor;
    s.palette = colodore_palette();
    s.background_ = 0;
    s.picture_ = Picture::filled(148, 200);
    for (uint8_t& p : s.picture_.pixels) p = uint8_t(rng() % 16);
    return s;
}

// The first FLI view of a process: what a later view costs, and before it
// the raster time of both viewers, built on blank pictures and run on the
// PAL and the NTSC model (the document lock is held meanwhile).
void BM_FliFirstView(benchmark::State& state) {
    const FliSolution s = random_solution();
    (void)fli_kernel_once();
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto figures = fli_kernel_figures();
        benchmark::DoNotOptimize(figures.data());
        ModeView v = s.view(s.picture_);
        benchmark::DoNotOptimize(v.picture.pixels.data());
    }
}

// The measurement alone: both viewers built and run on both models.
void BM_FliKernelFigures(benchmark::State& state) {
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto figures = fli_kernel_figures();
        benchmark::DoNotOptimize(figures.data());
    }
}

// A later view: the figures are kept.
void BM_FliLaterView(benchmark::State& state) {
    const FliSolution s = random_solution();
    (void)fli_kernel_once();
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        ModeView v = s.view(s.picture_);
        benchmark::DoNotOptimize(v.picture.pixels.data());
    }
}

BENCHMARK(BM_ConvertAfliFast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertAfliBest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertFliFast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertFliBest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FliPairCostRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FliCellPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FliSpreadPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FliCellPrices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFliMulticolorWorst)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FliFirstView)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FliKernelFigures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FliLaterView)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zentaril
