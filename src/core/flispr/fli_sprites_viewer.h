#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/flispr/band_schedule.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The ready-to-run viewer of "hiresfli" and "koalafli": an FLI bitmap whose
// cell colours change every line pair (four screens, $D018 switched each
// pair, a badline forced by $D011 in three pairs out of four) under seven
// multicolor, double-height sprites used again in 36 bands of 42 lines. After
// a stable raster at lines 35 and 36 a cycle-exact kernel runs as one
// straight stretch of 99 line pairs, whose second lines also carry the
// bands' changes (band_schedule.h). There is a kernel for PAL (6569) and one
// for NTSC (6567R8, also run on a Drean); the program finds its chip at
// start and jumps into that kernel every frame.

// The sizes of the mode's C64 data, hires and multicolor.
inline constexpr size_t fli_sprites_hires_bytes = 14342;
inline constexpr size_t fli_sprites_multicolor_bytes = 15343;

// The viewer of a picture's C64 data (the bitmap, four screens, for
// multicolor the colour RAM and the background, $D025, $D026, the 36 band
// colours and their 64-byte blocks), the kind told by its size. Code from
// $080D behind the line 10 SYS 2061, the screens at $4000-$4FFF, the band
// blocks at $5000-$58FF and the bitmap at $6000, with its reserved ranges
// and per-picture text. Fails when no padding keeps the stable raster's loop
// on one page, when a schedule or a line's timing does not fit, when the
// code runs into the screens, or with the assembler's or the linker's own
// error. Data of another size is a fault of the caller and throws
// std::logic_error, and so does a kernel that could only be emitted a cycle
// off (a timing table that leaves a single cycle to burn, or more carry than
// an FLI line can give back). `chips` are the kernels, the chip detection's
// X as their index.
//
// With a tune, the start calls its init before the first frame and each
// frame's code at line 251 its play, before the stable raster's interrupt
// is let in; the code moves to where it clears the tune. Fails too when the
// tune overlaps the screens, the band blocks, the bitmap or the BASIC line,
// leaves the code nowhere to go, or plays at CIA speed.
[[nodiscard]] Result<Program> build_fli_sprites_viewer(std::span<const uint8_t> data,
                                                       std::span<const KernelChip> chips = kernel_chips,
                                                       const ViewerTune* tune = nullptr);

// What the FLI + sprites viewer keeps for its picture whatever the tune:
// the screens, the band blocks and the bitmap.
[[nodiscard]] std::vector<KeptRange> fli_sprites_viewer_kept();

// The viewer's reserved ranges (the sprite pointers of each screen, the
// vectors) and the text of what changes from picture to picture.
void fli_sprites_viewer_notes(Program& program);

// The raster time of the viewer of kind 0 (hires) or 1 (multicolor) as the
// JSON form of its usage, or null where that viewer could not be built:
// measured once a process on a blank picture (the kernels' timing does not
// depend on the picture), both kinds at the first call. A caller that comes
// while the first one measures waits for it.
[[nodiscard]] const nlohmann::json& fli_sprites_kernel_once(uint8_t kind);

// The same figures measured afresh, hires first.
[[nodiscard]] std::array<nlohmann::json, 2> fli_sprites_kernel_figures();

}  // namespace zentaril
