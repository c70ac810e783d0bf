#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// What the character viewer shows: the charset (2,048 bytes, or 512 in ECM
// mode), the map (a screen code a cell, row by row), the colour RAM bytes (a
// byte a cell), the map's size in cells, the four shared colours ($D021 to
// $D024, of which the mode uses 1, 3 or 4), the screen code that fills the
// screen around the map and the kind (0 hires, 1 multicolor, 2 ECM).
struct CharsViewerData {
    std::vector<uint8_t> charset;
    std::vector<uint8_t> map;
    std::vector<uint8_t> colors;
    size_t columns = 0;
    size_t rows = 0;
    std::array<uint8_t, 4> shared{};
    uint8_t reserved = 0;
    uint8_t kind = 0;
};

// Where a map of columns x rows cells sits on the 40 x 25 screen: centred,
// rounded towards the top left.
struct MapPlace {
    size_t x0 = 0;
    size_t y0 = 0;
};
[[nodiscard]] MapPlace centred_place(size_t columns, size_t rows);

// The 1,000 bytes of a screen filled with `fill` and the map, `columns` a
// row, laid over it at the centred place.
[[nodiscard]] std::vector<uint8_t> place_on_screen(const std::vector<uint8_t>& map, size_t columns,
                                                   size_t rows, uint8_t fill);

// The labelled rows of a charset block: one of 8 bytes a glyph, "glyph {i}".
[[nodiscard]] std::vector<std::pair<size_t, std::string>> glyph_rows(size_t glyphs);

// What the character and charset logo viewers share: lda #value, sta reg;
// the texts on what they use around their own VIC text; and their first two
// blocks, the BASIC line and the code, which must end before the screen at
// $4000.
void store_immediate(Assembler& a, uint16_t reg, uint8_t value);
[[nodiscard]] std::vector<std::string> element_viewer_uses(std::string vic);
[[nodiscard]] Result<std::vector<Block>> element_viewer_code(Assembler a);

// What the character viewers share after their $D018: $D016 for the kind
// (0 hires, 1 multicolor, 2 ECM), the border and the shared colours the
// kind uses (the border the first of them), then the 1,000 colour RAM bytes
// at `from` copied to $D800, 250 at a time (label "copy").
void chars_colours_and_color_ram(Assembler& a, uint8_t kind, const std::array<uint8_t, 4>& colours,
                                 uint16_t from);

// The C64 program that shows a character picture centred on the screen, on
// any C64, PAL or NTSC: the screen at $4000, the charset at $4800 and the
// colours at $5000 (copied to the colour RAM) in VIC bank 1. Fails when the
// map is not 1-40 x 1-25 cells with a colour a cell, or the charset is not
// the mode's 256 glyphs (64 in ECM mode). With a tune, the viewer plays it
// as the bitmap viewer does, its code placed around the tune; a tune over
// the screen, the charset or the colours is refused.
[[nodiscard]] Result<Program> build_chars_viewer(const CharsViewerData& data,
                                                 const ViewerTune* tune = nullptr);

// What the character viewer of `kind` (0 hires, 1 multicolor, 2 ECM) keeps
// for its picture: the screen, the charset and the colours.
[[nodiscard]] std::vector<KeptRange> chars_viewer_kept(uint8_t kind);

// Sets the character viewer's run-time written ranges and per-picture text.
void chars_viewer_notes(Program& program);

}  // namespace zentaril
