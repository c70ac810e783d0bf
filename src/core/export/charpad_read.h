#pragma once
// Reading CharPad projects (.ctm, versions 5 to 7): as a charset logo when
// their colours are a logo's, else as a character picture of their mode.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/picture/opened_picture.h"
#include "core/result.h"

namespace zentaril {

// What a CharPad file holds, its tiles expanded.
struct CharPadProject {
    std::vector<uint8_t> cell_colors;  // one colour (0-15) a map cell
    std::vector<uint64_t> glyphs;      // the characters, top row in the lowest byte
    std::vector<uint16_t> map;         // one character code a cell, row by row
    size_t map_width = 0;              // in characters
    size_t map_height = 0;
    uint8_t mode = 0;  // 0 hires, 1 multicolor, 2 ECM
    uint8_t version = 0;
    std::array<uint8_t, 5> colors{};  // $D021-$D024 and the character colour, each 0-15
    uint8_t color_method = 0;         // 0 global, 1 per tile, 2 per character
};

// The largest map either opener takes: a screen of characters.
inline constexpr size_t charpad_max_width = 40;
inline constexpr size_t charpad_max_height = 25;

// Parses versions 5 to 7. Every count the file announces is checked
// against the bytes left before anything is read for it; a map larger than
// a screen (after tile expansion) keeps its size but is not built, since no
// opener takes it (`map` and `cell_colors` stay empty).
[[nodiscard]] Result<CharPadProject> parse_charpad_file(std::span<const uint8_t> bytes);

// The project as a character picture of its mode (formats "hireschars",
// "mcchars", "ecmchars") with its character settings and note.
[[nodiscard]] Result<OpenedPicture> charpad_to_picture(const CharPadProject& project);

// Parses and opens a file that begins with "CTM".
[[nodiscard]] Result<OpenedPicture> read_charpad_picture(std::span<const uint8_t> bytes);

}  // namespace zentaril
