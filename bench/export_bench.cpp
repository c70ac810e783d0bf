#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <unistd.h>

#include "api/app.h"
#include "core/convert/colour/normalize.h"
#include "core/export/bitmap_codec.h"
#include "core/export/data_source_export.h"
#include "core/export/png_export.h"
#include "core/export/png_read.h"
#include "core/prg/bitmap_viewer.h"
#include "photo_like.h"
#include "document_access.h"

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

// Reading back the largest PNG the export writes (384 x 200 at scale 8,
// square pixels: 3,072 x 1,600) by its note.
void BM_ReadPngNoteRoadLargest(benchmark::State& state) {
    const Picture p = noise(384, 200, 2);
    const Meta m = note_for(p);
    const auto rgb = render_png_pixels(p, m.palette, 1, 1, 8, Aspect::square);
    const auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, &m);
    for (auto _ : state) {
        auto read = read_png_picture(*png);
        if (!read) state.SkipWithError("the PNG didn't read back");
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadPngNoteRoadLargest)->Unit(benchmark::kMillisecond);

// A PNG without a note, 2,560 x 1,600: a 320 x 200 picture enlarged 8 times
// whose every 8 x 8 block has a colour of its own (64,000 colours).
void BM_ReadPngNoNoteManyColours(benchmark::State& state) {
    std::mt19937 rng(3);
    const size_t w = 2560, h = 1600;
    std::vector<uint8_t> rgb(w * h * 3);
    std::vector<uint8_t> block(320 * 200 * 3);
    for (auto& b : block) b = uint8_t(rng());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c)
                rgb[(y * w + x) * 3 + c] = block[((y / 8) * 320 + x / 8) * 3 + c];
    const auto png = write_png_with_note(uint32_t(w), uint32_t(h), rgb, nullptr);
    for (auto _ : state) {
        auto read = read_png_picture(*png);
        if (!read) state.SkipWithError("the PNG didn't read");
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadPngNoNoteManyColours)->Unit(benchmark::kMillisecond);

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

// An app whose document converts a photograph-like source as 16-colour hires
// at the largest size, 384 x 200; the conversion is made once, up front, so
// the benchmarks measure the export itself.
std::unique_ptr<zentaril_api::App> app_with_largest_picture() {
    auto app = std::make_unique<zentaril_api::App>();
    const RgbImage rgb = bench::photo_like(1536, 800, 7);
    auto pixels = std::make_shared<DecodedPicture>();
    pixels->width = uint32_t(rgb.width);
    pixels->height = uint32_t(rgb.height);
    pixels->pixels.resize(rgb.width * rgb.height * 4);
    for (size_t i = 0; i < rgb.width * rgb.height; ++i) {
        for (size_t k = 0; k < 3; ++k)
            pixels->pixels[4 * i + k] = uint8_t(rgb.pixels[3 * i + k] + 0.5f);
        pixels->pixels[4 * i + 3] = 255;
    }
    auto document = app->lock_document();
    *document = Document(Format::hires16);
    Settings settings = document->settings();
    settings.w = 384;
    Raw::settings(*document) = normalize_settings(settings);
    Raw::edits(*document) = EditLayer::blank(Raw::settings(*document).w, Raw::settings(*document).h);
    Raw::sketch(*document) = SketchLayer::blank(Raw::settings(*document).w, Raw::settings(*document).h);
    Raw::source(*document) = SourcePicture{"photo.png", {}, pixels};
    if (!document->converted()) return nullptr;
    return app;
}

// The export command of the largest PNG, 384 x 200 at scale 8 in PAL shape,
// answered as bytes.
void BM_ExportCommandPngScreenLargest(benchmark::State& state) {
    auto app = app_with_largest_picture();
    if (!app) return state.SkipWithError("the picture did not convert");
    const zentaril_api::Json args = {{"target", "png-screen"},
                                     {"opts", {{"scale", 8}, {"aspect", "pal"}}}};
    for (auto _ : state) {
        auto reply = app->call("export", args, {});
        if (!reply) return state.SkipWithError(reply.error().c_str());
        state.counters["file_bytes"] = double(reply->bytes.size());
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ExportCommandPngScreenLargest)->Unit(benchmark::kMillisecond);

// The same export written to a file: temporary file, flush to the disk,
// rename, flush of the folder.
void BM_ExportCommandPngScreenLargestToFile(benchmark::State& state) {
    auto app = app_with_largest_picture();
    if (!app) return state.SkipWithError("the picture did not convert");
    const auto path = std::filesystem::temp_directory_path() /
                      ("zentaril-export-bench-" + std::to_string(getpid()) + ".png");
    const zentaril_api::Json args = {{"target", "png-screen"},
                                     {"opts", {{"scale", 8}, {"aspect", "pal"}}},
                                     {"path", path.string()}};
    for (auto _ : state) {
        auto reply = app->call("export", args, {});
        if (!reply) return state.SkipWithError(reply.error().c_str());
        benchmark::DoNotOptimize(reply);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
BENCHMARK(BM_ExportCommandPngScreenLargestToFile)->Unit(benchmark::kMillisecond);

// The data source of the largest raw data (a hires-16 picture 384 pixels
// wide, 16 bytes a line) at growing heights, and of sprite sheets 8 across
// up to 72 sprites (a heading a sprite, 3 bytes a line): the time a byte
// stays flat as the data grows.
void BM_DataSourceHires16(benchmark::State& state) {
    Settings s = default_settings();
    s.format = Format::hires16;
    s.w = 384;
    s.h = size_t(state.range(0));
    std::vector<uint8_t> data(192 * s.h);
    std::mt19937 rng(5);
    for (auto& b : data) b = uint8_t(rng());
    for (auto _ : state)
        benchmark::DoNotOptimize(export_data_source(s, data, "hires16-384x200", AsmSyntax::ca65));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DataSourceHires16)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond);

void BM_DataSourceSpriteSheet(benchmark::State& state) {
    Settings s = default_settings();
    s.format = Format::sprites;
    s.w = 96;
    s.h = 21 * size_t(state.range(0));
    const size_t n = 8 * size_t(state.range(0));
    std::vector<uint8_t> data(64 * n + 2 + 8);
    std::mt19937 rng(6);
    for (auto& b : data) b = uint8_t(rng());
    for (auto _ : state)
        benchmark::DoNotOptimize(export_data_source(s, data, "spr-8x9", AsmSyntax::kickass));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DataSourceSpriteSheet)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
