#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitmapspr/placed_sprite.h"
#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/convert/placed_sprites.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The format's raw C64 data: the bitmap layouts for "hires" and "koala",
// the raced formats' pixel layouts, and the mode's own data for the others.
// Fails with "this picture has no data of its own to export" when a format
// that needs its mode's solution has none, or with the mode's own error.
[[nodiscard]] Result<std::vector<uint8_t>> picture_data(const Conversion& conversion,
                                                        const Picture& picture);

// The picture as the C64 shows it: the bitmaps reduced to what their cells
// can hold; every other format as it is.
[[nodiscard]] Picture as_shown(const Conversion& conversion, const Picture& picture);

// What a PNG note and the document keep so that a picture reopens exactly:
// the placed sprites as pins (a solution that is a PlacedSpriteLayer), or a
// sprite sheet's colour roles.
struct ReopenSettings {
    std::optional<KoalaSprites> ks;
    std::optional<SpriteSheet> sheet;
};

[[nodiscard]] ReopenSettings exact_reopen_settings(const Conversion& conversion);

// The settings' sprite record with the placed sprites as its pins (each
// keeping the id of the first unmatched settings pin at its place), nothing
// left to place automatically or to avoid, and the shared colours fixed.
[[nodiscard]] KoalaSprites reopen_koala_sprites(const KoalaSprites& settings,
                                                std::span<const PlacedSprite> placed,
                                                uint8_t d025, uint8_t d026);

// The bitmap layer of a "hiresspr" or "koalaspr" picture without placed
// sprites (9,000 or 10,001 bytes); none for any other picture.
[[nodiscard]] std::optional<std::vector<uint8_t>> bitmap_layer_data(const Conversion& conversion,
                                                                    const Picture& picture);

// Sprite blocks in SpritePad's form: each block's 63 bytes of rows, then its
// colour byte (own colour & 15) | $80. Blocks and colours are paired in
// order, up to the shorter of the two.
[[nodiscard]] std::vector<uint8_t> sprite_blocks_bytes(
    std::span<const std::array<uint8_t, 64>> blocks, std::span<const uint8_t> own_colours);

// Three bytes a pixel, row by row: the palette colour of each pixel & 15.
[[nodiscard]] std::vector<uint8_t> picture_to_rgb(const Picture& picture,
                                                  const PaletteRgb& palette);

// The picture whose pixel (x, y) is byte x * height + y & 15; the bytes must
// be width * height (std::logic_error if fewer).
[[nodiscard]] Picture picture_from_columns(std::span<const uint8_t> bytes, size_t width,
                                           size_t height);

// n with a comma between groups of three digits: "0", "1,000", "10,001".
[[nodiscard]] std::string format_byte_count(uint64_t n);

// n with thousands commas, a blank and the noun, with an "s" unless n is 1:
// "1 sprite", "12 multicolor sprites".
[[nodiscard]] std::string count_phrase(uint64_t n, std::string_view noun);

// The little-endian number in the first two bytes of each `step`-byte piece.
// A last piece shorter than two bytes gives no number.
[[nodiscard]] std::vector<uint16_t> read_u16_values(std::span<const uint8_t> bytes, size_t step);

// 0, 1, ..., n - 1: a map in which cell i shows character i.
[[nodiscard]] std::vector<uint16_t> identity_cells(size_t n);

// One colour a cell for cells start to end - 1, by CharPad's colour method:
// 2 the colour of the cell's character, 1 that of its tile, any other the
// file's character colour. A number outside its colour table, or a cell
// without a number, takes the file's character colour; every colour is
// masked to four bits.
[[nodiscard]] std::vector<uint8_t> cell_colors_by_method(
    uint8_t method, size_t start, size_t end, std::span<const uint16_t> chars,
    std::span<const uint16_t> tiles, std::span<const uint8_t> char_colours,
    std::span<const uint8_t> tile_colours, uint8_t file_colour);

}  // namespace zentaril
