#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "core/convert/colour/normalize.h"
#include "core/document/edited_view.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "bench_threads.h"
#include "photo_jpeg.h"

namespace zentaril {
namespace {

// Each case runs at one thread and at the machine's default.
const DecodedPicture& photograph() {
    static const DecodedPicture decoded = *decode_picture(bench::photo_jpeg(1600, 1000, 31, 0.012, 0.019));
    return decoded;
}

// The turbo formats at their default sizes: 0 "mixed" at 64 MHz, 1 "mixed"
// at 48 MHz (its band through Hires 240), 2 "hires240".
Settings turbo_settings(int which) {
    Settings s = default_settings();
    s.format = which == 2 ? Format::hires240 : Format::mixed;
    s.clock = which == 1 ? Clock::mhz48 : Clock::mhz64;
    s.w = 0;
    s.h = 0;
    return normalize_settings(s);
}

// What the user waits for while dragging a slider: the source is rendered
// and cached already.
void BM_ConvertTurbo_Cached(benchmark::State& state) {
    const Settings s = turbo_settings(int(state.range(0)));
    const RenderedSource rendered = render_source(photograph(), s, std::nullopt);
    const auto limit = bench::thread_limit(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(convert(s, &rendered));
}
BENCHMARK(BM_ConvertTurbo_Cached)
    ->ArgNames({"mixed64_mixed48_hires240", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The edited view runs on every render: a "mixed" picture at 384 x 200 and
// 48 MHz (blocks spread and snapped, the band's columns paired) under a
// layer in which every pixel is edited.
void BM_SnapEditsToLayout_FullLayer384x200(benchmark::State& state) {
    Conversion conversion;
    conversion.settings.format = Format::mixed;
    conversion.settings.clock = Clock::mhz48;
    conversion.settings.w = 384;
    conversion.settings.h = 200;
    conversion.picture = Picture::filled(384, 200);
    EditLayer edits = EditLayer::blank(384, 200);
    for (size_t i = 0; i < edits.bytes.size(); ++i) {
        conversion.picture.pixels[i] = uint8_t(i * 7 % 16);
        edits.bytes[i] = uint8_t(i * 5 % 16);
    }
    for (auto _ : state) benchmark::DoNotOptimize(snap_edits_to_layout(conversion, &edits));
}
BENCHMARK(BM_SnapEditsToLayout_FullLayer384x200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
