#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/convert/image.h"
#include "core/convert/palette.h"

namespace zentaril {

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
