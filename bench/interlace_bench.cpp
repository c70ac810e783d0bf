// The interlace solver beside Koala's conversion of the same photograph: a
// tone slider's step (the brightness moves, the picture is solved again at
// quality fast) and a conversion at quality best, each at one thread and at
// every thread. The counters give the mixed picture's metric beside the
// Koala conversion's, and the mixed picture's worst and mean flicker.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/colour/tone.h"
#include "core/interlace/interlace_solver.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "bench_threads.h"
#include "photo_source.h"

namespace zentaril {
namespace {

Settings settings_of(Format f, Quality q) {
    Settings s = default_settings();
    s.format = f;
    s.w = 0;
    s.h = 0;
    s.quality = q;
    return normalize_settings(s);
}

const DecodedPicture& photo() {
    static const DecodedPicture source = bench::photo_source(1600, 1000);
    return source;
}

// The photograph framed at 320 x 200 as the conversions prepare it: the
// hires conversion's target, made once.
const RgbImage& frame320() {
    static const RgbImage target = [] {
        const Settings s = settings_of(Format::hires, Quality::fast);
        RenderedSource rendered = render_source(photo(), s, std::nullopt);
        return convert(s, &rendered)->target;
    }();
    return target;
}

// Koala's step: the brightness moves, the cached source is converted again.
void BM_KoalaToneStep(benchmark::State& state) {
    const auto limit = bench::bench_threads(state);
    Settings s = settings_of(Format::koala, Quality(state.range(1)));
    RenderedSource rendered = render_source(photo(), s, std::nullopt);
    benchmark::DoNotOptimize(convert(s, &rendered));
    {
        const Result<Conversion> c = convert(s, &rendered);
        state.counters["metric"] = picture_error(c->target, c->picture, c->palette, 2, 1);
    }
    size_t step = 0;
    for (auto _ : state) {
        s.tone.brightness = 0.005f * float(++step % 40);
        rendered.cells = std::make_shared<CellMemo>();
        benchmark::DoNotOptimize(convert(s, &rendered));
    }
}
BENCHMARK(BM_KoalaToneStep)
    ->ArgNames({"threads", "best"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The interlace step: the same brightness on the framed photograph, both
// frames solved again.
void BM_InterlaceToneStep(benchmark::State& state) {
    const auto limit = bench::bench_threads(state);
    const InterlaceKind kind = InterlaceKind(state.range(2));
    const Quality quality = Quality(state.range(1));
    const PaletteRgb& palette = colodore_palette();
    const Settings s = settings_of(Format::koala, quality);
    {
        // The figures of the unchanged photograph, beside Koala's.
        const InterlaceData d = solve_interlace({frame320(), palette, 0xFFFF, s.dither, quality, kind,
                                                 interlace_default_flicker_limit});
        const InterlaceFlicker flicker = interlace_flicker(
            interlace_frame_pixels(d, 0), interlace_frame_pixels(d, 1), d.background, palette_to_lab(palette));
        state.counters["metric"] = interlace_metric(frame320(), d, palette);
        state.counters["worst_flicker"] = flicker.worst;
        state.counters["mean_flicker"] = flicker.mean;
    }
    size_t step = 0;
    for (auto _ : state) {
        Tone tone = s.tone;
        tone.brightness = 0.005f * float(++step % 40);
        const RgbImage target = apply_tone(frame320(), tone);
        benchmark::DoNotOptimize(solve_interlace(
            {target, palette, 0xFFFF, s.dither, quality, kind, interlace_default_flicker_limit}));
    }
}
BENCHMARK(BM_InterlaceToneStep)
    ->ArgNames({"threads", "best", "mci"})
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace zentaril
