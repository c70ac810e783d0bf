#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// What the charset logo viewer shows: the charset (8 bytes a glyph, a byte a
// pixel row, bit 7 leftmost, a 1 bit ink), the map (a glyph number a cell,
// row by row) of `cols` x `rows` cells, the glyph that fills the screen
// around the map, the ink colour (colour RAM: the 1 bits), the letter colour
// ($D021-$D024: the 0 bits), the border colour, and whether the logo is
// shown in extended colour mode rather than plain character mode.
struct LogoCharsetData {
    std::vector<uint8_t> charset;
    std::vector<uint8_t> map;
    size_t cols = 0;
    size_t rows = 0;
    uint8_t fill = 0;
    uint8_t ink = 0;
    uint8_t letter = 1;
    uint8_t border = 0;
    bool ecm_mode = true;
};

// The C64 program that shows a charset logo centred on a screen of the fill
// glyph, on any C64, PAL or NTSC: the screen at $4000 and the charset at
// $4800 in VIC bank 1. Fails when the map is not 1-40 x 1-25 cells, the
// charset is not whole glyphs of at most 256, or, in ECM, a map byte or the
// fill glyph lies past the 64 glyphs ECM can show. With a tune, the viewer
// plays it as the character viewer does, its code placed around the tune; a
// tune over the screen or the charset is refused.
[[nodiscard]] Result<Program> build_logo_viewer(const LogoCharsetData& data,
                                                const ViewerTune* tune = nullptr);

// What the logo viewer keeps for its picture: the screen and a charset of
// `glyphs` glyphs.
[[nodiscard]] std::vector<KeptRange> logo_viewer_kept(size_t glyphs);

// Sets the logo viewer's run-time written ranges and per-picture text.
void logo_viewer_notes(Program& program);

}  // namespace zentaril
