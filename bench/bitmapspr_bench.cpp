// The multiplex plan, which the placement runs for every pin and candidate
// (hundreds of times a solve), at its largest: 64 sprites, eight to a
// hardware sprite, re-used every 23 lines; and the position check behind
// "ks_check" on that list.
#include <benchmark/benchmark.h>

#include "core/bitmapspr/multiplex_plan.h"

namespace zentaril {
namespace {

// Eight columns of eight sprites 25 lines apart, the columns a line lower
// in turn (four steps), so that the re-uses fall due on four different
// lines and have two lines to spare; a column keeps its colour and kind.
std::vector<PlacedSprite> full_list() {
    std::vector<PlacedSprite> out;
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            out.push_back({36 * c, 25 * r + c % 4, c % 2 == 0, uint8_t(c + 1), std::nullopt});
    return out;
}

void BM_PlanMultiplex64(benchmark::State& state) {
    const std::vector<PlacedSprite> sprites = full_list();
    const MultiplexPlan plan = plan_multiplex(sprites);
    if (!plan.ok || plan.handlers.size() < 8) {
        state.SkipWithError(("the list does not plan: " + plan.message).c_str());
        return;
    }
    for (auto _ : state) {
        MultiplexPlan p = plan_multiplex(sprites);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_PlanMultiplex64)->Unit(benchmark::kMicrosecond);

void BM_CheckSpritePosition63(benchmark::State& state) {
    // Sprite 40 moves a few lines down on a full list: everything up to the
    // plan runs.
    const std::vector<PlacedSprite> sprites = full_list();
    for (auto _ : state) {
        auto why = check_sprite_position(sprites, true, 40, sprites[40].x, sprites[40].y + 1);
        benchmark::DoNotOptimize(why);
    }
}
BENCHMARK(BM_CheckSpritePosition63)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
