#include "core/pack/program_pack.h"

#include <algorithm>

#include "core/pack/packer.h"

namespace zentaril {

Result<std::vector<uint8_t>> pack_viewer_program(const Program& program) {
    const auto& prg = program.prg();
    const uint32_t end = 0x0801 + uint32_t(prg.size() >= 2 ? prg.size() - 2 : 0);
    std::vector<SkipRange> gaps;
    for (const FreeRange& r : program.free_ram()) {
        const uint32_t start = std::max<uint32_t>(r.start, 0x0801);
        const uint32_t stop = std::min<uint32_t>(uint32_t(r.end) + 1, end);
        if (start < stop) gaps.push_back({start, stop});
    }
    return pack_program(prg, gaps, pal_second_cycles);
}

Result<ProgramReport> program_report(std::span<const uint8_t> prg) {
    ProgramReport report;
    report.size = prg.size();
    if (!is_packed_program(prg)) return report;
    auto run = run_unpacker(prg);
    if (!run) return std::unexpected(std::move(run.error()));
    report.packed = true;
    report.unpack_cycles = run->cycles;
    report.unpack_frames = unpack_frames(run->cycles);
    return report;
}

}  // namespace zentaril
