#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "core/document/layer_codecs.h"
#include "core/document/project_file.h"
#include "document_access.h"
#include "platform/durable_write.h"

namespace zentaril {
namespace {

// A hand-painted layer: runs of one to eight pixels, most of them edited.
std::vector<uint8_t> painted_edits(size_t count) {
    std::mt19937 rng(1);
    std::vector<uint8_t> bytes(count);
    size_t i = 0;
    while (i < count) {
        const size_t run = 1 + rng() % 8;
        const uint8_t value = rng() % 4 == 0 ? 255 : uint8_t(rng() % 16);
        for (size_t k = 0; k < run && i < count; ++k) bytes[i++] = value;
    }
    return bytes;
}

// A sketch with something in every pixel: short runs of opaque and
// half-transparent colours.
std::vector<uint32_t> full_sketch(size_t count) {
    std::mt19937 rng(2);
    std::vector<uint32_t> pixels(count);
    size_t i = 0;
    while (i < count) {
        const size_t run = 1 + rng() % 6;
        const uint8_t rgba[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                                 uint8_t(rng() % 2 ? 255 : 128)};
        uint32_t value = 0;
        std::memcpy(&value, rgba, 4);
        for (size_t k = 0; k < run && i < count; ++k) pixels[i++] = value;
    }
    return pixels;
}

// A 1024 x 1024 mask: a filled disc with a ragged edge, as a lasso makes.
std::vector<uint8_t> disc_mask(size_t side) {
    std::mt19937 rng(3);
    std::vector<uint8_t> mask(side * side);
    const double c = double(side) / 2, r2 = c * c * 0.6;
    for (size_t y = 0; y < side; ++y)
        for (size_t x = 0; x < side; ++x) {
            const double dx = double(x) - c, dy = double(y) - c;
            mask[y * side + x] = dx * dx + dy * dy + double(rng() % 2000) < r2 ? 1 : 0;
        }
    return mask;
}

void BM_EncodeEdits384x200(benchmark::State& state) {
    const auto bytes = painted_edits(384 * 200);
    for (auto _ : state) benchmark::DoNotOptimize(encode_edits(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * 384 * 200);
}
BENCHMARK(BM_EncodeEdits384x200)->Unit(benchmark::kMicrosecond);

void BM_DecodeEdits384x200(benchmark::State& state) {
    const std::string text = encode_edits(painted_edits(384 * 200));
    for (auto _ : state) benchmark::DoNotOptimize(decode_edits(384, 200, text));
    state.SetItemsProcessed(int64_t(state.iterations()) * 384 * 200);
}
BENCHMARK(BM_DecodeEdits384x200)->Unit(benchmark::kMicrosecond);

void BM_EncodeSketch384x200(benchmark::State& state) {
    const auto pixels = full_sketch(384 * 200);
    for (auto _ : state) benchmark::DoNotOptimize(encode_sketch(pixels));
    state.SetItemsProcessed(int64_t(state.iterations()) * 384 * 200);
}
BENCHMARK(BM_EncodeSketch384x200)->Unit(benchmark::kMicrosecond);

void BM_DecodeSketch384x200(benchmark::State& state) {
    const std::string text = encode_sketch(full_sketch(384 * 200));
    for (auto _ : state) benchmark::DoNotOptimize(decode_sketch(384, 200, text));
    state.SetItemsProcessed(int64_t(state.iterations()) * 384 * 200);
}
BENCHMARK(BM_DecodeSketch384x200)->Unit(benchmark::kMicrosecond);

void BM_EncodeMask1024(benchmark::State& state) {
    const auto mask = disc_mask(1024);
    for (auto _ : state) benchmark::DoNotOptimize(encode_mask(mask));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_EncodeMask1024)->Unit(benchmark::kMicrosecond);

void BM_DecodeMask1024(benchmark::State& state) {
    const std::string text = encode_mask(disc_mask(1024));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_saved_selection("Disc", 1024, 1024, 1, 1, text));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_DecodeMask1024)->Unit(benchmark::kMicrosecond);

// A 384 x 200 picture with hand edits, a full sketch and ten 384 x 200
// selections, as the user saves it.
Document saved_document() {
    Document doc(Format::hires16);
    Settings settings = doc.settings();
    settings.w = 384;
    settings.h = 200;
    Raw::settings(doc) = normalize_settings(settings);
    Raw::edits(doc) = EditLayer{painted_edits(Raw::settings(doc).w * Raw::settings(doc).h), Raw::settings(doc).w, Raw::settings(doc).h};
    Raw::sketch(doc) = SketchLayer{full_sketch(Raw::settings(doc).w * Raw::settings(doc).h), Raw::settings(doc).w, Raw::settings(doc).h};
    const auto disc = disc_mask(384);
    for (int i = 0; i < 10; ++i) {
        SavedSelection s;
        s.name = "Selection " + std::to_string(i + 1);
        s.w = 384;
        s.h = 200;
        s.mask = std::make_shared<const std::vector<uint8_t>>(disc.begin() + i * 384,
                                                              disc.begin() + i * 384 + 384 * 200);
        Raw::selections(doc).push_back(std::move(s));
    }
    return doc;
}

void BM_ProjectTextWithSketchAnd10Selections(benchmark::State& state) {
    const Document doc = saved_document();
    const std::filesystem::path target = std::filesystem::temp_directory_path() / "bench.zentaril";
    for (auto _ : state) benchmark::DoNotOptimize(project_file_text(doc, target, std::nullopt));
}
BENCHMARK(BM_ProjectTextWithSketchAnd10Selections)->Unit(benchmark::kMicrosecond);

// The whole save, text and durable write (flushed to the disk) together.
void BM_SaveProjectWithSketchAnd10Selections(benchmark::State& state) {
    const Document doc = saved_document();
    const std::filesystem::path target = std::filesystem::temp_directory_path() /
                                         ("zentaril-bench-" + std::to_string(getpid()) + ".zentaril");
    for (auto _ : state)
        if (!save_project_file(doc, target, std::nullopt, write_file_durably))
            state.SkipWithError("the save failed");
    std::error_code ec;
    std::filesystem::remove(target, ec);
}
BENCHMARK(BM_SaveProjectWithSketchAnd10Selections)->Unit(benchmark::kMillisecond);

void BM_OpenProjectWithSketchAnd10Selections(benchmark::State& state) {
    const Document doc = saved_document();
    const std::filesystem::path target = std::filesystem::temp_directory_path() /
                                         ("zentaril-bench-open-" + std::to_string(getpid()) + ".zentaril");
    if (!save_project_file(doc, target, std::nullopt, write_file_durably)) {
        state.SkipWithError("the save failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(open_project_file(target));
    std::error_code ec;
    std::filesystem::remove(target, ec);
}
BENCHMARK(BM_OpenProjectWithSketchAnd10Selections)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentaril
