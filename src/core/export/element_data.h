#pragma once
// The raw data of a charset logo, a character picture and a sprite sheet
// read back, the grid coming from the data file's name (NAME.ecm-40x25.bin
// and the like).
#include <cstdint>
#include <span>

#include "core/picture/opened_picture.h"
#include "core/result.h"

namespace zentaril {

// Charset logo data: a charset of 512 (ECM) or 2,048 bytes, then one glyph
// number a cell of the `across` x `rows` map.
[[nodiscard]] Result<OpenedPicture> read_logo_data(std::span<const uint8_t> data, uint64_t across,
                                                   uint64_t rows);

// Character data of a kind (0 hires, 1 multicolor, 2 ECM): the charset
// (2,048 bytes, or 512 for ECM), the map, one colour a cell and the four
// shared colours $D021-$D024.
[[nodiscard]] Result<OpenedPicture> read_chars_data(std::span<const uint8_t> data, uint8_t kind,
                                                    uint64_t across, uint64_t rows);

// Sprite-sheet data: 64 bytes a sprite, row by row, then $D025, $D026 and
// one own colour a column.
[[nodiscard]] Result<OpenedPicture> read_sprites_data(std::span<const uint8_t> data, uint64_t across,
                                                      uint64_t rows);

}  // namespace zentaril
