#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/cells/cells.h"
#include "core/convert/dither/dither.h"
#include "core/convert/metric/metric_state.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/optimize/optimize.h"
#include "core/convert/colour/palette.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "photo_like.h"

namespace zentaril {
namespace {

RgbImage optimize_photo(size_t w, size_t h) { return bench::photo_like(w, h, 777); }

// The thread limit of a run: the benchmark's argument, 0 for every thread.
tbb::global_control limit_or_active(int64_t threads) {
    return tbb::global_control(tbb::global_control::max_allowed_parallelism,
                               threads > 0 ? size_t(threads)
                                           : tbb::global_control::active_value(
                                                 tbb::global_control::max_allowed_parallelism));
}

// A bitmap as the conversion hands it to the optimiser: cells with 32
// alternatives each and the picture quantised under them.
struct Bitmap {
    Settings settings = default_settings();
    const FormatInfo& info;
    PaletteRgb palette = colodore_palette();
    PaletteLab lab = palette_to_lab(colodore_palette());
    RgbImage target;
    std::optional<EdgeMask> edges;
    CellChoice cells;
    Picture picture;

    Bitmap(Format format, DitherMethod method) : info(format_info(format)) {
        settings.format = format;
        settings.w = format == Format::hires ? 320 : 160;
        settings.h = 200;
        settings.dither.method = method;
        target = optimize_photo(settings.w, settings.h);
        const std::vector<Lab> tl = colors_to_lab(target.pixels);
        cells = *solve_cells(tl, settings.w, settings.h, lab, info.cells, settings, 0xFFFF, method,
                             info.px_w, info.px_h, 32);
        const CellQuantizeJob job{0xFFFF, settings.w, settings.h, target, lab, settings.dither,
                                  edges, info.px_w, info.px_h};
        picture = Picture{quantize_cells(job, &cells), settings.w, settings.h};
    }
};

// One improvement pass, 32 alternatives a cell, each cell rendered under
// every alternative (the renderer's cache starts empty).
void improve_pass_32(benchmark::State& state, Format format, size_t px_w) {
    const tbb::global_control limit = limit_or_active(state.range(0));
    const Bitmap b(format, DitherMethod::pair2);
    const DitherSetup setup = dither_setup(b.settings.dither, b.lab, px_w, 1);
    const std::vector<Lab> tl = colors_to_lab(b.target.pixels);
    const MetricState start = new_metric_state(b.target, b.picture, b.palette, px_w, 1);
    size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MetricState metric = start;
        Picture picture = b.picture;
        CellChoice cells = b.cells;
        state.ResumeTiming();
        const OrderedCellRenderer renderer(setup, b.target, tl, b.lab, cells, b.edges);
        changed = improve_pass(metric, picture, cells, renderer);
        benchmark::DoNotOptimize(changed);
    }
    state.counters["cells_changed"] = double(changed);
}

// Hires 320 x 200.
void BM_ImprovePass_Hires320x200_32Alternatives(benchmark::State& state) {
    improve_pass_32(state, Format::hires, 1);
}
BENCHMARK(BM_ImprovePass_Hires320x200_32Alternatives)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Koala 160 x 200 (wide pixels): its cells' alternatives share the
// background and often other colours, which the pattern method's rendering
// of a cell under all of them at once searches once a pixel.
void BM_ImprovePass_Koala160x200_32Alternatives(benchmark::State& state) {
    improve_pass_32(state, Format::koala, 2);
}
BENCHMARK(BM_ImprovePass_Koala160x200_32Alternatives)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of the diffusing driver over koala 160 x 200 with Floyd-Steinberg:
// the whole-picture diffusion, the metric state, the pass over the cells and
// the diffusion that checks it.
void BM_OptimizeCellsDiffused_Koala160x200_Floyd_OnePass(benchmark::State& state) {
    const tbb::global_control limit = limit_or_active(state.range(0));
    const Bitmap b(Format::koala, DitherMethod::floyd);
    for (auto _ : state) {
        state.PauseTiming();
        Picture picture = b.picture;
        CellChoice cells = b.cells;
        state.ResumeTiming();
        benchmark::DoNotOptimize(optimize_cells_diffused(b.target, picture, cells, b.settings.dither,
                                                         b.palette, b.lab, 2, 1, b.edges, 1));
    }
}
BENCHMARK(BM_OptimizeCellsDiffused_Koala160x200_Floyd_OnePass)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every cell of a Floyd-Steinberg bitmap re-diffused under each of its 32
// alternatives, as one pass of the diffusing driver renders them: args are
// the format (0 hires, 1 koala) and whether a cell's masks are rendered
// side by side (1) or one after another (0). One thread.
void BM_RenderCellsDiffused_32Alternatives(benchmark::State& state) {
    const tbb::global_control limit = limit_or_active(1);
    const Format format = state.range(0) ? Format::koala : Format::hires;
    const bool together = state.range(1) != 0;
    const Bitmap b(format, DitherMethod::floyd);
    const size_t w = b.settings.w, h = b.settings.h, px_w = b.info.px_w;
    const DiffusionKernel kernel = diffusion_kernel(uint8_t(DitherMethod::floyd), px_w, 1);
    const DiffusionContext context = diffusion_context(b.lab, true);
    const std::vector<uint16_t> near = local_color_bounds(b.target, b.lab, {});
    const std::vector<uint16_t> masks =
        expand_cell_masks(b.cells.masks, w, h, b.cells.cell_w, b.cells.cell_h);
    const DiffusionResult whole = error_diffuse(b.target, b.lab, masks, {}, kernel,
                                                b.settings.dither.strength, true, true, near);
    const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
    std::vector<float> linear(b.target.pixels.size()), lightness(w * h);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = srgb_unit_to_linear(b.target.pixels[i] / 255.0f);
    for (size_t p = 0; p < lightness.size(); ++p)
        lightness[p] = diffusion_source_lightness(context, Rgb{linear[3 * p], linear[3 * p + 1], linear[3 * p + 2]});
    DiffusedCellRenderer renderer;
    renderer.context = &context;
    renderer.kernel = kernel;
    renderer.working = whole.working;
    renderer.snapshot = b.cells.masks;
    renderer.near = near;
    renderer.target_lab = target_lab;
    renderer.target_linear = linear;
    renderer.palette = &b.lab;
    renderer.edges = &b.edges;
    renderer.width = w;
    renderer.cell_w = b.cells.cell_w;
    renderer.cell_h = b.cells.cell_h;
    renderer.strength = b.settings.dither.strength;
    renderer.serpentine = true;
    renderer.target_l = lightness;
    prepare_sent_errors(renderer);
    const size_t across = w / b.cells.cell_w, size = b.cells.cell_w * b.cells.cell_h;
    std::vector<uint8_t> out(32 * size);
    for (auto _ : state) {
        for (size_t cell = 0; cell < b.cells.alternatives.size(); ++cell) {
            const std::vector<uint16_t>& alternatives = b.cells.alternatives[cell];
            out.resize(alternatives.size() * size);
            if (together) {
                render_cells_diffused(renderer, cell % across, cell / across, alternatives, out);
            } else {
                for (size_t m = 0; m < alternatives.size(); ++m)
                    render_cell_diffused(renderer, cell % across, cell / across, alternatives[m],
                                         std::span<uint8_t>(out.data() + m * size, size));
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_RenderCellsDiffused_32Alternatives)
    ->ArgNames({"koala", "together"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The block refinement of a picture whose masks are one a pixel, as the
// FLI solvers hand it over: 160 x 200 wide pixels in blocks of 4 x 1, each
// with the pair of colours it shows and 12 others beside a shared
// background, all three passes of `optimize`. Args: the dither method's id
// and the thread limit (0 for every thread).
void BM_OptimizeBlocks_Fli160x200_13Candidates(benchmark::State& state) {
    const tbb::global_control limit = limit_or_active(state.range(1));
    constexpr size_t w = 160, h = 200, px_w = 2;
    const PaletteRgb palette = colodore_palette();
    const PaletteLab lab = palette_to_lab(palette);
    const RgbImage target = optimize_photo(w, h);
    const std::vector<Lab> target_lab = colors_to_lab(target.pixels);
    Dither dither;
    dither.method = DitherMethod(state.range(0));
    const DitherSetup setup = dither_setup(dither, lab, px_w, 1);
    constexpr uint16_t background = 1u << 0;
    std::vector<uint16_t> start(w * h);
    std::vector<RefineBlock> blocks;
    for (size_t y = 0; y < h; ++y) {
        for (size_t column = 0; column < w / 4; ++column) {
            RefineBlock b;
            b.x = 4 * column;
            b.y = y;
            b.width = 4;
            b.height = 1;
            b.column = column;
            b.row = y;
            for (size_t k = 0; k < 13; ++k) {
                const size_t a = (column + 3 * y + 5 * k) % 16, c = (7 * column + y + 3 * k + 1) % 16;
                const auto mask = static_cast<uint16_t>(background | (1u << a) | (1u << c));
                if (std::find_if(b.candidates.begin(), b.candidates.end(),
                                 [&](const std::vector<uint16_t>& m) { return m[0] == mask; }) ==
                    b.candidates.end())
                    b.candidates.push_back(std::vector<uint16_t>(4, mask));
            }
            std::copy_n(b.candidates[0].begin(), 4, start.begin() + ptrdiff_t(y * w + b.x));
            blocks.push_back(std::move(b));
        }
    }
    Picture fast{std::vector<uint8_t>(w * h), w, h};
    for (size_t p = 0; p < w * h; ++p) {
        const float* px = target.pixels.data() + 3 * p;
        fast.pixels[p] = quantize_pixel(setup, Rgb{px[0], px[1], px[2]}, target_lab[p], p % w, p / w,
                                        start[p], false, lab);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Picture picture = fast;
        std::vector<uint16_t> masks = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(optimize(target, picture, masks, blocks, BlockGrid{4, 1, 4, 1}, dither,
                                          palette, px_w, 1, std::nullopt));
    }
}
BENCHMARK(BM_OptimizeBlocks_Fli160x200_13Candidates)
    ->ArgsProduct({{int64_t(DitherMethod::pair2), int64_t(DitherMethod::bayer4)}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

DecodedPicture decoded(const RgbImage& image) {
    DecodedPicture pic{uint32_t(image.width), uint32_t(image.height),
                       std::vector<uint8_t>(image.pixel_count() * 4, 255), false};
    for (size_t i = 0; i < image.pixel_count(); ++i)
        for (size_t k = 0; k < 3; ++k) pic.pixels[4 * i + k] = uint8_t(image.pixels[3 * i + k]);
    return pic;
}

// The whole conversion at "best" (what the page asks for 700 ms after the
// last change): args are the format (0 hires, 1 koala), the dither
// method's id and the thread limit (0 for every thread).
void BM_ConvertBest(benchmark::State& state) {
    const tbb::global_control limit = limit_or_active(state.range(2));
    Settings s = default_settings();
    s.format = state.range(0) == 0 ? Format::hires : Format::koala;
    s.w = 0;
    s.h = 0;
    s.dither.method = DitherMethod(state.range(1));
    s.quality = Quality::best;
    s = normalize_settings(s);
    const DecodedPicture pic = decoded(optimize_photo(640, 400));
    const RenderedSource source = render_source(pic, s, std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(convert(s, &source));
}
BENCHMARK(BM_ConvertBest)
    ->ArgsProduct({{0, 1}, {int64_t(DitherMethod::pair2), int64_t(DitherMethod::floyd)}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pricing one change of a cell against the metric state, the refinement's
// inner step: a hires picture quantised to its nearest colours, and one
// cell after another (never the border's) given four other colourings in
// turn, as a block's candidates are priced. Arg: the cell's height in
// lines, 8 for a hires cell and 1 for an AFLI line block.
void BM_PriceCellChange_Hires320x200(benchmark::State& state) {
    constexpr size_t w = 320, h = 200, cw = 8;
    const size_t ch = size_t(state.range(0));
    const PaletteRgb palette = colodore_palette();
    const RgbImage target = optimize_photo(w, h);
    const Picture picture{quantize_nearest(target, palette_to_lab(palette), {}), w, h};
    const MetricState metric = new_metric_state(target, picture, palette, 1, 1);
    std::vector<uint8_t> old_pixels(cw * ch), new_pixels(cw * ch);
    CellChange change;
    size_t priced = 0;
    for (auto _ : state) {
        const size_t cell = priced / 4, alternative = priced % 4;
        const size_t x = cw * (1 + cell % (w / cw - 2)), y = ch * (1 + (cell / (w / cw - 2)) % (h / ch - 2));
        for (size_t r = 0; r < ch; ++r)
            for (size_t q = 0; q < cw; ++q) {
                old_pixels[r * cw + q] = picture.at(x + q, y + r);
                new_pixels[r * cw + q] = uint8_t((old_pixels[r * cw + q] + 1 + (r * 3 + q + alternative) % 5) % 16);
            }
        benchmark::DoNotOptimize(price_cell_change(metric, x, y, cw, ch, old_pixels, new_pixels, change));
        ++priced;
    }
}
BENCHMARK(BM_PriceCellChange_Hires320x200)->Arg(8)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
