#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "api/app.h"
#include "api/state.h"
#include "core/convert/colour/normalize.h"
#include "core/preset/preset_values.h"
#include "core/preset/presets_file.h"
#include "document_access.h"

namespace zentaril {
namespace {
namespace fs = std::filesystem;

// A data folder of the benchmark's own, so that nothing of the user's is
// read or written.
struct BenchHome {
    fs::path dir;
    BenchHome() {
        std::string pattern = (fs::temp_directory_path() / "zentaril-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    ~BenchHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
        ::unsetenv("LOCALAPPDATA");
    }
};

// The largest picture with a full hand-edit layer and a sketch in every
// pixel: the most an autosave ever writes.
void fill_large_document(Document& doc) {
    Settings settings = doc.settings();
    settings.format = Format::hires16;
    settings.w = 384;
    settings.h = 200;
    Raw::settings(doc) = normalize_settings(settings);
    const size_t count = doc.settings().w * doc.settings().h;
    std::mt19937 rng(1);
    std::vector<uint8_t> edits(count);
    std::vector<uint32_t> sketch(count);
    for (size_t i = 0; i < count; ++i) {
        edits[i] = rng() % 4 == 0 ? 255 : uint8_t(rng() % 16);
        const uint8_t rgba[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
        std::memcpy(&sketch[i], rgba, 4);
    }
    Raw::edits(doc) = EditLayer{std::move(edits), Raw::settings(doc).w, Raw::settings(doc).h};
    Raw::sketch(doc) = SketchLayer{std::move(sketch), Raw::settings(doc).w, Raw::settings(doc).h};
}

// "autosave" of a dirty document: meta, lock and the durable write of the
// whole project into the recovery copy, as the page asks every 30 seconds.
void BM_AutosaveLargeDocument(benchmark::State& state) {
    BenchHome home;
    zentaril_api::App app;
    {
        auto document = app.lock_document();
        fill_large_document(*document);
        Raw::dirty(*document) = true;
    }
    for (auto _ : state) {
        auto saved = app.call("autosave", nullptr, {});
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
}
BENCHMARK(BM_AutosaveLargeDocument)->Unit(benchmark::kMillisecond);

// The document state with 50 presets in the file: every reply that carries
// the state checks the file's stamp and works out each preset's usable
// groups and whether it is in effect.
void BM_StateWith50Presets(benchmark::State& state) {
    BenchHome home;
    Presets presets;
    const Settings settings = default_settings();
    for (int i = 0; i < 50; ++i)
        presets.presets.push_back(preset_from_settings(
            "Preset " + std::to_string(i), settings,
            std::vector{PresetGroup(i % 5), PresetGroup((i + 2) % 5)}));
    if (!write_presets_file(presets, home.dir / "Zentaril" / "presets.json"))
        state.SkipWithError("could not write the presets");
    zentaril_api::App app;
    for (auto _ : state) benchmark::DoNotOptimize(zentaril_api::state_json(app));
}
BENCHMARK(BM_StateWith50Presets)->Unit(benchmark::kMicrosecond);

// The same state without a presets file, for comparison.
void BM_StateWithoutPresets(benchmark::State& state) {
    BenchHome home;
    zentaril_api::App app;
    for (auto _ : state) benchmark::DoNotOptimize(zentaril_api::state_json(app));
}
BENCHMARK(BM_StateWithoutPresets)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
