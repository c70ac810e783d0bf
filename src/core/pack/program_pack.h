#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/prg/program.h"
#include "core/result.h"

namespace zentaril {

// Packs a linked viewer program. The free stretches of its memory between
// $0801 and its end (what Program::free_ram lists: no piece, nothing the
// viewer writes as it runs) are gaps the unpacker skips. It is the smallest
// program the packer makes whose unpacking takes no more than a PAL second
// on the model.
[[nodiscard]] Result<std::vector<uint8_t>> pack_viewer_program(const Program& program);

// What the export states about a program: its size, and for a packed one
// the cycles and PAL frames from the end of loading to its viewer's first
// instruction, counted on the cycle-counting model.
struct ProgramReport {
    uint64_t size = 0;
    bool packed = false;
    uint64_t unpack_cycles = 0;
    uint64_t unpack_frames = 0;
};

// Fails only when a packed program's unpacker fails on the model.
[[nodiscard]] Result<ProgramReport> program_report(std::span<const uint8_t> prg);

}  // namespace zentaril
