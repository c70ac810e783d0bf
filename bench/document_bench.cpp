#include <benchmark/benchmark.h>

#include "core/convert/colour/format_info.h"
#include "core/document/clashes.h"

namespace zentaril {
namespace {

Picture noisy_picture(size_t w, size_t h) {
    Picture picture = Picture::filled(w, h);
    uint32_t seed = 12345;
    for (auto& p : picture.pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<uint8_t>(seed >> 28);
    }
    return picture;
}

// Every render of a hires or Koala picture lays the edits over it and marks
// its clashing cells.
void BM_ApplyEdits320x200(benchmark::State& state) {
    const Picture picture = noisy_picture(320, 200);
    std::vector<uint8_t> edits(320 * 200, 255);
    for (size_t i = 0; i < edits.size(); i += 7) edits[i] = 3;
    for (auto _ : state) benchmark::DoNotOptimize(apply_edits(edits, picture).pixels.data());
}
BENCHMARK(BM_ApplyEdits320x200)->Unit(benchmark::kMicrosecond);

void BM_ClashingCellsHires320x200(benchmark::State& state) {
    const Picture picture = noisy_picture(320, 200);
    const CellRule& rule = format_info(Format::hires).cells;
    for (auto _ : state)
        benchmark::DoNotOptimize(clashing_cells(picture, rule, std::nullopt, std::nullopt).size());
}
BENCHMARK(BM_ClashingCellsHires320x200)->Unit(benchmark::kMicrosecond);

void BM_ClashingCellsKoala160x200(benchmark::State& state) {
    const Picture picture = noisy_picture(160, 200);
    const CellRule& rule = format_info(Format::koala).cells;
    for (auto _ : state)
        benchmark::DoNotOptimize(clashing_cells(picture, rule, uint8_t(0), uint8_t(5)).size());
}
BENCHMARK(BM_ClashingCellsKoala160x200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
