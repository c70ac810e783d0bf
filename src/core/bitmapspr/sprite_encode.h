#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bitmapspr/placed_sprite.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// A bitmap-with-sprites picture as C64 bytes: the bitmap layer in the VIC's
// own layout (1,000 cells of 8 bytes, 40 a row; byte k of cell (c, r), line
// 8r + k of the picture, at 320r + 8c + k), then the sprites' shared
// colours, a 6-byte record a sprite and the 64-byte sprite blocks.

inline constexpr size_t hires_layer_bytes = 9000;
inline constexpr size_t koala_layer_bytes = 10001;
inline constexpr size_t sprite_record_bytes = 6;
inline constexpr size_t sprite_block_bytes = 64;

using SpriteBlock = std::array<uint8_t, sprite_block_bytes>;

// One sprite as the data records it: X + 24 as 16 bits (its high byte is
// the sprite's bit in $D010), Y + 50, its own colour, flags (bit 0
// multicolor, bit 1 behind the bitmap) and the hardware sprite showing it.
struct SpriteRecord {
    uint16_t x = 0;
    uint8_t y = 0;
    uint8_t own = 0;
    uint8_t flags = 0;
    uint8_t hardware = 0;

    [[nodiscard]] std::array<uint8_t, sprite_record_bytes> bytes() const {
        return {uint8_t(x & 0xFF), uint8_t(x >> 8), y, own, flags, hardware};
    }
    friend bool operator==(const SpriteRecord&, const SpriteRecord&) = default;
};

[[nodiscard]] SpriteRecord sprite_record(const PlacedSprite& sprite, uint8_t hardware, bool behind);

// A hires layer as 9,000 bytes: the bitmap (a 1 bit shows the cell's
// foreground, the leftmost pixel in bit 7), then a screen byte a cell,
// foreground in the high nybble. `bits` holds 64,000 pixels row by row,
// `cells` 1,000 [foreground, background] pairs.
[[nodiscard]] std::vector<uint8_t> encode_hires_layer(std::span<const uint8_t> bits,
                                                      std::span<const std::array<uint8_t, 2>> cells);

// A Koala layer of 160 x 200 colours as 10,001 bytes: bitmap, screen,
// colour RAM and the background. Each cell keeps its three most frequent
// colours besides the background (two and the reserve, which then fills
// every colour-RAM byte); a colour the cell can't keep takes the nearest
// kept one in Lab.
[[nodiscard]] std::vector<uint8_t> encode_koala_layer(std::span<const uint8_t> pixels,
                                                      uint8_t background,
                                                      std::optional<uint8_t> reserve,
                                                      const PaletteLab& palette);

// The first min(sprites, codes) sprites' blocks: 21 rows of 3 bytes and a
// 0. A hires sprite packs its 24 x 21 codes 8 a byte, a multicolor one its
// 12 x 21 bit pairs 4 a byte, the leftmost highest.
[[nodiscard]] std::vector<SpriteBlock> encode_sprite_blocks(
    std::span<const PlacedSprite> sprites, std::span<const std::vector<uint8_t>> codes);

// Appends $D025, $D026, the sprite count (its low 8 bits), a record a
// sprite (hardware sprite 0 past the end of `hardware`) and the blocks.
void encode_sprite_data(std::vector<uint8_t>& out, std::span<const PlacedSprite> sprites,
                        std::span<const std::vector<uint8_t>> codes, uint8_t d025, uint8_t d026,
                        std::span<const uint8_t> hardware, bool behind);

}  // namespace zentaril
