// The sprite sheet's conversions at the largest sheet, 8 x 9 sprites (96 x
// 189 wide pixels: 290,304 samples in the automatic mode, 653,184 in the
// fixed one), and the viewer's raster-time figure, measured and memoised.
#include <benchmark/benchmark.h>

#include "core/convert/colour/palette.h"
#include "core/prg/sheet_viewer.h"
#include "core/prg/sprite_usage.h"
#include "core/sprites/sheet_convert.h"
#include "core/sprites/sheet_data.h"
#include "core/sprites/sheet_solution.h"
#include "photo_like.h"

namespace zentaril {
namespace {

void convert_largest_sheet(benchmark::State& state, bool automatic) {
    Settings s;
    s.format = Format::sprites;
    s.w = 96;
    s.h = 189;
    s.sprites.auto_ = automatic;
    const RgbImage source = bench::photo_like(768, 756, 5);
    const PaletteRgb palette = choose_palette("colodore", nullptr);
    const ConvertJob job{s,
                         source,
                         palette,
                         nullptr,
                         {source.width, source.height},
                         Rect{0.0, 0.0, double(source.width), double(source.height)},
                         palette_to_lab(palette),
                         0xFFFF};
    for (auto _ : state) {
        auto solved = convert_sprite_sheet(job);
        benchmark::DoNotOptimize(solved);
    }
}

void BM_SheetAuto8x9(benchmark::State& state) { convert_largest_sheet(state, true); }
BENCHMARK(BM_SheetAuto8x9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SheetFixed8x9(benchmark::State& state) { convert_largest_sheet(state, false); }
BENCHMARK(BM_SheetFixed8x9)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the first view of a sheet of a new size costs: the blank viewer built
// and measured on both models.
void BM_SheetFrameUsageFirst(benchmark::State& state) {
    SheetData blank;
    blank.across = 8;
    blank.rows = 9;
    blank.blocks.assign(72, std::array<uint8_t, 64>{});
    blank.owns.assign(8, 0);
    for (auto _ : state) {
        auto program = build_sheet_viewer(blank);
        auto usage = measure_usage(program->prg(), "");
        benchmark::DoNotOptimize(usage);
    }
}
BENCHMARK(BM_SheetFrameUsageFirst)->Unit(benchmark::kMicrosecond);

// Every later view of that size: a look-up under the lock and a copy.
void BM_SheetFrameUsageMemoised(benchmark::State& state) {
    (void)sheet_frame_usage(8, 9);
    for (auto _ : state) benchmark::DoNotOptimize(sheet_frame_usage(8, 9));
}
BENCHMARK(BM_SheetFrameUsageMemoised)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
