#include <benchmark/benchmark.h>

#include "api/app.h"
#include "api/render.h"
#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "document_access.h"

namespace zentaril {
namespace {

// The page asks for a render after every change; with the conversion cached
// it costs the edited view, the counts and one buffer of three layers.
void BM_RenderCached384x200(benchmark::State& state) {
    zentaril_api::App app;
    {
        auto document = app.lock_document();
        Settings settings = document->settings();
        settings.format = Format::hires16;
        settings.w = 384;
        settings.h = 200;
        Raw::settings(*document) = normalize_settings(settings);
        Raw::edits(*document) = EditLayer::blank(Raw::settings(*document).w, Raw::settings(*document).h);
        Raw::sketch(*document) = SketchLayer::blank(Raw::settings(*document).w, Raw::settings(*document).h);
        for (size_t i = 0; i < Raw::edits(*document).bytes.size(); i += 97) Raw::edits(*document).bytes[i] = 5;
    }
    if (!zentaril_api::render_picture(app, true)) {
        state.SkipWithError("the conversion failed");
        return;
    }
    for (auto _ : state) {
        auto reply = zentaril_api::render_picture(app, true);
        benchmark::DoNotOptimize(reply->bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * 384 * 200);
}
BENCHMARK(BM_RenderCached384x200)->Unit(benchmark::kMicrosecond);

// A step that replaces both whole hand-edit layers of a 384 x 200 picture.
HistoryStep layer_step() {
    HistoryStep step;
    step.label = "Settings";
    step.edit_layers = Swap<EditLayer>{EditLayer::blank(384, 200), EditLayer::blank(384, 200)};
    return step;
}

// Recording a step with 500 steps of whole layers in the list: the memory
// estimate reads their lengths only, so the cost does not grow with the
// layers' size.
void BM_PushStep500LargeLayers(benchmark::State& state) {
    Document document(Format::koala);
    for (size_t i = 0; i < history_step_limit; ++i) document.push_step(layer_step());
    std::vector<HistoryStep> pool;
    for (auto _ : state) {
        if (pool.empty()) {
            state.PauseTiming();
            for (int i = 0; i < 256; ++i) pool.push_back(layer_step());
            state.ResumeTiming();
        }
        document.push_step(std::move(pool.back()));
        pool.pop_back();
    }
    state.counters["steps"] = double(document.undo_steps().size());
}
BENCHMARK(BM_PushStep500LargeLayers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
