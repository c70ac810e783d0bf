// The charset logo works on the source at its own resolution: the passes
// over a 24-megapixel photograph, their time and the memory they add at
// their peak, and the whole "ecm" conversion at the defaults.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/chars/charset_logo.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "bench_threads.h"
#include "photo_like.h"

namespace zentaril {
namespace {

constexpr size_t big_w = 6000, big_h = 4000;

// The process's resident peak in KiB, which "5" written to clear_refs sets
// back to the resident size now: so the peak over a call, less the size
// before it, is what the call added. The allocator first hands back what it
// keeps of earlier iterations, or their memory would be counted before.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Runs `call` once an iteration and reports the memory it added at its peak.
template <typename F>
void run_measured(benchmark::State& state, F&& call) {
    double peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS:");
        call();
        peak = double(status_kib("VmHWM:") - before) / 1024.0;
    }
    state.counters["peak_MiB"] = peak;
}

// A photograph-like source with the black corners a turn by 20 degrees
// leaves, framed edge to edge.
struct BigSource {
    Settings settings;
    RgbImage source = bench::photo_like(big_w, big_h, 3);
    PaletteRgb palette = colodore_palette();
    PaletteLab lab = palette_to_lab(palette);
    BigSource() {
        settings = default_settings();
        settings.format = Format::ecm;
        settings.frame.rotate = 20.0;
        settings = normalize_settings(settings);
        for (size_t y = 0; y < big_h; ++y)
            for (size_t x = 0; x < big_w; ++x)
                if (x * 2 + y < 1400 || x > 4600 + y / 3) std::fill_n(source.at(x, y), 3, 0.0f);
    }
    [[nodiscard]] ConvertJob job() const {
        return ConvertJob{settings, source, palette, nullptr, {big_w, big_h},
                          Rect{0, 0, double(big_w), double(big_h)}, lab, 0xFFFF};
    }
};

const BigSource& big_source() {
    static const BigSource s;
    return s;
}

void BM_LogoLetterWeights6000x4000(benchmark::State& state) {
    const BigSource& s = big_source();
    const ConvertJob job = s.job();
    const auto limit = bench::bench_threads(state);
    run_measured(state, [&] {
        const LetterWeights w = logo_letter_weights(job, EcmShape::dark, nullptr);
        benchmark::DoNotOptimize(w.values.get());
    });
}

void BM_MarkRotationCorners6000x4000(benchmark::State& state) {
    const BigSource& s = big_source();
    const auto limit = bench::bench_threads(state);
    run_measured(state, [&] {
        const auto outside = rotation_corner_mask(s.source);
        benchmark::DoNotOptimize(outside.get());
    });
}

// From the unshrunk source to the fitted logo, as `convert` hands it over.
void BM_ConvertCharsetLogo6000x4000(benchmark::State& state) {
    const BigSource& s = big_source();
    const ConvertJob job = s.job();
    const auto limit = bench::bench_threads(state);
    run_measured(state, [&] {
        auto logo = convert_charset_logo(job);
        if (!logo) state.SkipWithError(logo.error().c_str());
        benchmark::DoNotOptimize(logo);
    });
}

// The whole conversion at the defaults of a 6000 x 4000 photograph whose
// source is rendered already: what a change of a logo setting waits for.
void BM_ConvertEcmDefaults6000x4000(benchmark::State& state) {
    Settings s = default_settings();
    s.format = Format::ecm;
    s = normalize_settings(s);
    const auto limit = bench::bench_threads(state);
    static const RenderedSource rendered = [&] {
        const RgbImage photo = bench::photo_like(big_w, big_h, 9);
        DecodedPicture pic{uint32_t(big_w), uint32_t(big_h), std::vector<uint8_t>(big_w * big_h * 4), false};
        for (size_t i = 0; i < big_w * big_h; ++i) {
            for (size_t c = 0; c < 3; ++c) pic.pixels[4 * i + c] = uint8_t(photo.pixels[3 * i + c]);
            pic.pixels[4 * i + 3] = 255;
        }
        return render_source(pic, s, std::nullopt);
    }();
    for (auto _ : state) {
        auto c = convert(s, &rendered);
        if (!c) state.SkipWithError(c.error().c_str());
        benchmark::DoNotOptimize(c);
    }
}

BENCHMARK(BM_LogoLetterWeights6000x4000)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MarkRotationCorners6000x4000)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertCharsetLogo6000x4000)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertEcmDefaults6000x4000)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zentaril
