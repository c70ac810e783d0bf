#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace zentaril {

// A CharPad project (a CTM version 7 file, CharPad 2.7 and later) of a
// character picture with one colour a character: the mode (0 hires, 1
// multicolor, 2 ECM), the charset (8 bytes a character; characters past its
// end are written empty), the number of characters, the map (a character a
// cell, `width` cells a row), one colour a character and $D021-$D024. Fails
// with "the characters and map don't fit together" when the counts disagree.
[[nodiscard]] Result<std::vector<uint8_t>> write_charpad_file(
    uint8_t mode, std::span<const uint8_t> charset, size_t characters,
    std::span<const uint8_t> map, size_t width, std::span<const uint8_t> colors,
    const std::array<uint8_t, 4>& shared);

// A CharPad project (version 7) of a charset logo: its charset as it comes
// (whole glyphs of 8 bytes), its map (a glyph a cell, `width` cells a row),
// hires character mode for a plain charset and ECM otherwise, every colour
// register 1 and every character colour 0. Fails with "the charset and map
// don't fit together" when the charset has no glyph, the map is no whole
// number of rows or names a glyph the charset lacks.
[[nodiscard]] Result<std::vector<uint8_t>> write_charpad_logo(std::span<const uint8_t> charset,
                                                              std::span<const uint8_t> map,
                                                              size_t width, bool plain_charset);

}  // namespace zentaril
