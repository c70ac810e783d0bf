// The text tool redraws its coverage on every key the user types.
#include <benchmark/benchmark.h>

#include <string>

#include "core/text/font_list.h"
#include "core/text/text_render.h"

namespace {

using zentaril::TextRequest;

std::string system_font_id() {
    for (const zentaril::FontEntry& entry : zentaril::font_list())
        if (entry.id.ends_with("/DejaVuSans.ttf")) return entry.id;
    return {};
}

void render(benchmark::State& state, const TextRequest& request) {
    for (auto _ : state) {
        auto drawn = zentaril::render_text(request);
        if (!drawn) {
            state.SkipWithError(drawn.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(drawn->coverage.data());
    }
}

// A title line at a typical size in a system font (cached after the first).
void BM_TextSystemFont(benchmark::State& state) {
    TextRequest request;
    request.font = system_font_id();
    if (request.font.empty()) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    request.text = "Zentaril turns pictures into C64 pictures";
    request.size = int32_t(state.range(0));
    render(state, request);
}
BENCHMARK(BM_TextSystemFont)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond);

// The longest text the tool takes, 400 characters on 8 lines.
void BM_TextSystemFontLong(benchmark::State& state) {
    TextRequest request;
    request.font = system_font_id();
    if (request.font.empty()) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    std::string line = "The quick brown fox jumps over the lazy dog. 0123";
    for (int i = 0; i < 8; ++i) request.text += line + (i < 7 ? "\n" : "");
    request.size = 24;
    request.bold = true;
    render(state, request);
}
BENCHMARK(BM_TextSystemFontLong)->Unit(benchmark::kMicrosecond);

void BM_TextBuiltin(benchmark::State& state) {
    TextRequest request;
    request.font = state.range(0) ? "builtin:8x8" : "builtin:3x5";
    request.text = "Zentaril turns pictures into C64 pictures";
    request.size = 16;
    render(state, request);
}
BENCHMARK(BM_TextBuiltin)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
