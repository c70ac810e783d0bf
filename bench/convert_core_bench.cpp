#include <benchmark/benchmark.h>

#include <memory>

#include <cmath>
#include <random>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/cells/cells.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "photo_like.h"
#include "photo_source.h"

namespace zentaril {
namespace {

RgbImage core_photo(size_t w, size_t h) { return bench::photo_like(w, h, 12345); }

const PaletteLab& lab_palette() {
    static const PaletteLab lab = palette_to_lab(colodore_palette());
    return lab;
}

void BM_PictureError_320x200(benchmark::State& state) {
    const RgbImage target = core_photo(320, 200);
    Picture pic = Picture::filled(320, 200);
    for (size_t i = 0; i < pic.pixels.size(); ++i) pic.pixels[i] = uint8_t((i * 7 + i / 320) % 16);
    for (auto _ : state) benchmark::DoNotOptimize(picture_error(target, pic, colodore_palette(), 1, 1));
}
BENCHMARK(BM_PictureError_320x200)->Unit(benchmark::kMillisecond);

void BM_CellPairCosts_160x200(benchmark::State& state) {
    const std::vector<Lab> lab = colors_to_lab(core_photo(160, 200).pixels);
    const DitherContext contexts[] = {DitherContext::mix(), DitherContext::edges(),
                                      dither_context(lab_palette(), DitherMethod::pair2, 2, 1,
                                                     WidePattern::diagonal)};
    const DitherContext& context = contexts[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(cell_pair_costs(lab, 160, 200, lab_palette(), 4, 8, context, 0.15f));
}
BENCHMARK(BM_CellPairCosts_160x200)->ArgName("mix_edges_pair2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The background search of quality "best": every colour tried against all
// 1,000 cells.
void BM_RankBackgrounds_Effort32(benchmark::State& state) {
    const std::vector<Lab> lab = colors_to_lab(core_photo(160, 200).pixels);
    const auto rows = cell_pair_costs(lab, 160, 200, lab_palette(), 4, 8, DitherContext::mix(), 0.15f);
    std::vector<uint8_t> all(16);
    for (uint8_t c = 0; c < 16; ++c) all[c] = c;
    for (auto _ : state)
        benchmark::DoNotOptimize(rank_backgrounds(rows, 32, 3, std::nullopt, 0xFFFF, all, 32));
}
BENCHMARK(BM_RankBackgrounds_Effort32)->Unit(benchmark::kMillisecond);

// The background search of quality "fast": four candidate backgrounds, the
// best set of every cell under each.
void BM_RankBackgrounds_Four(benchmark::State& state) {
    const std::vector<Lab> lab = colors_to_lab(core_photo(160, 200).pixels);
    const auto rows = cell_pair_costs(lab, 160, 200, lab_palette(), 4, 8, DitherContext::mix(), 0.15f);
    const uint8_t four[] = {0, 6, 11, 12};
    for (auto _ : state)
        benchmark::DoNotOptimize(rank_backgrounds(rows, 32, 3, std::nullopt, 0xFFFF, four, 1));
}
BENCHMARK(BM_RankBackgrounds_Four)->Unit(benchmark::kMillisecond);

// The alternatives of quality "best": the 32 cheapest sets of every cell
// under one background.
void BM_ColorSetCells_Keep32(benchmark::State& state) {
    const std::vector<Lab> lab = colors_to_lab(core_photo(160, 200).pixels);
    const auto rows = cell_pair_costs(lab, 160, 200, lab_palette(), 4, 8, DitherContext::mix(), 0.15f);
    const std::vector<uint8_t> fixed{0};
    for (auto _ : state)
        benchmark::DoNotOptimize(solve_color_set_cells(rows, 32, 3, fixed, 0xFFFE, 32));
}
BENCHMARK(BM_ColorSetCells_Keep32)->Unit(benchmark::kMillisecond);

void BM_SolveCells(benchmark::State& state) {
    const Format format = state.range(0) ? Format::koala : Format::hires;
    const size_t effort = size_t(state.range(1));
    const FormatInfo& info = format_info(format);
    Settings s = default_settings();
    s.format = format;
    const std::vector<Lab> lab = colors_to_lab(core_photo(info.w, info.h).pixels);
    for (auto _ : state)
        benchmark::DoNotOptimize(solve_cells(lab, info.w, info.h, lab_palette(), info.cells, s, 0xFFFF,
                                             s.dither.method, info.px_w, info.px_h, effort));
}
BENCHMARK(BM_SolveCells)->ArgNames({"koala", "effort"})->ArgsProduct({{0, 1}, {1, 32}})->Unit(benchmark::kMillisecond);

Settings format_settings(Format format) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    return normalize_settings(s);
}

// What the user waits for while dragging a slider: the source is rendered
// and cached already, the conversion runs with the default settings.
void BM_Convert_Cached(benchmark::State& state) {
    const Settings s = format_settings(state.range(0) ? Format::koala : Format::hires);
    static const DecodedPicture source = bench::photo_source(1600, 1000);
    RenderedSource rendered = render_source(source, s, std::nullopt);
    for (auto _ : state) {
        // Each conversion chooses its cells afresh, as the first one after a
        // change of the target does; only the frame comes from the memo.
        rendered.cells = std::make_shared<CellMemo>();
        benchmark::DoNotOptimize(convert(s, &rendered));
    }
}
BENCHMARK(BM_Convert_Cached)->ArgName("koala")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// A new 12-megapixel photograph: rendering its source and converting it.
void BM_Convert_Cold12Mpx(benchmark::State& state) {
    const Settings s = format_settings(state.range(0) ? Format::koala : Format::hires);
    static const DecodedPicture source = bench::photo_source(4000, 3000);
    for (auto _ : state) {
        const RenderedSource rendered = render_source(source, s, std::nullopt);
        benchmark::DoNotOptimize(convert(s, &rendered));
    }
}
BENCHMARK(BM_Convert_Cold12Mpx)->ArgName("koala")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentaril
