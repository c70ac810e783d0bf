// What a user waits for in every format, through App::call as the page asks:
// a tone slider's step (the brightness moves, then the picture is rendered
// again) and the refinement at "best" that follows once the slider is let
// go. The document is warm: its source is open and rendered, and it has
// converted before. Each case runs at one thread and at every thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <sys/resource.h>

#include "api/app.h"
#include "api/json_builders.h"
#include "bench_threads.h"
#include "core/document/records.h"
#include "core/picture/source.h"
#include "core/settings/enums.h"
#include "slider_step.h"

namespace zentaril::bench {
namespace {

using zentaril_api::App;
using zentaril_api::Json;

// A document of `format` with the photo-like source open and converted once.
struct WarmDocument {
    App app;
    Json base;
    int step = 0;

    explicit WarmDocument(Format format) {
        *app.lock_document() = Document(format);
        app.lock_document()->replace_source(SourcePicture{"photo.png", {}, slider_source()}, "Open");
        base = zentaril_api::settings_to_value_api(app.lock_document()->settings());
        (void)app.call("render", nullptr, {});
    }

    // Moves the brightness to its next place on the slider. The places go
    // round forty values, so no two steps near each other convert the same
    // target, as no two steps of a real drag do.
    bool tone_step() {
        step = (step + 1) % 40;
        Json settings = base;
        settings["tone"]["brightness"] = 0.005f * float(step + 1);
        const Json args = {{"settings", std::move(settings)}, {"label", "Brightness"}, {"merge", true}};
        return bool(app.call("set_settings", args, {}));
    }

    bool render() {
        auto reply = app.call("render", nullptr, {});
        benchmark::DoNotOptimize(reply);
        return bool(reply);
    }
};

// The page faults the process has taken so far: a step that gives its
// memory back to the system and asks for it again pays one a page.
long minor_faults() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One step of the slider: the settings change and the picture's render.
// The page faults of a step are counted beside its time.
void tone_step(benchmark::State& state, Format format) {
    const auto limit = thread_limit(state.range(0));
    WarmDocument doc(format);
    if (!doc.render()) state.SkipWithError("the first render failed");
    const long faults_before = minor_faults();
    for (auto _ : state) {
        if (!doc.tone_step()) state.SkipWithError("set_settings failed");
        if (!doc.render()) state.SkipWithError("render failed");
    }
    state.counters["faults"] =
        benchmark::Counter(double(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

// The first steps after a document opens, each on a document that has
// rendered once and not stepped yet: the steps whose buffers the process
// has not kept from a step before.
void first_step(benchmark::State& state, Format format) {
    const auto limit = thread_limit(state.range(0));
    long faults = 0;
    std::unique_ptr<WarmDocument> doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.reset();
        doc = std::make_unique<WarmDocument>(format);
        if (!doc->render()) state.SkipWithError("the first render failed");
        const long before = minor_faults();
        state.ResumeTiming();
        if (!doc->tone_step()) state.SkipWithError("set_settings failed");
        if (!doc->render()) state.SkipWithError("render failed");
        state.PauseTiming();
        faults += minor_faults() - before;
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}

// The refinement of a step's fast picture to "best", and the render that
// fetches it. The step itself is not timed. Formats that do not refine
// decline at once.
void refine(benchmark::State& state, Format format) {
    const auto limit = thread_limit(state.range(0));
    WarmDocument doc(format);
    if (!doc.render()) state.SkipWithError("the first render failed");
    for (auto _ : state) {
        state.PauseTiming();
        if (!doc.tone_step() || !doc.render()) state.SkipWithError("the fast step failed");
        state.ResumeTiming();
        if (!doc.app.call("refine", nullptr, {})) state.SkipWithError("refine failed");
        if (!doc.render()) state.SkipWithError("render failed");
    }
}

// Registers both cases of every format, named by the format's id.
const bool registered = [] {
    for (size_t f = 0; f < enum_count<Format>; ++f) {
        const Format format = Format(f);
        const std::string id(enum_id(format));
        for (auto [name, fn] : {std::pair{"BM_ToneStep/", &tone_step}, std::pair{"BM_Refine/", &refine},
                                std::pair{"BM_FirstStep/", &first_step}}) {
            benchmark::RegisterBenchmark((name + id).c_str(),
                                         [fn, format](benchmark::State& s) { fn(s, format); })
                ->ArgName("threads")
                ->Arg(1)
                ->Arg(0)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
}  // namespace zentaril::bench
