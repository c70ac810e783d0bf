#include <benchmark/benchmark.h>

#include <array>
#include <optional>

#include "core/convert/colour/normalize.h"
#include "core/export/bitmap_program.h"
#include "core/pack/packer.h"
#include "core/pack/program_pack.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "photo_jpeg.h"

namespace zentaril {
namespace {

// A photograph's viewer program in one of three formats: 0 Koala, 1 FLI,
// 2 multicolour characters.
const Program& viewer(int which) {
    static const DecodedPicture decoded = *decode_picture(bench::photo_jpeg(640, 400, 31, 0.012, 0.019));
    static std::array<std::optional<Program>, 3> programs;
    if (!programs[size_t(which)]) {
        Settings s = default_settings();
        s.format = which == 0 ? Format::koala : which == 1 ? Format::fli : Format::mcchars;
        s.w = 0;
        s.h = 0;
        s = normalize_settings(s);
        const RenderedSource rendered = render_source(decoded, s, std::nullopt);
        const auto c = convert(s, &rendered);
        programs[size_t(which)] = std::move(*build_format_program(*c, c->picture));
    }
    return *programs[size_t(which)];
}

// The packer on a viewer program, its gaps skipped: what each prg export adds.
void BM_PackViewer(benchmark::State& state) {
    const Program& program = viewer(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pack_viewer_program(program));
    state.counters["packed"] = double(pack_viewer_program(program)->size());
}
BENCHMARK(BM_PackViewer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The 6502 unpacker on the cycle-counting model, up to the viewer's first
// instruction: what the export's report of the unpacking time costs.
void BM_UnpackOnTheModel(benchmark::State& state) {
    const auto packed = *pack_viewer_program(viewer(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(run_unpacker(packed));
    state.counters["cycles"] = double(run_unpacker(packed)->cycles);
}
BENCHMARK(BM_UnpackOnTheModel)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The packer's own C++ decoder, which open_file runs on a packed program.
void BM_UnpackInCpp(benchmark::State& state) {
    const auto packed = *pack_viewer_program(viewer(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(unpack_program(packed));
}
BENCHMARK(BM_UnpackInCpp)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
