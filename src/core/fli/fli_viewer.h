#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/fli/fli_data.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// One video chip the FLI viewer has a kernel for. `delay` counts the cycles
// from the start of the stable raster's jump into the kernel to the end of
// the kernel's delay; `line_wait` the cycles between a line's $D018 and
// $D011 writes; `sync_wait` the chip's part of the stable raster, 3 (jmp
// sync_end) or 5 (nop, bit $00). The row index is the chip number the chip
// detection leaves in X.
struct FliChip {
    std::string_view name;
    uint64_t delay;
    uint64_t line_wait;
    uint64_t sync_wait;
};

// The PAL 6569 (63-cycle lines) and the NTSC 6567R8 (65-cycle lines, a
// Drean too): each line's code takes the line less the 40 cycles the VIC
// takes on its badline.
inline constexpr std::array<FliChip, 2> fli_chips{{{"pal", 860, 11, 3}, {"r8", 888, 13, 5}}};

// The FLI viewer of a picture: the BASIC line, the code from $080D (the
// start-up, the frame's code, the stable raster and a cycle-exact kernel for
// each chip), the eight screens at $4000 and the bitmap at $6000, all from
// the picture's plain FLI data. Its reserved range and per-picture text are
// set. Fails when no padding keeps the stable raster's loop on one page,
// when a chip's wait has no stable raster form, when the code runs into the
// screens, or with the assembler's or the linker's own error.
//
// With a tune, the start calls its init before the first frame, and each
// frame's code at line 251 calls its play before it lets the stable
// raster's interrupt in (emit_frame_end_to_irq1); the code moves to where
// it clears the tune (assemble_beside_tune). Fails too when the tune
// overlaps the screens, the bitmap or the BASIC line, leaves the code
// nowhere to go, or plays at CIA speed.
[[nodiscard]] Result<Program> build_fli_viewer(const FliData& data, uint8_t border,
                                               std::span<const FliChip> chips,
                                               const ViewerTune* tune = nullptr);

// What the FLI viewer keeps for its picture whatever the tune: the screens
// and the bitmap.
[[nodiscard]] std::vector<KeptRange> fli_viewer_kept();

// Sets the viewer's reserved range and the text of what changes from
// picture to picture.
void fli_viewer_notes(Program& program);

// The raster time of the viewer of each kind (index 0 AFLI, 1 multicolor)
// as the JSON form of its usage, or null where that viewer could not be
// built: measured once a process on a blank picture, as the kernels' timing
// does not depend on the picture. A caller that comes while the first one
// measures waits for it.
[[nodiscard]] const std::array<nlohmann::json, 2>& fli_kernel_once();

// The same figures measured afresh: both blank viewers built and run on the
// PAL and the NTSC model.
[[nodiscard]] std::array<nlohmann::json, 2> fli_kernel_figures();

}  // namespace zentaril
