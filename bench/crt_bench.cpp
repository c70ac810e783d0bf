#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/parallel_invoke.h>

#include <array>

#include "core/convert/colour/palette.h"
#include "core/crt/signal_mean.h"
#include "core/crt/signal_options.h"
#include "core/crt/video_signal.h"
#include "core/interlace/interlace_mix.h"

namespace zentaril {
namespace {

// A busy picture, Koala-sized unless told: every colour, changing every few
// pixels, so the decoder's filters see a real signal.
Picture busy_picture(size_t width = 160) {
    Picture picture = Picture::filled(width, 200);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < width; ++x)
            picture.pixels[y * width + x] = uint8_t((x / 3 + y / 5 + (x * y) % 7) % 16);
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

// An interlace picture's CRT view: its two frames' screens, each frame's
// signal and their mean, against one signal of a picture of its width
// (what the view cost when it showed the frames' pixels side by side).
void BM_InterlaceSignal(benchmark::State& state, bool mixed) {
    const Picture picture = busy_picture(320);
    for (auto _ : state) {
        if (!mixed) {
            SignalFrame signal = video_signal(picture, colodore_palette(), VicChip::mos6569, 1, 1, 6,
                                              std::nullopt, SignalOptions{});
            benchmark::DoNotOptimize(signal.samples.data());
            continue;
        }
        // As the CRT command makes it: the two frames' signals side by side
        // on the pool, then their mean.
        const std::array<Picture, 2> frames = interlace_screens(picture, 0);
        SignalFrame signal, other;
        tbb::parallel_invoke(
            [&] {
                signal = video_signal(frames[0], colodore_palette(), VicChip::mos6569, 1, 1, 6,
                                      std::nullopt, SignalOptions{});
            },
            [&] {
                other = video_signal(frames[1], colodore_palette(), VicChip::mos6569, 1, 1, 6,
                                     std::nullopt, SignalOptions{});
            });
        mean_signal_into(signal, other);
        benchmark::DoNotOptimize(signal.samples.data());
    }
}

BENCHMARK_CAPTURE(BM_InterlaceSignal, one_picture_of_its_width, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_InterlaceSignal, two_frames_mixed, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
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
