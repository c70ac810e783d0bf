#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/prg/program.h"
#include "core/result.h"
#include "core/scpu/scpu_data.h"

namespace zentaril {

// One video chip the SuperCPU viewer times a kernel for. `delay` counts the
// writes of a line's first colour before cell column 1 at the start setting
// (a regular line's kernel has delay + 4 write slots); `nops` the nop
// instructions between a line's $D012 poll and the jump into its slots. The
// name is also the kernel's.
struct ScpuChipTiming {
    std::string_view name;
    uint64_t delay;
    uint64_t nops;
};

// The two chips, PAL first. Rows that time alike (the same delay and nops)
// share the first row's kernels.
inline constexpr std::array<ScpuChipTiming, 2> scpu_chip_timings{{{"pal", 16, 4}, {"ntsc", 16, 4}}};

// The SuperCPU viewer of a "koalascpu" picture: the BASIC line, the start-up
// code from $080D (the 65816 and SuperCPU checks with their messages, the
// mirroring, the test pattern, the chip test), the screen at $0C00, the
// colour RAM bytes at $1000, the bitmap at $2000, a table of backgrounds a
// cell column from $4000 and the lead colours at $6700, then from $6800 the
// cycle-exact kernels, the keys and `apply`. Documented opcodes only: a
// 65816 runs the 6510's undocumented ones as other instructions. Fails when
// either part of the code outgrows its room, or with the assembler's or the
// linker's own error.
[[nodiscard]] Result<Program> build_scpu_viewer(const ScpuData& data);

// The same with another chip table, for checking how the kernels follow it.
[[nodiscard]] Result<Program> build_scpu_viewer(const ScpuData& data,
                                                std::span<const ScpuChipTiming, 2> chips);

// Sets the viewer's run-time written ranges and the text of what changes
// from picture to picture.
void scpu_viewer_notes(Program& program);

}  // namespace zentaril
