// The multiplex plan, which the placement runs for every pin and candidate
// (hundreds of times a solve), at its largest: 64 sprites, eight to a
// hardware sprite, re-used every 23 lines; and the position check behind
// "ks_check" on that list. Then the whole solve of each variant on the
// photo-like picture, the placement alone, and the score refresh that
// follows every placed sprite.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "core/bitmapspr/koala_sprites_stages.h"
#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/sprite_first_step.h"
#include "core/bitmapspr/sprite_placement.h"
#include "core/convert/colour/palette.h"
#include "bench_threads.h"
#include "photo_like.h"
#include <random>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/sprite_view.h"
#include "core/convert/colour/palette.h"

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

// Argument 1: one thread; 0: every thread.
Settings sprite_settings(Format format) {
    Settings s;
    s.format = format;
    s.w = 320;
    s.h = 200;
    s.dither.method = DitherMethod::floyd;
    return s;
}

// The whole solve from a prepared photograph: first step, gains, placement,
// the layer solved again, the paying and multiplex passes.
void solve_bench(benchmark::State& state, Format format) {
    const auto threads = bench::bench_threads(state);
    const RgbImage target = bench::photo_like(320, 200, 7);
    const Settings s = sprite_settings(format);
    size_t sprites = 0;
    for (auto _ : state) {
        auto solved = solve_koala_sprites(target, s, colodore_palette(), 0xFFFF);
        sprites = solved ? solved->result().sprites.size() : 0;
        benchmark::DoNotOptimize(solved);
    }
    state.counters["sprites"] = double(sprites);
}
void BM_SolveKoalaSprites(benchmark::State& state) { solve_bench(state, Format::koalaspr); }
void BM_SolveHiresSprites(benchmark::State& state) { solve_bench(state, Format::hiresspr); }
BENCHMARK(BM_SolveKoalaSprites)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveHiresSprites)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The placement's gains: the Koala first step's, as the solve makes them.
SpriteGains photo_gains(uint8_t& d025, uint8_t& d026) {
    const RgbImage target = bench::photo_like(320, 200, 7);
    const Settings s = sprite_settings(Format::koalaspr);
    const SpriteSettings sprites = normalize_sprite_settings(s.ks);
    const PaletteRgb palette = colodore_palette();
    const PaletteLab lab = palette_to_lab(palette);
    const KoalaSpritesInput input{target, s, palette, lab, 0xFFFF, sprites, true};
    KoalaFirstStep step = koala_first_step(input, metric_reference(target, palette));
    d025 = step.first.d025;
    d026 = step.first.d026;
    return koala_sprite_gains(step.context, step.context.cell_sets);
}

