// Recognising a C64 picture in an image: the whole search on a Koala
// picture saved at 3x (the colour indexing, the scale tries, the halving
// and the cell fits), and the cell-fit search alone where only a late
// candidate place fits.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/convert/colour/palette.h"
#include "core/detect/cells_fit.h"
#include "core/detect/detect_picture.h"

namespace zentaril {
namespace {

// A 160 x 200 Koala picture: background 0 and three more colours a cell.
IndexImage koala_picture() {
    std::mt19937 rng(64);
    IndexImage p = IndexImage::filled(160, 200);
    for (size_t cy = 0; cy < 25; ++cy)
        for (size_t cx = 0; cx < 40; ++cx) {
            const std::array<uint8_t, 4> colours{0, uint8_t(1 + rng() % 5), uint8_t(6 + rng() % 5),
                                                 uint8_t(11 + rng() % 5)};
            for (size_t y = 0; y < 8; ++y)
                for (size_t x = 0; x < 4; ++x) p.at(cx * 4 + x, cy * 8 + y) = colours[rng() % 4];
        }
    return p;
}

void BM_DetectKoalaSavedAt3x(benchmark::State& state) {
    const IndexImage koala = koala_picture();
    const PaletteRgb& palette = colodore_palette();
    const uint32_t w = 160 * 2 * 3, h = 200 * 3;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb8& c = palette[koala.at(x / 6, y / 3)];
            uint8_t* px = rgba.data() + (size_t(y) * w + x) * 4;
            px[0] = c[0];
            px[1] = c[1];
            px[2] = c[2];
            px[3] = 255;
        }
    for (auto _ : state) {
        auto found = detect_c64_picture(rgba, w, h);
        if (!found) state.SkipWithError("not recognised");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_DetectKoalaSavedAt3x)->Unit(benchmark::kMillisecond);

void BM_CellsFitLateCandidate(benchmark::State& state) {
    // A full-width hires picture 192 lines high whose cells line up only
    // three lines down: the cell-aligned place and the centre fail before
    // it. Every cell holds black, so the open cells take black as fill.
    IndexImage picture = IndexImage::filled(320, 192);
    for (size_t y = 0; y < 192; ++y)
        for (size_t x = 0; x < 320; ++x)
            picture.at(x, y) =
                (x + y) % 3 == 0 ? 0 : uint8_t(1 + (((y + 3) / 8) * 40 + x / 8) % 15);
    std::array<uint8_t, 16> order{};
    for (uint8_t i = 0; i < 16; ++i) order[i] = i;
    for (auto _ : state) {
        auto fit = detect_cells_fit(picture, false, order, std::nullopt);
        if (!fit) state.SkipWithError("no fit");
        benchmark::DoNotOptimize(fit);
    }
}
BENCHMARK(BM_CellsFitLateCandidate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
