#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/target.h"
#include "core/flispr/fli_sprites_encode.h"
#include "core/flispr/fli_sprites_solution.h"
#include "core/flispr/fli_sprites_solve.h"
#include "core/flispr/fli_sprites_viewer.h"
#include "core/flispr/fli_sprites_split.h"
#include "core/flispr/mc_fli_layer.h"
#include "bench_threads.h"
#include "photo_like.h"

namespace zentaril {
namespace {

// Argument 1: one thread; 0: every thread.
Settings fli_sprites_settings(Format format, Quality quality) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.quality = quality;
    return normalize_settings(s);
}

Settings koalafli_settings(Quality quality) { return fli_sprites_settings(Format::koalafli, quality); }

ConvertJob photo_job(const Settings& s, const RgbImage& source, const PaletteRgb& palette) {
    return ConvertJob{s, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200}, palette_to_lab(palette), 0xFFFF};
}

// The pair cost rows of a 320 x 200 picture (64,000 x 136 costs) with one
// colour left out, so that the penalty pass runs.
void BM_FliSpritesPairCosts(benchmark::State& state) {
    const RgbImage target = bench::photo_like(320, 200, 7);
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const Dither dither;
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        PairCostTable rows = fli_sprites_pair_costs({lab, pal, dither, {1, 1}, 0x7FFF}, DitherMethod::pair2);
        benchmark::DoNotOptimize(rows.data());
    }
}

// One multicolor FLI layer under the sprites: 25 rows x 15 colour RAM
// colours of cell sums, the six-pair minimum in the inner loop.
void BM_SolveMcFliLayer(benchmark::State& state) {
    const Settings s = koalafli_settings(Quality::fast);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const RgbImage target = prepare_target(photo_job(s, source, palette), 160, 200);
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const PaletteLab pal = palette_to_lab(palette);
    const PairCostTable rows = fli_sprites_pair_costs({lab, pal, s.dither, {2, 1}, 0xFFFF}, DitherMethod::pair2);
    const std::vector<uint8_t> mask(160 * 200, 1);
    const LayerCostAdder add = pair_rows_adder(rows, 0);
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        McFliLayer layer = solve_mc_fli_layer(0, mask, add);
        benchmark::DoNotOptimize(layer.cells.data());
    }
}

// The whole search of a photograph from the job.
void convert_flispr_case(benchmark::State& state, Quality quality, Format format = Format::koalafli) {
    const Settings s = fli_sprites_settings(format, quality);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job = photo_job(s, source, palette);
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto solved = convert_fli_sprites(job);
        if (!solved) state.SkipWithError(solved.error().c_str());
        benchmark::DoNotOptimize(solved);
    }
}

void BM_ConvertKoalafliFast(benchmark::State& state) { convert_flispr_case(state, Quality::fast); }
void BM_ConvertKoalafliBest(benchmark::State& state) { convert_flispr_case(state, Quality::best); }
void BM_ConvertHiresfliFast(benchmark::State& state) { convert_flispr_case(state, Quality::fast, Format::hiresfli); }
void BM_ConvertHiresfliBest(benchmark::State& state) { convert_flispr_case(state, Quality::best, Format::hiresfli); }

// The split of a solved photograph with hand edits (it runs on every view,
// data export and viewer build), and its C64 data.
void split_case(benchmark::State& state, Format format) {
    const Settings s = fli_sprites_settings(format, Quality::fast);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    auto solved = convert_fli_sprites(photo_job(s, source, palette));
    if (!solved) {
        state.SkipWithError(solved.error().c_str());
        return;
    }
    std::vector<uint8_t> edited = solved->picture_.pixels;
    for (size_t i = 0; i < edited.size(); i += 97) edited[i] = uint8_t(i % 16);
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        FliSpritesSplit split = split_fli_sprites(edited, solved->kind != 0, solved->shared_colors(),
                                                  solved->band_colors, solved->background_, palette);
        benchmark::DoNotOptimize(split.shown.data());
    }
}

void BM_SplitHiresfli(benchmark::State& state) { split_case(state, Format::hiresfli); }
void BM_SplitKoalafli(benchmark::State& state) { split_case(state, Format::koalafli); }

// The viewer of a multicolor picture: two kernels of 99 line pairs, each
// with its band schedule, assembled until the stable raster's loop sits on
// one page, then linked.
void BM_FliSpritesViewerBuild(benchmark::State& state) {
    std::vector<uint8_t> data(fli_sprites_multicolor_bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 % 16);
    for (auto _ : state) {
        auto program = build_fli_sprites_viewer(data);
        benchmark::DoNotOptimize(program);
    }
}

// What the first call of `fli_sprites_kernel_once` does: both kinds' blank
// viewers built and run on the PAL and the NTSC model.
void BM_FliSpritesKernelFirstCall(benchmark::State& state) {
    for (auto _ : state) {
        auto figures = fli_sprites_kernel_figures();
        benchmark::DoNotOptimize(figures);
    }
}

BENCHMARK(BM_FliSpritesViewerBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FliSpritesKernelFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FliSpritesPairCosts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SolveMcFliLayer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertKoalafliFast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertKoalafliBest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertHiresfliFast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertHiresfliBest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SplitHiresfli)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SplitKoalafli)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zentaril
