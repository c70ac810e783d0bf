#include <benchmark/benchmark.h>

#include <random>

#include "core/export/bitmap_codec.h"
#include "core/export/png_export.h"
#include "core/prg/bitmap_viewer.h"

namespace zentaril {
namespace {

Picture noise(size_t w, size_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, h);
    // Runs of one colour, as converted pictures have, rather than pure noise.
    uint8_t c = 0;
    for (auto& px : p.pixels) {
        if (rng() % 6 == 0) c = uint8_t(rng() % 16);
        px = c;
    }
    return p;
}

Meta note_for(const Picture& p) {
    Meta m;
    m.format = Format::hires16;
    m.w = p.width;
    m.h = p.height;
    m.view = "screen";
    m.palette = colodore_palette();
    return m;
}

// The largest PNG the export writes: 384 x 200 at scale 8 in PAL shape.
void BM_PngScreenLargest(benchmark::State& state) {
    const Picture p = noise(384, 200, 1);
    const Meta m = note_for(p);
    for (auto _ : state) {
        const auto rgb = render_png_pixels(p, m.palette, 1, 1, 8, Aspect::pal);
        auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, &m);
        state.counters["file_bytes"] = double(png->size());
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_PngScreenLargest)->Unit(benchmark::kMillisecond);

void BM_RenderPngPixelsLargest(benchmark::State& state) {
    const Picture p = noise(384, 200, 1);
    for (auto _ : state) {
        auto rgb = render_png_pixels(p, colodore_palette(), 1, 1, 8, Aspect::pal);
        benchmark::DoNotOptimize(rgb);
    }
}
BENCHMARK(BM_RenderPngPixelsLargest)->Unit(benchmark::kMillisecond);

void BM_MulticolorEncode(benchmark::State& state) {
    const Picture p = noise(160, 200, 2);
    for (auto _ : state) {
        auto e = multicolor_encode(p, std::nullopt, std::nullopt, colodore_palette());
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_MulticolorEncode)->Unit(benchmark::kMicrosecond);

void BM_HiresEncode(benchmark::State& state) {
    const Picture p = noise(320, 200, 3);
    for (auto _ : state) {
        auto e = hires_encode(p, colodore_palette());
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_HiresEncode)->Unit(benchmark::kMicrosecond);

// Assembling and linking the multicolor bitmap viewer with its data.
void BM_BitmapViewer(benchmark::State& state) {
    const auto e = multicolor_encode(noise(160, 200, 4), std::nullopt, std::nullopt,
                                     colodore_palette());
    const std::span<const uint8_t> d(e.data);
    for (auto _ : state) {
        auto p = build_bitmap_viewer(d.subspan(0, 8000), d.subspan(8000, 1000),
                                     d.subspan(9000, 1000), e.background, e.background);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_BitmapViewer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
