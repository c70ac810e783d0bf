// The dither tool answers while the user fills a region.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/dither_commands.h"
#include "core/convert/colour/palette.h"

namespace {

using zentaril_api::Json;

// A 160 x 100 piece of smooth gradients, every pixel in the region, with
// thresholds for the ordered method.
std::vector<uint8_t> gradient_body(size_t w, size_t h) {
    std::vector<uint8_t> out;
    auto put = [&](float v) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(bits >> (8 * k)));
    };
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            put(float(x * 255 / w));
            put(float(y * 255 / h));
            put(float((x + y) * 127 / (w + h)));
        }
    out.insert(out.end(), w * h, 1);
    for (size_t i = 0; i < w * h; ++i) put(float((i * 7 + i / w * 3) % 16) / 16.0f);
    return out;
}

void BM_DitherPiece(benchmark::State& state, const char* method, bool cells) {
    const size_t w = 160, h = 100;
    Json palette = Json::array();
    for (const auto& c : zentaril::colodore_palette()) palette.push_back({c[0], c[1], c[2]});
    Json args{{"w", w}, {"h", h}, {"method", method}, {"palette", palette}, {"allowed", 0},
              {"px", {2, 1}}, {"map", "bayer4"}};
    if (cells) args["cells"] = Json{{"cw", 4}, {"ch", 8}, {"n", 3}, {"free", 1}};
    const std::vector<uint8_t> body = gradient_body(w, h);
    for (auto _ : state) {
        auto reply = zentaril_api::dither_piece_command(args, body);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(reply->bytes.data());
    }
}
BENCHMARK_CAPTURE(BM_DitherPiece, floyd, "floyd", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DitherPiece, floyd_cells, "floyd", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DitherPiece, ordered, "ordered", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DitherPiece, ordered_cells, "ordered", true)->Unit(benchmark::kMillisecond);

}  // namespace
