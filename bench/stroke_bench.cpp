#include <benchmark/benchmark.h>

#include <vector>

#include "api/app.h"
#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "document_access.h"

namespace zentaril {
namespace {

constexpr size_t stroke_pixels = 100000;

// The largest picture a turbo format allows, 384 x 200; a stroke of 100,000
// pixels crosses itself, as long strokes of the page do.
Document wide_document() {
    Document document(Format::hires16);
    Settings settings = document.settings();
    settings.w = 384;
    settings.h = 200;
    Raw::settings(document) = normalize_settings(settings);
    Raw::edits(document) = EditLayer::blank(Raw::settings(document).w, Raw::settings(document).h);
    Raw::sketch(document) = SketchLayer::blank(Raw::settings(document).w, Raw::settings(document).h);
    return document;
}

std::vector<EditPixel> long_stroke(size_t pixels, uint8_t shift) {
    std::vector<EditPixel> stroke(stroke_pixels);
    for (size_t i = 0; i < stroke.size(); ++i)
        stroke[i] = {uint32_t(i * 7919 % pixels), uint8_t((i + shift) % 16)};
    return stroke;
}

// One stroke applied and recorded; the undo that makes room for the next one
// is not timed.
void BM_PaintStroke100k(benchmark::State& state) {
    Document document = wide_document();
    const std::vector<EditPixel> stroke = long_stroke(document.edits().bytes.size(), 1);
    for (auto _ : state) {
        document.paint("Paint", stroke);
        state.PauseTiming();
        document.undo();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stroke_pixels));
}
BENCHMARK(BM_PaintStroke100k)->Unit(benchmark::kMicrosecond);

// The whole "paint" command: the body cut into records, the stroke, and the
// document state of the answer.
void BM_PaintCommand100k(benchmark::State& state) {
    zentaril_api::App app;
    const size_t pixels = 160 * 200;
    std::vector<uint8_t> body;
    for (const EditPixel& pixel : long_stroke(pixels, 3)) {
        const uint32_t i = pixel.index;
        body.insert(body.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24),
                                 pixel.colour});
    }
    const zentaril_api::Json args = {{"size", {160, 200}}};
    for (auto _ : state) {
        auto reply = app.call("paint", args, body);
        benchmark::DoNotOptimize(reply);
        state.PauseTiming();
        (void)app.lock_document()->undo();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stroke_pixels));
}
BENCHMARK(BM_PaintCommand100k)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> big_mask(uint8_t seed) {
    std::vector<uint8_t> mask(1024 * 1024);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(((i >> 5) + seed) % 3 == 0);
    return mask;
}

// Saving a 1024 x 1024 selection: the checks, the 0-or-1 copy of the mask
// and the recorded step with its memory estimate.
void BM_SaveSelection1024(benchmark::State& state) {
    Document document(Format::koala);
    const std::vector<uint8_t> mask = big_mask(0);
    for (auto _ : state) {
        auto saved = document.save_selection("Sky", 1024, 1024, 1, 1, mask);
        benchmark::DoNotOptimize(saved);
        state.PauseTiming();
        document.undo();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask.size()));
}
BENCHMARK(BM_SaveSelection1024)->Unit(benchmark::kMicrosecond);

// Loading it at its own geometry (a copy) and at another pixel shape (the
// mask laid out anew).
void BM_LoadSelection1024(benchmark::State& state) {
    Document document(Format::koala);
    (void)document.save_selection("Sky", 1024, 1024, 1, 1, big_mask(1));
    const uint64_t px_w = uint64_t(state.range(0));
    for (auto _ : state) {
        auto mask = document.load_selection("sky", 1024, 1024, px_w, 1);
        benchmark::DoNotOptimize(mask->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_LoadSelection1024)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
