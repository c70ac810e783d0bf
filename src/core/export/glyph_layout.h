#pragma once
// Character cells laid out as a picture, and the rules the character
// readers (CharPad projects and the program's character data) share for
// turning a charset, a map and colours into cells and settings.
#include <cstdint>
#include <span>
#include <vector>

#include "core/chars/char_encoding.h"
#include "core/convert/colour/image.h"

namespace zentaril {

// Glyph k of a charset (8 bytes a glyph) as a cell pattern: the top row in
// the lowest byte.
[[nodiscard]] uint64_t glyph_pattern(std::span<const uint8_t> charset, size_t k);

// The cells laid out `across` a row, `rows` rows, each as `cell_pixels`
// shows it (colour 1 where a cell without its own colour shows it). The
// picture is colour 0 where no cell stands.
[[nodiscard]] Picture lay_out_glyphs(const CharsMode& mode, std::span<const CharCell> cells,
                                     size_t across, size_t rows);

// A charset logo's picture: one pattern a cell, its set bits the ink
// (colour 0) and its clear bits the letters (colour 1).
[[nodiscard]] Picture lay_out_logo(std::span<const uint64_t> cells, size_t across, size_t rows);

// Cells made from a charset's glyphs, a map of codes and a colour (0-15) a
// cell, for the kind: ECM cells take the code's low 6 bits as the glyph and
// bits 6-7 as the background; multicolor cells show their colour's low
// three bits, and a cell whose colour has bit 3 clear (a hires cell) gets
// its pattern made multicolor pair by pair. A code with no glyph is a blank
// cell. Both counts go to the caller's note.
struct ReadCells {
    std::vector<CharCell> cells;
    size_t missing = 0;  // cells whose code names no glyph
    size_t hires = 0;    // multicolor cells read from hires ones
};
[[nodiscard]] ReadCells read_char_cells(uint8_t kind, std::span<const uint64_t> glyphs,
                                        std::span<const uint16_t> codes,
                                        std::span<const uint8_t> colors);

// The glyphs kept free at the charset's start: the first non-blank glyph's
// index less one (0 for glyph 0); when all are blank, the smallest code of
// the map (its low 6 bits for ECM, its low byte otherwise), 0 for none.
[[nodiscard]] uint64_t reserved_glyphs(std::span<const uint64_t> glyphs, std::span<const uint16_t> codes,
                                       bool ecm);

// Whether two non-blank glyphs have the same pattern.
[[nodiscard]] bool repeats_a_glyph(std::span<const uint64_t> glyphs);

}  // namespace zentaril
