// What a user waits for with a 12-megapixel photograph open: its opening up
// to the first picture, a step of a tone slider (set_settings merged into
// the drag, then the render) and a step of the rotation, each at one thread
// and at every thread. The steps are to take no longer than with a small
// source (formats_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/app.h"
#include "api/json_builders.h"
#include "bench_threads.h"
#include "giant_picture.h"
#include "core/document/records.h"
#include "core/picture/source.h"

namespace zentaril_api {
namespace {

using zentaril::Format;

const std::filesystem::path photos = "/usr/local/share/zentaril/photos";

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The coffee photograph enlarged to 4000 x 3000 and written as a JPEG at
// quality 90 by ImageMagick, once; the file goes away with the program.
struct LargePhoto {
    std::filesystem::path path;
    bool made = false;
    ~LargePhoto() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const LargePhoto& large_photo() {
    static const LargePhoto photo = [] {
        LargePhoto out;
        out.path = std::filesystem::temp_directory_path() /
                   ("zentaril-interactive-bench-" + std::to_string(::getpid()) + ".jpg");
        const std::string command = "/usr/bin/convert '" + (photos / "coffee.png").string() +
                                    "' -resize 4000x3000! -quality 90 '" + out.path.string() + "'";
        out.made = std::system(command.c_str()) == 0 && std::filesystem::exists(out.path);
        return out;
    }();
    return photo;
}

// The large photograph decoded once.
std::shared_ptr<const zentaril::DecodedPicture> large_decoded() {
    static const auto decoded = [] {
        if (!large_photo().made) return std::shared_ptr<const zentaril::DecodedPicture>();
        auto picture = zentaril::decode_picture(file_bytes(large_photo().path));
        return picture ? std::make_shared<const zentaril::DecodedPicture>(std::move(*picture)) : nullptr;
    }();
    return decoded;
}

// A document of `format` with `picture` open and rendered once.
bool open_with(App& app, Format format, const std::shared_ptr<const zentaril::DecodedPicture>& picture) {
    if (!picture) return false;
    *app.lock_document() = zentaril::Document(format);
    app.lock_document()->replace_source(zentaril::SourcePicture{"photo.jpg", {}, picture}, "Open");
    return bool(app.call("render", nullptr, {}));
}

bool open_large(App& app, Format format) { return open_with(app, format, large_decoded()); }

// Steps of one setting between two values, each followed by the render.
template <typename Change>
void steps(benchmark::State& state, App& app, Change change) {
    const Json base = settings_to_value_api(app.lock_document()->settings());
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        Json settings = base;
        change(settings, odd);
        const Json args = {{"settings", std::move(settings)}, {"label", "Step"}, {"merge", true}};
        if (!app.call("set_settings", args, {})) state.SkipWithError("set_settings failed");
        auto reply = app.call("render", nullptr, {});
        if (!reply) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(reply);
    }
}

void brightness(Json& settings, bool odd) { settings["tone"]["brightness"] = odd ? 0.05 : 0.0; }
void rotation(Json& settings, bool odd) { settings["frame"]["rotate"] = odd ? 3.0 : 2.0; }

// Args: the format and the thread limit (0 for every thread).
void BM_LargeToneStep(benchmark::State& state) {
    const auto limit = zentaril::bench::thread_limit(state.range(1));
    App app;
    if (!open_large(app, Format(state.range(0)))) return state.SkipWithError("the photograph did not open");
    steps(state, app, brightness);
}

void BM_LargeRotateStep(benchmark::State& state) {
    const auto limit = zentaril::bench::thread_limit(state.range(1));
    App app;
    if (!open_large(app, Format(state.range(0)))) return state.SkipWithError("the photograph did not open");
    steps(state, app, rotation);
}

// The same with the picture mirrored left to right: a step turns the
// mirrored picture.
void BM_LargeMirroredRotateStep(benchmark::State& state) {
    const auto limit = zentaril::bench::thread_limit(state.range(1));
    App app;
    if (!open_large(app, Format(state.range(0)))) return state.SkipWithError("the photograph did not open");
    Json settings = settings_to_value_api(app.lock_document()->settings());
    settings["frame"]["flip_h"] = true;
    const Json args = {{"settings", std::move(settings)}, {"label", "Mirror"}, {"merge", true}};
    if (!app.call("set_settings", args, {}) || !app.call("render", nullptr, {}))
        return state.SkipWithError("the mirror did not render");
    steps(state, app, rotation);
}

// The first Rotate step after the photograph opened, from no turn to 3
// degrees: the step that finds no buffer of an earlier turn to keep its
// turned rows in. The opening is not timed.
void BM_LargeFirstRotateStep(benchmark::State& state) {
    const auto limit = zentaril::bench::thread_limit(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>();
        if (!open_large(*app, Format(state.range(0)))) return state.SkipWithError("the photograph did not open");
        Json settings = settings_to_value_api(app->lock_document()->settings());
        rotation(settings, true);
        const Json args = {{"settings", std::move(settings)}, {"label", "Step"}, {"merge", true}};
        state.ResumeTiming();
        if (!app->call("set_settings", args, {})) state.SkipWithError("set_settings failed");
        auto reply = app->call("render", nullptr, {});
        if (!reply) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(reply);
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}

// Steps with the giant picture's frame mirrored and turned a quarter: the
// rotation between a quarter turn and 33 degrees, and a tone slider at the
// quarter turn. Beside a picture this large the render's turned copies are
// not kept, so each step makes them again.
void giant_turned_steps(benchmark::State& state, void (*change)(Json&, bool)) {
    const auto limit = zentaril::bench::thread_limit(state.range(1));
    App app;
    if (!open_with(app, Format(state.range(0)), zentaril::bench::giant_canvas()))
        return state.SkipWithError("the giant picture did not open");
    Json settings = settings_to_value_api(app.lock_document()->settings());
    settings["frame"]["flip_h"] = true;
    settings["frame"]["rotate"] = 90.0;
    const Json args = {{"settings", std::move(settings)}, {"label", "Turn"}, {"merge", true}};
    if (!app.call("set_settings", args, {}) || !app.call("render", nullptr, {}))
        return state.SkipWithError("the turn did not render");
    steps(state, app, change);
}

void quarter_and_33(Json& settings, bool odd) { settings["frame"]["rotate"] = odd ? 33.0 : 90.0; }

void BM_GiantTurnedRotateStep(benchmark::State& state) { giant_turned_steps(state, quarter_and_33); }
void BM_GiantTurnedToneStep(benchmark::State& state) { giant_turned_steps(state, brightness); }

// The open_file command and the page's first render of the new picture.
void BM_LargeOpenToFirstPicture(benchmark::State& state) {
    const auto limit = zentaril::bench::thread_limit(state.range(0));
    if (!large_photo().made) return state.SkipWithError("the photograph was not made");
    App app;
    for (auto _ : state) {
        if (!app.call("open_file", Json{{"path", large_photo().path.string()}}, {}))
            state.SkipWithError("open_file failed");
        auto rendered = app.call("render", Json{{"sketch", false}}, {});
        if (!rendered) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(rendered);
    }
}

const std::vector<int64_t> formats = {
    int64_t(Format::koala),  int64_t(Format::hiresspr), int64_t(Format::koalaspr),
    int64_t(Format::mcchars), int64_t(Format::hires16), int64_t(Format::hires240),
    int64_t(Format::mixed),  int64_t(Format::chunky160)};

#define ZENTARIL_INTERACTIVE(name, list)                                                \
    BENCHMARK(name)                                                                     \
        ->ArgNames({"format", "threads"})                                               \
        ->ArgsProduct({list, {1, 0}})                                                   \
        ->Unit(benchmark::kMillisecond)                                                 \
        ->MeasureProcessCPUTime()                                                       \
        ->UseRealTime()

ZENTARIL_INTERACTIVE(BM_LargeToneStep, formats);
ZENTARIL_INTERACTIVE(BM_LargeRotateStep, (std::vector<int64_t>{int64_t(Format::koala)}));
ZENTARIL_INTERACTIVE(BM_LargeMirroredRotateStep, (std::vector<int64_t>{int64_t(Format::koala)}));
ZENTARIL_INTERACTIVE(BM_LargeFirstRotateStep, (std::vector<int64_t>{int64_t(Format::koala)}));
ZENTARIL_INTERACTIVE(BM_GiantTurnedRotateStep, (std::vector<int64_t>{int64_t(Format::koala)}));
ZENTARIL_INTERACTIVE(BM_GiantTurnedToneStep, (std::vector<int64_t>{int64_t(Format::koala)}));
#undef ZENTARIL_INTERACTIVE

BENCHMARK(BM_LargeOpenToFirstPicture)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace zentaril_api
