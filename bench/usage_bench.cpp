#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <vector>

#include "core/export/usage.h"
#include "core/prg/program.h"

namespace zentaril {
namespace {

using M = AddrMode;

// The phi2 cycles one measure_usage runs: five frames on PAL and five on NTSC.
constexpr double cycles_a_call = 5.0 * 19'656 + 5.0 * 17'095;

enum class Kernel { idle, badlines, sprites, cia };

// A test viewer whose kernel never ends: with `badlines` it writes $D011
// with the raster line's low bits over and over, so that every line of the
// display is a badline; with `sprites` all eight sprites' Y follow the
// raster, so that every line fetches eight sprites. `idle` is a jmp * with
// the display on; `cia` the same with CIA 1's timer A interrupting every
// 4,000 cycles, its handler acknowledging it.
std::vector<uint8_t> test_viewer(Kernel kernel) {
    Assembler a(basic_stub_end, true);
    a.op("sei", M::Imp, Operand::none());
    if (kernel == Kernel::sprites) {
        a.imm("lda", 0xFF);
        a.op_u16("sta", M::Abs, 0xD015);
    }
    if (kernel == Kernel::cia) {
        a.op("lda", M::Imm, Operand::lo("irq"));
        a.op_u16("sta", M::Abs, 0xFFFE);
        a.op("lda", M::Imm, Operand::hi("irq"));
        a.op_u16("sta", M::Abs, 0xFFFF);
        a.imm("lda", 0x9F);
        a.op_u16("sta", M::Abs, 0xDC04);
        a.imm("lda", 0x0F);
        a.op_u16("sta", M::Abs, 0xDC05);
        a.imm("lda", 0x81);
        a.op_u16("sta", M::Abs, 0xDC0D);
        a.imm("lda", 0x11);
        a.op_u16("sta", M::Abs, 0xDC0E);
        a.op("cli", M::Imp, Operand::none());
    }
    a.label("loop");
    switch (kernel) {
        case Kernel::cia:
        case Kernel::idle: break;
        case Kernel::badlines:
            a.op_u16("lda", M::Abs, 0xD012);
            a.imm("and", 0x07);
            a.imm("ora", 0x18);
            a.op_u16("sta", M::Abs, 0xD011);
            break;
        case Kernel::sprites:
            a.op_u16("lda", M::Abs, 0xD012);
            for (uint16_t i = 0; i < 8; ++i) a.op_u16("sta", M::Abs, uint16_t(0xD001 + 2 * i));
            break;
    }
    a.op_label("jmp", M::Abs, "loop");
    if (kernel == Kernel::cia) {
        a.label("irq");
        a.op_u16("lda", M::Abs, 0xDC0D);
        a.op("rti", M::Imp, Operand::none());
    }
    std::vector<uint8_t> body = basic_sys_line(2061);
    const auto code = a.resolve();
    body.insert(body.end(), code->begin(), code->end());
    return prg_file_bytes(0x0801, body);
}

void BM_MeasureUsage(benchmark::State& state) {
    const auto prg = test_viewer(Kernel(state.range(0)));
    for (auto _ : state) {
        auto usage = measure_usage(prg, "");
        benchmark::DoNotOptimize(usage);
    }
    state.counters["phi2_cycles"] = benchmark::Counter(
        cycles_a_call * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasureUsage)
    ->ArgName("kernel")
    ->Arg(int(Kernel::idle))
    ->Arg(int(Kernel::badlines))
    ->Arg(int(Kernel::sprites))
    ->Arg(int(Kernel::cia))
    ->Unit(benchmark::kMillisecond);

// Eight measurements at once on the pool's threads: each has its own model
// and only the decode table is shared, so they scale with the cores.
void BM_MeasureUsageOnThePool(benchmark::State& state) {
    const auto prg = test_viewer(Kernel::badlines);
    for (auto _ : state) {
        std::vector<Result<Usage>> results(8);
        tbb::parallel_for(size_t(0), results.size(),
                          [&](size_t i) { results[i] = measure_usage(prg, ""); });
        benchmark::DoNotOptimize(results);
    }
    state.counters["phi2_cycles"] = benchmark::Counter(
        8 * cycles_a_call * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasureUsageOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zentaril
