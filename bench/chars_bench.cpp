#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "core/chars/charset_fit.h"
#include "core/chars/chars_solver.h"
#include "core/chars/color_search.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "bench_threads.h"
#include "photo_like.h"
#include "slider_step.h"

namespace zentaril {
namespace {

// The input of the character benchmarks: a photograph-like source at the
// format's full size (320 x 200 hires pixels) and the job over it.
struct CharsInput {
    Settings settings;
    RgbImage source = bench::photo_like(320, 200, 7);
    PaletteRgb palette = colodore_palette();
    PaletteLab lab = palette_to_lab(palette);

    CharsInput(Format format, uint64_t limit, bool reduce) {
        settings = default_settings();
        settings.format = format;
        settings.w = 0;
        settings.h = 0;
        settings.chars.limit = limit;
        settings.chars.reduce = reduce;
        settings = normalize_settings(settings);
    }
    [[nodiscard]] ConvertJob job() const {
        return {settings, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200}, lab, 0xFFFF};
    }
};

// The character solver, from the target to the fitted picture.
void solve_chars_case(benchmark::State& state, Format format, uint64_t limit) {
    const CharsInput input(format, limit, true);
    const ConvertJob job = input.job();
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto solved = solve_chars(job);
        if (!solved) state.SkipWithError(solved.error().c_str());
        benchmark::DoNotOptimize(solved);
    }
}

void BM_SolveHiresChars320x200(benchmark::State& state) { solve_chars_case(state, Format::hireschars, 256); }
void BM_SolveMcChars160x200(benchmark::State& state) { solve_chars_case(state, Format::mcchars, 256); }
void BM_SolveEcmChars320x200(benchmark::State& state) { solve_chars_case(state, Format::ecmchars, 64); }
// A tight budget: most of the work is the charset fit's merges and refit.
void BM_SolveHiresCharsLimit64(benchmark::State& state) { solve_chars_case(state, Format::hireschars, 64); }

BENCHMARK(BM_SolveHiresChars320x200)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SolveMcChars160x200)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SolveEcmChars320x200)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SolveHiresCharsLimit64)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The charset fit alone, over the unfitted cells of the photograph-like
// source in the format (about 900 glyphs into the default budget).
void fit_case(benchmark::State& state, Format format, size_t budget) {
    const CharsInput input(format, 256, false);
    const ConvertJob job = input.job();
    const auto solved = solve_chars(job);
    if (!solved) {
        state.SkipWithError(solved.error().c_str());
        return;
    }
    const CharCells cells = encode_char_cells(solved->mode, input.palette, solved->picture());
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(fit_chars_to_charset(solved->mode, input.lab, cells.cells, budget));
}

void BM_FitHiresChars(benchmark::State& state) { fit_case(state, Format::hireschars, 255); }
void BM_FitMcChars(benchmark::State& state) { fit_case(state, Format::mcchars, 255); }
void BM_FitEcmChars(benchmark::State& state) { fit_case(state, Format::ecmchars, 63); }
BENCHMARK(BM_FitHiresChars)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FitMcChars)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FitEcmChars)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A slider step of a character format through App::call: set_settings of
// the dither strength, then render, with the frame memo and the Lab memo
// as a drag finds them. At the threads the machine has, like the others.
void BM_SliderStep_HiresChars(benchmark::State& state) { bench::slider_step(state, Format::hireschars); }
BENCHMARK(BM_SliderStep_HiresChars)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

// The colour search of one kind alone, over the pair costs of the
// photograph-like picture at the kind's full size: range(0) the kind (0
// hires, 1 multicolor, 2 ECM), range(1) the threads as above.
void BM_SearchCharColors(benchmark::State& state) {
    const uint8_t kind = uint8_t(state.range(0));
    const size_t w = kind == 1 ? 160 : 320, cw = kind == 1 ? 4 : 8;
    const PaletteLab palette = palette_to_lab(colodore_palette());
    const std::vector<Lab> lab = colors_to_lab(bench::photo_like(w, 200, 7).pixels);
    const PairCostTable costs =
        cell_pair_costs_for_method(lab, w, 200, palette, cw, 8, DitherMethod::pair2, 0.15f);
    std::array<uint64_t, 16> votes{};
    for (const Lab& p : lab) ++votes[nearest_allowed(p, 0xFFFF, palette)];
    const auto limit_threads = bench::thread_limit(state.range(1));
    for (auto _ : state) {
        CharColors found = search_char_colors(kind, std::span<const float>(costs.data(), costs.size()),
                                              cw * 8, votes, 0xFFFF, {});
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_SearchCharColors)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The pair sums the hires and ECM searches read, over the photograph-like
// picture at 320 x 200 in 8 x 8 cells under the default pair-pattern
// context: range(0) 0 for the whole table of pair costs summed cell by cell
// afterwards, 1 for the sums straight from the pixels; range(1) the
// threads as above.
void BM_CellPairSums(benchmark::State& state) {
    const PaletteLab palette = palette_to_lab(colodore_palette());
    const std::vector<Lab> lab = colors_to_lab(bench::photo_like(320, 200, 7).pixels);
    const DitherContext context = dither_context(palette, DitherMethod::pair2, 1, 1, WidePattern::diagonal);
    const auto limit_threads = bench::thread_limit(state.range(1));
    for (auto _ : state) {
        if (state.range(0) == 0) {
            const PairCostTable costs = cell_pair_costs(lab, 320, 200, palette, 8, 8, context, 0.15f);
            benchmark::DoNotOptimize(cell_pair_sums(std::span<const float>(costs.data(), costs.size()), 64));
        } else {
            benchmark::DoNotOptimize(cell_pair_sums_of_pixels(lab, 320, 200, palette, 8, 8, context, 0.15f));
        }
    }
}

BENCHMARK(BM_CellPairSums)
    ->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zentaril
