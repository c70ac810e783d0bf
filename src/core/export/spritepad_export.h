#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace zentaril {

// A SpritePad project of version 1 (SpritePad 2.0's .spd): the header with
// the count and the three shared colours (background, $D025, $D026), each
// sprite's 63 bytes of rows with its colour byte rebuilt as its own colour
// (& 15) | $80 (multicolor), and the four closing bytes 0, 0, 1, 0. One own
// colour a sprite (std::logic_error otherwise). Fails with "a SpritePad file
// holds 1 to 256 sprites, not {}" for any other count.
[[nodiscard]] Result<std::vector<uint8_t>> write_spritepad_file(
    std::span<const std::array<uint8_t, 64>> sprites, std::span<const uint8_t> own_colours,
    uint8_t background, uint8_t d025, uint8_t d026);

}  // namespace zentaril
