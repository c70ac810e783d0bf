// What inputs made to cost memory and time cost: the page's preview of a
// large picture, the refusal of tiny files that declare giant pictures,
// and opening a project of many saved selections.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/preview_commands.h"
#include "core/document/project_file.h"
#include "core/picture/source.h"
#include "core/picture/tiny_giants.h"
#include "document_access.h"
#include "giant_picture.h"

namespace zentaril {
namespace {

using tiny_giants::Bytes;

// An 8000 x 8000 picture of soft gradients, opaque.
std::shared_ptr<const DecodedPicture> big_gradient_picture() {
    static const auto picture = [] {
        auto p = std::make_shared<DecodedPicture>();
        p->width = p->height = 8000;
        p->pixels.resize(size_t(8000) * 8000 * 4);
        for (size_t y = 0; y < 8000; ++y)
            for (size_t x = 0; x < 8000; ++x) {
                uint8_t* px = p->pixels.data() + (y * 8000 + x) * 4;
                px[0] = uint8_t(x / 32), px[1] = uint8_t(y / 32), px[2] = uint8_t((x + y) / 64);
                px[3] = 255;
            }
        return p;
    }();
    return picture;
}

// The page's call after opening: the preview at most 2048 pixels a side.
void BM_SourcePreview8000(benchmark::State& state) {
    zentaril_api::App app;
    {
        auto document = app.lock_document();
        Raw::source(*document) = SourcePicture{"big.png", {}, big_gradient_picture()};
    }
    const zentaril_api::Json args{{"max", 2048}};
    for (auto _ : state) {
        auto reply = zentaril_api::source_preview_command(app, args);
        if (!reply) state.SkipWithError("the preview failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SourcePreview8000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same beside a turn of the frame: the preview of the 8000 x 8000
// gradients or of the 11000 x 11000 see-through canvas, unturned, turned 33
// degrees and mirrored, and turned a quarter and mirrored. A general turn
// is made from the source averaged down to about twice the preview's size,
// so that its cost follows the preview's size as the unturned one's does.
void BM_SourcePreviewTurned(benchmark::State& state) {
    const auto picture = state.range(0) == 0 ? big_gradient_picture() : bench::giant_canvas();
    if (!picture) return state.SkipWithError("the giant picture did not decode");
    const double angles[] = {0.0, 33.0, 90.0};
    zentaril_api::App app;
    {
        auto document = app.lock_document();
        Raw::source(*document) = SourcePicture{"big.png", {}, picture};
        Raw::settings(*document).frame.rotate = angles[state.range(1)];
        Raw::settings(*document).frame.flip_h = state.range(1) != 0;
    }
    const zentaril_api::Json args{{"max", 2048}};
    for (auto _ : state) {
        auto reply = zentaril_api::source_preview_command(app, args);
        if (!reply) state.SkipWithError("the preview failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SourcePreviewTurned)
    ->ArgNames({"giant", "turn"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_RefuseTinyGiant(benchmark::State& state, Bytes bytes) {
    for (auto _ : state) {
        auto decoded = decode_picture(bytes);
        if (decoded) state.SkipWithError("the tiny giant was opened");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK_CAPTURE(BM_RefuseTinyGiant, png, tiny_giants::png_tiny_giant())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RefuseTinyGiant, gif, tiny_giants::gif_tiny_giant())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RefuseTinyGiant, tiff, tiny_giants::tiff_tiny_giant())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RefuseTinyGiant, webp, tiny_giants::lossy_webp_tiny_giant())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RefuseTinyGiant, jpeg, tiny_giants::jpeg_tiny_giant())->Unit(benchmark::kMillisecond)->Iterations(3);

// A project file of `count` saved selections of one pixel each.
std::filesystem::path project_with_selections(size_t count) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zentaril-bench-selections-" + std::to_string(getpid()) + "-" +
                       std::to_string(count) + ".zentaril");
    std::ofstream out(path, std::ios::binary);
    out << "{\"zentaril\": 1, \"settings\": {}, \"source\": null, \"source_abs\": null, "
           "\"edits\": null, \"selections\": [";
    for (size_t i = 0; i < count; ++i)
        out << (i ? "," : "") << "{\"name\": \"s" << i
            << "\", \"w\": 1, \"h\": 1, \"px\": [1, 1], \"mask\": \"0,1\"}";
    out << "]}";
    return path;
}

void BM_OpenProjectSelections(benchmark::State& state) {
    const auto path = project_with_selections(size_t(state.range(0)));
    for (auto _ : state) {
        auto opened = open_project_file(path);
        if (!opened) state.SkipWithError("the project did not open");
        benchmark::DoNotOptimize(opened);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
BENCHMARK(BM_OpenProjectSelections)->Arg(4000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zentaril
