#include <benchmark/benchmark.h>

#include <memory>

#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "document_access.h"

namespace zentaril {
namespace {

Settings sized(Format format, uint64_t w, uint64_t h) {
    Settings s = default_settings();
    s.format = format;
    s.w = w;
    s.h = h;
    return normalize_settings(s);
}

uint32_t next_random(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// A 384 x 200 picture with a source, hand edits and a sketch on every pixel,
// and 20 saved selections of the largest size.
Document loaded_document() {
    Document doc(Format::hires16);
    auto pixels = std::make_shared<DecodedPicture>();
    pixels->width = 768;
    pixels->height = 400;
    pixels->pixels.assign(size_t(768) * 400 * 4, 128);
    Raw::source(doc) = SourcePicture{"bench.png", "/tmp/bench.png", pixels};
    (void)doc.set_settings(sized(Format::hires16, 384, 200), "Settings", false);
    uint32_t seed = 99;
    for (uint8_t& b : Raw::edits(doc).bytes) b = uint8_t(next_random(seed) >> 28);
    for (uint32_t& p : Raw::sketch(doc).pixels) p = next_random(seed) | 0x01000000u;
    for (int i = 0; i < 20; ++i) {
        auto mask = std::make_shared<std::vector<uint8_t>>(1024 * 1024);
        for (uint8_t& b : *mask) b = uint8_t((next_random(seed) >> 31) & 1);
        Raw::selections(doc).push_back(SavedSelection{"selection " + std::to_string(i), mask, 1024, 1024, {1, 1}});
    }
    return doc;
}

// One size change carries the edits, the sketch and every selection to the
// new geometry; undo (not timed) puts the document back for the next round.
void BM_SizeChange384x200(benchmark::State& state) {
    Document doc = loaded_document();
    const Settings smaller = sized(Format::hires16, 320, 160);
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.set_settings(smaller, "Settings", false));
        state.PauseTiming();
        (void)doc.undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SizeChange384x200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recolouring a picture whose every pixel is a random hand edit: every cell
// clashes.
void recolor_full_picture(benchmark::State& state, Format format) {
    Document doc(format);
    uint32_t seed = 7;
    for (uint8_t& b : Raw::edits(doc).bytes) b = uint8_t(next_random(seed) >> 28);
    (void)doc.converted();
    for (auto _ : state) {
        auto result = doc.recolor_clashes("Recolor clashing cells");
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        (void)doc.undo();
        state.ResumeTiming();
    }
}
void BM_RecolorHires320x200(benchmark::State& state) { recolor_full_picture(state, Format::hires); }
void BM_RecolorKoala160x200(benchmark::State& state) { recolor_full_picture(state, Format::koala); }
BENCHMARK(BM_RecolorHires320x200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecolorKoala160x200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zentaril
