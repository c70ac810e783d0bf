#include <benchmark/benchmark.h>

#include <memory>

#include "api/app.h"
#include "api/json_builders.h"
#include "core/document/records.h"
#include "core/picture/source.h"
#include "photo_like.h"

namespace {

using zentaril_api::App;
using zentaril_api::Json;

// The photo-like picture as a decoded 1600 x 1000 source file.
std::shared_ptr<const zentaril::DecodedPicture> slider_source() {
    static const auto source = [] {
        const zentaril::RgbImage img = zentaril::bench::photo_like(1600, 1000, 12345);
        auto pic = std::make_shared<zentaril::DecodedPicture>(zentaril::DecodedPicture{
            1600, 1000, std::vector<uint8_t>(size_t(1600) * 1000 * 4), false});
        for (size_t i = 0; i < size_t(1600) * 1000; ++i) {
            for (size_t c = 0; c < 3; ++c) pic->pixels[4 * i + c] = uint8_t(img.pixels[3 * i + c]);
            pic->pixels[4 * i + 3] = 255;
        }
        return std::shared_ptr<const zentaril::DecodedPicture>(std::move(pic));
    }();
    return source;
}

// One step of a slider drag as the page makes it: the dither strength moves
// (set_settings, merged into the drag's step) and the picture is rendered
// again. The source is open and rendered already, as it is while dragging.
void slider_step(benchmark::State& state, zentaril::Format format) {
    App app;
    *app.lock_document() = zentaril::Document(format);
    app.lock_document()->replace_source(zentaril::SourcePicture{"photo.png", {}, slider_source()},
                                        "Open");
    Json base = zentaril_api::settings_to_value_api(app.lock_document()->settings());
    if (!app.call("render", nullptr, {})) state.SkipWithError("the first render failed");
    // The method is an error-diffusing one, which the strength changes.
    base["dither"]["method"] = "floyd";
    float strength = 1.0f;
    for (auto _ : state) {
        strength = strength == 1.0f ? 0.9f : 1.0f;
        Json settings = base;
        settings["dither"]["strength"] = strength;
        const Json args = {{"settings", std::move(settings)}, {"label", "Strength"}, {"merge", true}};
        if (!app.call("set_settings", args, {})) state.SkipWithError("set_settings failed");
        auto reply = app.call("render", nullptr, {});
        if (!reply) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(reply);
    }
}

void BM_SliderStep_Hires(benchmark::State& state) { slider_step(state, zentaril::Format::hires); }
void BM_SliderStep_Koala(benchmark::State& state) { slider_step(state, zentaril::Format::koala); }
BENCHMARK(BM_SliderStep_Hires)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SliderStep_Koala)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
