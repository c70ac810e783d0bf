#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include "core/convert/colour/palette.h"
#include "core/crt/signal_options.h"
#include "core/crt/video_signal.h"

namespace zentaril {
namespace {

// A busy Koala-sized picture: every colour, changing every few pixels, so
// the decoder's filters see a real signal.
Picture busy_picture() {
    Picture picture = Picture::filled(160, 200);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 160; ++x)
            picture.pixels[y * 160 + x] = uint8_t((x / 3 + y / 5 + (x * y) % 7) % 16);
    return picture;
}

// One whole CRT view request: screen, placement, every line decoded and the
// output stage, for the chip and connection of the case.
void BM_VideoSignal(benchmark::State& state, VicChip chip, SignalOptions options) {
    const Picture picture = busy_picture();
    for (auto _ : state) {
        SignalFrame signal = video_signal(picture, colodore_palette(), chip, 2, 1, 6, std::nullopt,
                                          options);
        benchmark::DoNotOptimize(signal.samples.data());
    }
}

SignalOptions with_connection(Connection connection, Decoder decoder = Decoder::notch) {
    SignalOptions options;
    options.connection = connection;
    options.decoder = decoder;
    return options;
}

// The same request on one thread: the work a frame costs, whatever else
// the machine is doing.
void BM_VideoSignalOneThread(benchmark::State& state, VicChip chip) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const Picture picture = busy_picture();
    for (auto _ : state) {
        SignalFrame signal = video_signal(picture, colodore_palette(), chip, 2, 1, 6, std::nullopt,
                                          SignalOptions{});
        benchmark::DoNotOptimize(signal.samples.data());
    }
}

BENCHMARK_CAPTURE(BM_VideoSignalOneThread, pal_composite, VicChip::mos6569)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoSignalOneThread, ntsc_6567r8_composite_two_frames, VicChip::mos6567r8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoSignal, pal_composite, VicChip::mos6569, SignalOptions{})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoSignal, pal_rgb, VicChip::mos6569, with_connection(Connection::rgb))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoSignal, ntsc_6567r8_composite_two_frames, VicChip::mos6567r8,
                  SignalOptions{})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoSignal, ntsc_6567r8_comb_two_frames, VicChip::mos6567r8,
                  with_connection(Connection::composite, Decoder::comb))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoSignal, ntsc_6567r56a_composite, VicChip::mos6567r56a, SignalOptions{})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zentaril
