#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/sprite_encode.h"
#include "core/prg/assembler.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The ready-to-run viewer of a bitmap with multiplexed sprites, on any C64,
// PAL or NTSC, at 1 MHz: a start-up routine, one raster interrupt a handler
// of the plan (each writing its registers and arming the next), an idle
// main loop, and the screen at $4000, the sprite blocks from $4400 (block i
// is pointer 16 + i) and the bitmap at $6000 in VIC bank 1.

// What the viewer shows; it keeps none of it.
struct SpriteViewerInput {
    std::optional<std::span<const uint8_t>> colors;  // colour RAM, 1,000 bytes; multicolor only
    std::span<const uint8_t> bitmap;                 // 8,000 bytes, cell by cell
    std::span<const uint8_t> screen;                 // 1,000 bytes
    std::span<const SpriteBlock> blocks;             // at most 112
    std::span<const RasterHandler> handlers;         // handler 0 is the frame start
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    uint8_t background = 0;   // $D021
    uint8_t border = 0;       // $D020
    uint8_t priority = 0;     // $D01B, written as it is
    bool multicolor = false;  // the bitmap's multicolor mode
    // Sprites the frame start would turn on above the picture's sixth line
    // are left off on PAL and turned on by a wake at line 40.
    bool pal_wake = true;
    // A tune: its init is called at the start, its play at the end of the
    // frame start's interrupt (line 251), which the play must leave before
    // the next interrupt's line; the code moves around it.
    const ViewerTune* tune = nullptr;
};

// What the viewer keeps for its picture whatever the tune: the screen, the
// room of the most sprite blocks and the bitmap.
[[nodiscard]] std::vector<KeptRange> sprite_viewer_kept();

// The CPU cycles a viewer playing a tune leaves its play on each standard:
// from the frame start's `jsr` of the play to the next interrupt's entry,
// less the cycles the VIC takes in between, the fewest over some frames
// of the model. `stub` is the viewer with a tune of the same place whose
// play returns at once, so that the span is the viewer's own. Fails with
// the model's error, or when the run never reaches the call.
struct TuneWindow {
    uint64_t pal = 0;
    uint64_t ntsc = 0;
};
[[nodiscard]] Result<TuneWindow> sprite_viewer_tune_window(const Program& stub);

// The most sprite blocks between $4400 and the bitmap at $6000.
inline constexpr size_t sprite_viewer_blocks_max = 112;

// The line and label a handler arms after itself; without a label it
// leaves the raster line and the vector as they are.
struct NextHandler {
    uint8_t line = 0;
    std::optional<std::string> label;
};

// Emits one handler: saves A, polls its waits, makes its writes (a load
// only where the value changes), acknowledges the interrupt and arms the
// next one.
// With `play` it calls `tune_frame` (emit_tune_frame_routine) after arming
// the next one, X and Y saved around it.
void sprite_viewer_irq_chain(Assembler& a, std::string_view name, std::span<const RasterStep> items,
                             const NextHandler& next, bool play = false);

// The labelled rows of `count` sprite blocks: "sprite block {i}: pointer {16 + i}".
[[nodiscard]] std::vector<std::pair<size_t, std::string>> sprite_block_rows(size_t count);

// Sets the viewer's run-time written ranges and per-picture text.
void sprite_viewer_notes(Program& program);

// The viewer, or why the input can't make one.
[[nodiscard]] Result<Program> build_sprite_viewer(const SpriteViewerInput& input);

}  // namespace zentaril
