#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/rotate.h"
#include "core/convert/colour/srgb_lanes.h"
#include "core/convert/colour/tone.h"
#include "bench_threads.h"

namespace zentaril {
namespace {

// Each case runs at one thread and at the machine's default.
// A photograph-like test picture: smooth gradients with fine detail, whole
// byte values as decoded pictures hold them.
RgbImage photo(size_t w, size_t h) {
    RgbImage img = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = std::floor(127.5f + 127.0f * std::sin(float(x) * 0.01f + float(y) * 0.003f));
            p[1] = float((x * 7 + y * 3) % 256);
            p[2] = float(((x / 8) ^ (y / 8)) & 255);
        }
    return img;
}

// The frame of a 4000 x 3000 photograph in a koala picture: 4000 x 2500 of
// it into 320 x 200 hires pixels, straight from the full picture.
void BM_ResampleFrameLanczos4000x2500(benchmark::State& state) {
    const RgbImage src = photo(4000, 3000);
    const auto limit = bench::bench_threads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            resample_frame(src, {0, 250, 4000, 2750}, 320, 200, Filter::lanczos, {0, 0, 0}));
}
BENCHMARK(BM_ResampleFrameLanczos4000x2500)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same frame after the power-of-two shrink by 2: 2000 x 1250 into 320 x 200.
void BM_ResampleFrameLanczosPrescaled2x(benchmark::State& state) {
    const RgbImage src = photo(2000, 1500);
    const auto limit = bench::bench_threads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            resample_frame(src, {0, 125, 2000, 1375}, 320, 200, Filter::lanczos, {0, 0, 0}));
}
BENCHMARK(BM_ResampleFrameLanczosPrescaled2x)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ApplyToneSharpen1920x1200(benchmark::State& state) {
    const RgbImage src = photo(1920, 1200);
    Tone tone;
    tone.sharpen = 0.5f;
    const auto limit = bench::bench_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(apply_tone(src, tone));
}
BENCHMARK(BM_ApplyToneSharpen1920x1200)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RotateImage30Degrees2000x1500(benchmark::State& state) {
    const RgbImage src = photo(2000, 1500);
    const auto limit = bench::bench_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(rotate_image(src, 30, false, false, {0, 0, 0}));
}
BENCHMARK(BM_RotateImage30Degrees2000x1500)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A Rotate step's turn of the kept picture: the shrink by 2 of a 4000 x 3000
// photograph turned by 3 degrees, every row into the same buffer, as a
// step turns into the last step's memory.
void BM_TurnKeptRows3Degrees2000x1500(benchmark::State& state) {
    const RgbImage src = photo(2000, 1500);
    const Turn turn = plan_turn(src.width, src.height, 3.0);
    std::vector<float> out(turn.out_w * turn.out_h * 3);
    const auto limit = bench::bench_threads(state);
    for (auto _ : state) {
        tbb::parallel_for(size_t(0), turn.out_h, [&](size_t y) {
            turn_kept_row(src.pixels.data(), src.width, src.height, turn, {0, 0, 0}, y, 0, turn.out_w,
                          out.data() + y * turn.out_w * 3);
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * turn.out_w * turn.out_h));
}
BENCHMARK(BM_TurnKeptRows3Degrees2000x1500)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same turn with each row into one row of scratch, as a reader that
// turns a row where it reads it, instead of into the whole picture's memory.
void BM_TurnKeptRowsIntoScratch3Degrees2000x1500(benchmark::State& state) {
    const RgbImage src = photo(2000, 1500);
    const Turn turn = plan_turn(src.width, src.height, 3.0);
    const auto limit = bench::bench_threads(state);
    PerThread<std::vector<float>> scratch([&] { return std::vector<float>(turn.out_w * 3); });
    for (auto _ : state) {
        tbb::parallel_for(size_t(0), turn.out_h, [&](size_t y) {
            float* row = scratch.local().data();
            turn_kept_row(src.pixels.data(), src.width, src.height, turn, {0, 0, 0}, y, 0, turn.out_w, row);
            benchmark::DoNotOptimize(row);
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations() * turn.out_w * turn.out_h));
}
BENCHMARK(BM_TurnKeptRowsIntoScratch3Degrees2000x1500)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A row of a turned or shrunk source as the frame's resample decodes it:
// fractions from 0 to 255, nearly all different, 2000 pixels of three
// channels; and a shrunk row's means from 0 to 1 as the shrink encodes them.
std::vector<float> fractions(size_t n, float most) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = most * float((i * 7919) % 100003) / 100003.0f;
    return values;
}

template <typename Memo>
void row_steps(benchmark::State& state, float most, void (*row)(const float*, size_t, float*, Memo&)) {
    const std::vector<float> in = fractions(6000, most);
    std::vector<float> out(in.size());
    const auto memo = std::make_unique<Memo>();
    for (auto _ : state) {
        row(in.data(), in.size(), out.data(), *memo);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * in.size()));
}

void BM_DecodeSrgbRow(benchmark::State& state) { row_steps(state, 255.0f, decode_srgb255_row); }
BENCHMARK(BM_DecodeSrgbRow);

void BM_EncodeLinearRow(benchmark::State& state) { row_steps(state, 1.0f, encode_linear_row); }
BENCHMARK(BM_EncodeLinearRow);

}  // namespace
}  // namespace zentaril
