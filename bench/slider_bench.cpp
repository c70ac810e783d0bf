#include <benchmark/benchmark.h>

#include "slider_step.h"

namespace {

void BM_SliderStep_Hires(benchmark::State& state) { zentaril::bench::slider_step(state, zentaril::Format::hires); }
void BM_SliderStep_Koala(benchmark::State& state) { zentaril::bench::slider_step(state, zentaril::Format::koala); }
BENCHMARK(BM_SliderStep_Hires)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SliderStep_Koala)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
