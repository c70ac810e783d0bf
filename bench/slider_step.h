#pragma once
// One step of a slider drag through App::call, as the page makes it, for
// the benchmarks of any format.
#include <benchmark/benchmark.h>

#include <memory>

#include "api/app.h"
#include "api/json_builders.h"
#include "core/document/records.h"
#include "core/picture/source.h"
#include "photo_like.h"

namespace zentaril::bench {

// The photo-like picture as a decoded 1600 x 1000 source file.
inline std::shared_ptr<const DecodedPicture> slider_source() {
    static const auto source = [] {
        const RgbImage img = photo_like(1600, 1000, 12345);
        auto pic = std::make_shared<DecodedPicture>(
            DecodedPicture{1600, 1000, std::vector<uint8_t>(size_t(1600) * 1000 * 4), false});
        for (size_t i = 0; i < size_t(1600) * 1000; ++i) {
            for (size_t c = 0; c < 3; ++c) pic->pixels[4 * i + c] = uint8_t(img.pixels[3 * i + c]);
            pic->pixels[4 * i + 3] = 255;
        }
        return std::shared_ptr<const DecodedPicture>(std::move(pic));
    }();
    return source;
}

// The dither strength moves (set_settings, merged into the drag's step) and
// the picture is rendered again. The source is open and rendered already,
// as it is while dragging.
inline void slider_step(benchmark::State& state, Format format) {
    using zentaril_api::App;
    using zentaril_api::Json;
    App app;
    *app.lock_document() = Document(format);
    app.lock_document()->replace_source(SourcePicture{"photo.png", {}, slider_source()}, "Open");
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

}  // namespace zentaril::bench
