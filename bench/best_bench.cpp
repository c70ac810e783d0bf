#include <benchmark/benchmark.h>

#include <memory>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "core/convert/colour/normalize.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "photo_like.h"
#include "photo_source.h"

namespace zentaril {
namespace {

// The conversion at "best" that the page asks for once the user lets go of
// a slider: the source is rendered and cached already, so what is measured
// is the cell search at its full effort and the optimiser after it. Args:
// the format (0 hires, 1 koala), the dither method's id (the default
// ordered one, or a diffusion that the optimiser re-diffuses) and the
// thread limit (0 for every thread).
void BM_ConvertBest_Cached(benchmark::State& state) {
    const int n = int(state.range(2));
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                    n > 0 ? size_t(n) : size_t(tbb::this_task_arena::max_concurrency()));
    Settings s = default_settings();
    s.format = state.range(0) ? Format::koala : Format::hires;
    s.w = 0;
    s.h = 0;
    s.dither.method = DitherMethod(state.range(1));
    s.quality = Quality::best;
    s = normalize_settings(s);
    static const DecodedPicture source = bench::photo_source(1600, 1000);
    RenderedSource rendered = render_source(source, s, std::nullopt);
    // The frame is resampled by the first conversion and kept in the
    // source's memo from then on.
    benchmark::DoNotOptimize(convert(s, &rendered));
    for (auto _ : state) {
        // Each conversion chooses its cells afresh, as the first one after a
        // change of the target does; only the frame comes from the memo.
        rendered.cells = std::make_shared<CellMemo>();
        benchmark::DoNotOptimize(convert(s, &rendered));
    }
}
BENCHMARK(BM_ConvertBest_Cached)
    ->ArgNames({"koala", "method", "threads"})
    ->ArgsProduct({{0, 1}, {int64_t(DitherMethod::pair2), int64_t(DitherMethod::floyd)}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace zentaril