// The whole placement: tables, pins (none), automatic sprites.
void BM_PlaceSprites(benchmark::State& state) {
    const auto threads = bench::bench_threads(state);
    uint8_t d025 = 0, d026 = 0;
    const SpriteGains gains = photo_gains(d025, d026);
    const SpriteSettings settings = normalize_sprite_settings(KoalaSprites{});
    size_t placed = 0;
    for (auto _ : state) {
        Placement p = place_sprites(settings, gains, 0xFFFF, d025, d026);
        placed = p.sprites.size();
        benchmark::DoNotOptimize(p);
    }
    state.counters["sprites"] = double(placed);
}
BENCHMARK(BM_PlaceSprites)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The Koala layer's passes over the first step's cost table: each pixel's
// cheapest costs over its cell's set, both shared colours' totals and the
// sprites' gains.
void BM_KoalaLayerGains(benchmark::State& state) {
    const auto threads = bench::bench_threads(state);
    const RgbImage target = bench::photo_like(320, 200, 7);
    const Settings s = sprite_settings(Format::koalaspr);
    const PaletteRgb palette = colodore_palette();
    const PaletteLab lab = palette_to_lab(palette);
    const KoalaSpritesInput input{target, s, palette, lab, 0xFFFF, normalize_sprite_settings(s.ks), true};
    KoalaLayerContext ctx = koala_first_step(input, metric_reference(target, palette)).context;
    for (auto _ : state) {
        ctx.first_best = cell_set_bests(ctx.cell_sets, ctx.pair_costs);
        benchmark::DoNotOptimize(shared_color_totals(ctx.cell_sets, ctx.pair_costs, std::nullopt, ctx.first_best));
        benchmark::DoNotOptimize(shared_color_totals(ctx.cell_sets, ctx.pair_costs, ctx.d025, ctx.first_best));
        benchmark::DoNotOptimize(koala_sprite_gains(ctx, ctx.cell_sets));
    }
}
BENCHMARK(BM_KoalaLayerGains)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One refresh after a placed sprite: the 51 x 31 positions around it, for
// every usable colour of both kinds.
void BM_PlacementRefresh(benchmark::State& state) {
    const auto threads = bench::bench_threads(state);
    uint8_t d025 = 0, d026 = 0;
    const SpriteGains gains = photo_gains(d025, d026);
    const SpriteSettings settings = normalize_sprite_settings(KoalaSprites{});
    SpritePlacer placer(settings, gains, 0xFFFF, d025, d026);
    for (auto _ : state) {
        placer.refresh_best_scores(90 - 25, 90 + 25, 75 - 15, 75 + 15);
        benchmark::DoNotOptimize(placer.best_score(90 * placement_columns + 75));
    }
}
BENCHMARK(BM_PlacementRefresh)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
// A solution of the full list over a noisy picture whose sprite boxes hold
// their sprites' colours: the view splits it again on every render.
KoalaSpritesSolution full_solution(bool hires) {
    std::vector<PlacedSprite> sprites = full_list();
    KoalaSpritesResult r;
    r.plan = plan_multiplex(sprites);
    r.picture = Picture::filled(320, 200, 0);
    std::mt19937 rng(5);
    for (auto& p : r.picture.pixels) p = uint8_t(rng() % 4);
    for (const PlacedSprite& s : sprites)
        for (int32_t y = s.y; y < s.y + 21; ++y)
            for (int32_t x = s.x; x < s.x + 24; ++x)
                r.picture.pixels[size_t(y) * 320 + size_t(x)] = rng() % 2 ? s.own : uint8_t(12);
    r.sprites = std::move(sprites);
    r.palette_lab = palette_to_lab(colodore_palette());
    r.multicolor = !hires;
    r.hires = hires;
    r.d025 = 12;
    r.d026 = 15;
    return KoalaSpritesSolution(std::move(r));
}

void BM_KoalaSpritesView64(benchmark::State& state) {
    const KoalaSpritesSolution solution = full_solution(state.range(0) != 0);
    for (auto _ : state) {
        ModeView view = solution.view(solution.picture());
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_KoalaSpritesView64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The report alone, from the unshown pixels the view's split gives.
void BM_KoalaSpritesReport64(benchmark::State& state) {
    const KoalaSpritesSolution solution = full_solution(false);
    const SpriteParts parts = solution.parts(solution.picture());
    for (auto _ : state) {
        nlohmann::json report = koala_sprites_report(solution, parts.unshown);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_KoalaSpritesReport64)->Unit(benchmark::kMicrosecond);

void BM_BuildSpriteViewer64(benchmark::State& state) {
    const KoalaSpritesSolution solution = full_solution(false);
    if (!solution.viewer_program(solution.picture().pixels)) {
        state.SkipWithError("the full list builds no viewer");
        return;
    }
    for (auto _ : state) {
        auto program = solution.viewer_program(solution.picture().pixels);
        benchmark::DoNotOptimize(program);
    }
}
BENCHMARK(BM_BuildSpriteViewer64)->Unit(benchmark::kMicrosecond);

// The viewer build alone, its data already encoded: what the solve's
// measuring viewer costs.
void BM_MeasuringSpriteViewer64(benchmark::State& state) {
    const MultiplexPlan plan = plan_multiplex(full_list());
    for (auto _ : state) {
        auto program = measuring_sprite_viewer(plan, false);
        benchmark::DoNotOptimize(program);
    }
}
BENCHMARK(BM_MeasuringSpriteViewer64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
