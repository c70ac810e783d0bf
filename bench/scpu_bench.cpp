#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <random>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/target.h"
#include "core/scpu/scpu_data.h"
#include "core/scpu/scpu_search.h"
#include "core/scpu/scpu_solution.h"
#include "bench_threads.h"
#include "photo_like.h"

namespace zentaril {
namespace {

Settings scpu_settings(Quality quality) {
    Settings s = default_settings();
    s.format = Format::koalascpu;
    s.quality = quality;
    return normalize_settings(s);
}

// The whole SuperCPU conversion of a cached 320 x 200 photograph, from the
// job to the solved picture.
void convert_scpu_case(benchmark::State& state, Quality quality) {
    const Settings s = scpu_settings(quality);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200},
                         palette_to_lab(palette), 0xFFFF};
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(convert_scpu(job));
}

void BM_ConvertScpuFast(benchmark::State& state) { convert_scpu_case(state, Quality::fast); }
void BM_ConvertScpuBest(benchmark::State& state) { convert_scpu_case(state, Quality::best); }

// The photograph as the search reads it, pair2 at fast (voted colours) or
// best (every colour) quality.
struct SearchInputs {
    RgbImage target = bench::photo_like(160, 200, 7);
    std::vector<Lab> lab = colors_to_lab(target.pixels);
    std::optional<EdgeMask> edges;
    ScpuContext context;
    DitherContext dither;

    explicit SearchInputs(bool best)
        : context{edges, lab, target, colodore_palette(), palette_to_lab(colodore_palette()), Dither{}, 0xFFFF,
                  false, 0, best, false},
          dither(dither_context(context.lab_palette, DitherMethod::pair2, 2, 1, context.dither.wide)) {}
};

// The 40 cells of one character row of the photograph.
void row_case(benchmark::State& state, bool best) {
    const SearchInputs in(best);
    const ScpuEdgeCosts edge_costs{};
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state)
        for (size_t c = 0; c < 40; ++c)
            benchmark::DoNotOptimize(scpu_solve_cell(in.context, in.dither, edge_costs, 12, c));
}

void BM_ScpuSolveCellRowFast(benchmark::State& state) { row_case(state, false); }
void BM_ScpuSolveCellRowBest(benchmark::State& state) { row_case(state, true); }

// The whole picture's search and its cells' rankings at best quality (every
// colour, twelve candidates kept), as the refinement runs it: the 1,000
// cells priced, searched and ranked.
void BM_ScpuSolveRowsBest(benchmark::State& state) {
    const SearchInputs in(true);
    const PairPricer pricer(in.dither, in.context.lab_palette, in.context.dither.spread);
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(scpu_solve_rows(in.context, pricer, 12));
}

// The encoder as every render of an edited picture runs it: the solved
// picture unedited (its stored choices show it), and after heavy edits
// (every pixel of every fourth cell row scribbled over).
void encode_case(benchmark::State& state, bool edited) {
    const Settings s = scpu_settings(Quality::fast);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200},
                         palette_to_lab(palette), 0xFFFF};
    const ScpuSolution solution = convert_scpu(job);
    std::vector<uint8_t> pixels = solution.picture_.pixels;
    if (edited) {
        std::mt19937 rng(1);
        for (size_t y = 0; y < 200; ++y)
            if ((y / 8) % 4 == 0)
                for (size_t x = 0; x < 160; ++x) pixels[y * 160 + x] = uint8_t(rng() % 16);
    }
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_scpu(pixels, solution.data, palette, VicModel::c64));
}

void BM_EncodeScpuUnedited(benchmark::State& state) { encode_case(state, false); }
void BM_EncodeScpuHeavyEdits(benchmark::State& state) { encode_case(state, true); }

BENCHMARK(BM_ConvertScpuFast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertScpuBest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ScpuSolveCellRowFast)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ScpuSolveRowsBest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ScpuSolveCellRowBest)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_EncodeScpuUnedited)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_EncodeScpuHeavyEdits)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zentaril
