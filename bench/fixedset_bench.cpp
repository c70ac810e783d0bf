#include <benchmark/benchmark.h>

#include "core/base64.h"
#include "core/chars/chars_solver.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "bench_threads.h"
#include "photo_like.h"

namespace zentaril {
namespace {

// A set of 128 glyphs drawn by rule (the benchmarks never read the C64's
// ROM), as dense as a ROM's: the reversed half comes from inverting them.
std::string rule_set() {
    std::vector<uint8_t> bytes(1024);
    uint64_t z = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : bytes) {
        z ^= z << 13, z ^= z >> 7, z ^= z << 17;
        b = uint8_t(z & (z >> 11));
    }
    return base64_encode(bytes);
}

// A photograph-like source converted at best quality, with the format's own
// generated set or drawn from a fixed set, errors carried on or not.
void solve_case(benchmark::State& state, Format format, bool fixed, DitherMethod method) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.quality = Quality::best;
    s.dither.method = method;
    if (fixed) s.chars.set = CharSet{rule_set(), false, true, ""};
    s = normalize_settings(s);
    const RgbImage source = bench::photo_like(320, 200, 7);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, source, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200}, palette_to_lab(palette), 0xFFFF};
    const auto limit_threads = bench::bench_threads(state);
    for (auto _ : state) {
        auto solved = solve_chars(job);
        if (!solved) state.SkipWithError(solved.error().c_str());
        benchmark::DoNotOptimize(solved);
    }
}

void BM_GeneratedSet_Hires(benchmark::State& state) { solve_case(state, Format::hireschars, false, DitherMethod::floyd); }
void BM_FixedSet_Hires(benchmark::State& state) { solve_case(state, Format::hireschars, true, DitherMethod::none); }
void BM_FixedSet_HiresDiffused(benchmark::State& state) { solve_case(state, Format::hireschars, true, DitherMethod::floyd); }
void BM_GeneratedSet_Mc(benchmark::State& state) { solve_case(state, Format::mcchars, false, DitherMethod::floyd); }
void BM_FixedSet_Mc(benchmark::State& state) { solve_case(state, Format::mcchars, true, DitherMethod::none); }
void BM_FixedSet_McDiffused(benchmark::State& state) { solve_case(state, Format::mcchars, true, DitherMethod::floyd); }
void BM_GeneratedSet_Ecm(benchmark::State& state) { solve_case(state, Format::ecmchars, false, DitherMethod::floyd); }
void BM_FixedSet_Ecm(benchmark::State& state) { solve_case(state, Format::ecmchars, true, DitherMethod::none); }
void BM_FixedSet_EcmDiffused(benchmark::State& state) { solve_case(state, Format::ecmchars, true, DitherMethod::floyd); }

#define FIXEDSET_BENCH(name) \
    BENCHMARK(name)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
FIXEDSET_BENCH(BM_GeneratedSet_Hires);
FIXEDSET_BENCH(BM_FixedSet_Hires);
FIXEDSET_BENCH(BM_FixedSet_HiresDiffused);
FIXEDSET_BENCH(BM_GeneratedSet_Mc);
FIXEDSET_BENCH(BM_FixedSet_Mc);
FIXEDSET_BENCH(BM_FixedSet_McDiffused);
FIXEDSET_BENCH(BM_GeneratedSet_Ecm);
FIXEDSET_BENCH(BM_FixedSet_Ecm);
FIXEDSET_BENCH(BM_FixedSet_EcmDiffused);

}  // namespace
}  // namespace zentaril
