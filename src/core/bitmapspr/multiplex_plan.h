#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bitmapspr/placed_sprite.h"

namespace zentaril {

// How a list of placed sprites is shown with the eight hardware sprites: a
// ring of raster interrupts, the frame start at raster line 251 first, each
// moving hardware sprites on to their next sprites before those start.

// One step of a raster handler: `store` writes the value into the address;
// `wait` holds the handler until the raster reaches line `value` (its
// address is 0).
struct RasterStep {
    enum Kind : uint8_t { store = 0, wait = 1 };
    uint8_t kind = store;
    uint8_t value = 0;
    uint16_t address = 0;

    friend bool operator==(const RasterStep&, const RasterStep&) = default;
};

// One raster interrupt: its steps, the handler after it (the last one's is
// 0, the frame start) and the raster line its interrupt is set for.
struct RasterHandler {
    std::vector<RasterStep> steps;
    size_t next = 0;
    uint8_t line = 0;

    friend bool operator==(const RasterHandler&, const RasterHandler&) = default;
};

// The plan of a sprite list. A failed plan has no handlers and cycles 0;
// it keeps the hardware sprites and `most` unless the sprites could not be
// given hardware sprites at all.
struct MultiplexPlan {
    std::optional<size_t> blame;    // the sprite whose raster code can't be done in time
    std::string message;            // empty when the plan works
    std::vector<uint8_t> hardware;  // the hardware sprite of each sprite, in list order
    std::vector<RasterHandler> handlers;
    uint32_t most = 0;              // the most sprites on one of the picture's lines
    int32_t cycles = 0;             // the raster code's CPU cycles a frame
    bool ok = false;

    friend bool operator==(const MultiplexPlan&, const MultiplexPlan&) = default;
};

// The raster line of the frame start, the first line below the picture's
// last sprite line.
inline constexpr uint8_t frame_start_line = 251;

// A PAL frame's raster lines.
inline constexpr size_t pal_raster_lines = 312;

// The hardware sprite of each sprite, taking them by (y, x): a hardware
// sprite is free for a sprite when its last sprite is 23 lines or more
// above (21 lines of sprite and 2 lines to move it). An unused one is taken
// first, else the one whose last sprite is highest. Nothing when some
// sprite finds none free.
[[nodiscard]] std::optional<std::vector<uint8_t>> assign_hardware_sprites(
    std::span<const PlacedSprite> sprites);

// The cycles the raster code may use on each raster line of a PAL frame,
// after the VIC's badline and sprite fetches.
[[nodiscard]] std::array<int32_t, pal_raster_lines> line_free_cycles(
    std::span<const PlacedSprite> sprites, std::span<const uint8_t> hardware);

// The plan of the sprites; every outcome is a plan, a failure tells itself
// by ok false and its message. Positions are brought onto the sprites' room
// first.
[[nodiscard]] MultiplexPlan plan_multiplex(std::span<const PlacedSprite> sprites);

// Whether a sprite may stand at (x, y) among the others: nothing when it
// may, else why not. With `moving`, the sprite at `index` moves there (and
// keeps its kind and colour); without, a new multicolor sprite of colour 0
// joins. The position is brought onto the sprites' room first. A moving
// index past the list is a caller's fault (std::out_of_range).
[[nodiscard]] std::optional<std::string> check_sprite_position(
    std::span<const PlacedSprite> sprites, bool moving, size_t index, int32_t x, int32_t y);

// The sprites the frame start turns on with a Y register below 56 (a
// picture line below 6): on PAL such a sprite would be fetched again in the
// frame's last lines, so the viewer turns it on later. `mask` has bit n for
// hardware sprite n, `d015` is the frame start's last $D015 value; both
// mean nothing when `any` is false.
struct EarlySprites {
    bool any = false;
    uint8_t mask = 0;
    uint8_t d015 = 0;

    friend bool operator==(const EarlySprites&, const EarlySprites&) = default;
};

[[nodiscard]] EarlySprites early_sprites(std::span<const RasterHandler> handlers);

// The counting note of a working plan's raster code for the usage report.
[[nodiscard]] std::string raster_note(size_t handlers, bool early);

}  // namespace zentaril
