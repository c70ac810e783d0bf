#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_reference.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/convert/dither/pattern.h"
#include "core/convert/dither/quantize.h"
#include "core/convert/dither/threshold.h"

namespace zentaril {
namespace {

const PaletteLab& lab() {
    static const PaletteLab palette = palette_to_lab(colodore_palette());
    return palette;
}

// A smooth picture with colour in it: gradients, not noise, as a photo has.
RgbImage smooth_photo(size_t w, size_t h) {
    RgbImage image = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[0] = 255.0f * float(x) / float(w);
            p[1] = 255.0f * float(y) / float(h);
            p[2] = 128.0f + 100.0f * float((x * 7 + y * 3) % 64) / 64.0f - 50.0f;
        }
    return image;
}

// Four colours a cell (a shared background and three of the cell's own), as
// the multicolour bitmap has them.
std::vector<uint16_t> cell_masks(size_t w, size_t h, size_t cw, size_t ch) {
    std::vector<uint16_t> masks(w * h);
    const size_t cols = w / cw;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t k = (y / ch) * cols + x / cw;
            masks[y * w + x] = uint16_t(1u | 1u << (1 + k % 15) | 1u << (1 + (k + 4) % 15) |
                                        1u << (1 + (k + 9) % 15));
        }
    return masks;
}

// Second argument: 1 runs on one thread, 0 on all the machine has.
std::optional<tbb::global_control> threads(const benchmark::State& state, int arg) {
    if (state.range(arg) == 1)
        return std::optional<tbb::global_control>(std::in_place,
                                                  tbb::global_control::max_allowed_parallelism, 1);
    return std::nullopt;
}

void BM_QuantizePattern160x200AllColours(benchmark::State& state) {
    const auto limit = threads(state, 0);
    const RgbImage image = smooth_photo(160, 200);
    const ThresholdMatrix m = threshold_matrix(DitherMethod::pair2, 2, 1, WidePattern::diagonal);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            quantize_pattern(image, lab(), {}, std::nullopt, m, 0.15f, 2, 1));
}
BENCHMARK(BM_QuantizePattern160x200AllColours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The square-pixel pair search under 4-colour masks of 4 x 8 cells, as the
// SuperCPU and FLI solvers weigh it against their wide-pixel pictures.
void BM_QuantizePatternPlain160x200(benchmark::State& state) {
    const auto limit = threads(state, 0);
    const RgbImage image = smooth_photo(160, 200);
    const auto masks = cell_masks(160, 200, 4, 8);
    const ThresholdMatrix m = threshold_matrix(DitherMethod::pair2, 1, 1, WidePattern::diagonal);
    for (auto _ : state)
        benchmark::DoNotOptimize(quantize_pattern_plain(image, lab(), masks, std::nullopt, m, 0.15f));
}
BENCHMARK(BM_QuantizePatternPlain160x200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QuantizeOrdered320x200(benchmark::State& state) {
    const auto limit = threads(state, 1);
    const RgbImage image = smooth_photo(320, 200);
    const auto method = static_cast<DitherMethod>(state.range(0));
    const ThresholdMatrix m = threshold_matrix(method, 1, 1, WidePattern::diagonal);
    const size_t length = ordered_pattern_length(method);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            quantize_ordered(image, lab(), {}, std::nullopt, m, length, 1.0f, 0.15f));
}
BENCHMARK(BM_QuantizeOrdered320x200)
    ->Args({int(DitherMethod::bayer4), 0})
    ->Args({int(DitherMethod::bayer4), 1})
    ->Args({int(DitherMethod::bayer8), 0})
    ->Args({int(DitherMethod::bayer8), 1})
    ->Unit(benchmark::kMillisecond);

// Masked diffusion under 4-colour cell masks: 320 x 200 hires-sized with
// 8 x 8 cells, 160 x 200 multicolour with 4 x 8 cells and wide pixels.
void BM_ErrorDiffuseMasked(benchmark::State& state) {
    const size_t w = size_t(state.range(0));
    const bool wide = w == 160;
    const RgbImage image = smooth_photo(w, 200);
    const auto masks = cell_masks(w, 200, wide ? 4 : 8, 8);
    const DiffusionKernel kernel = diffusion_kernel(7, wide ? 2 : 1, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            error_diffuse_masked(image, lab(), masks, {}, kernel, 1.0f, true, true));
}
BENCHMARK(BM_ErrorDiffuseMasked)->Arg(320)->Arg(160)->Unit(benchmark::kMillisecond);

// The scan alone, its flat-area masks computed beforehand as the optimiser
// does: hires-sized with two colours a 8 x 8 cell on square pixels (the
// relaxed error in play), multicolour with four colours a 4 x 8 cell on wide
// pixels (with jitter). Arg 1 selects the plain scan, the fast one's twin.
void BM_ErrorDiffuseScan(benchmark::State& state) {
    const size_t w = size_t(state.range(0));
    const bool wide = w == 160;
    const RgbImage image = smooth_photo(w, 200);
    std::vector<uint16_t> masks = cell_masks(w, 200, wide ? 4 : 8, 8);
    if (!wide)
        for (size_t p = 0; p < masks.size(); ++p) {
            const size_t k = (p / w / 8) * 40 + p % w / 8;
            masks[p] = uint16_t(1u << (k % 16) | 1u << ((k + 5) % 16));
        }
    const std::vector<uint16_t> near = local_color_bounds(image, lab(), {});
    const DiffusionKernel kernel = diffusion_kernel(7, wide ? 2 : 1, 1);
    const bool plain = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            plain ? error_diffuse_plain(image, lab(), masks, {}, kernel, 1.0f, true, true, near)
                  : error_diffuse(image, lab(), masks, {}, kernel, 1.0f, true, true, near));
}
BENCHMARK(BM_ErrorDiffuseScan)
    ->Args({320, 0})
    ->Args({320, 1})
    ->Args({160, 0})
    ->Args({160, 1})
    ->Unit(benchmark::kMillisecond);

void BM_BlueNoiseBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build_blue_noise_64(float(state.range(0))));
}
BENCHMARK(BM_BlueNoiseBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentaril
