#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// What the sprite sheet viewer shows: the sprites' 64-byte blocks (`across`
// x `rows` of them, row by row, each 21 rows of 3 bytes and a zero), the own
// colour of each column's hardware sprite, the grid, the two shared
// multicolor colours ($D025, $D026) and the colour around and behind the
// sprites ($D020, $D021). Only the low four bits of a colour reach the VIC.
struct SheetData {
    std::vector<std::array<uint8_t, 64>> blocks;
    std::vector<uint8_t> owns;
    size_t across = 0;
    size_t rows = 0;
    uint8_t mc1 = 0;
    uint8_t mc2 = 0;
    uint8_t background = 0;
};

// Where the sheet sits on the screen: the raster line each sprite row's Y
// register holds (the row shows on the 21 lines after it), centred on the
// 200 lines of the picture area but never closer than 6 lines to its top;
// and each column's X (a multiple of 4), centred on the 320 pixels.
[[nodiscard]] uint8_t sheet_row_y(size_t rows, size_t row);
[[nodiscard]] uint16_t sheet_column_x(size_t across, size_t column);

// The ready-to-run viewer of a sprite sheet, on any C64, PAL or NTSC: one
// hardware sprite a column, moved down and pointed at the next row's blocks
// between the rows by a raster interrupt at line 40 that polls the beam.
// One 1 KB screen a sprite row from $4000 in VIC bank 1 holds the blocks and
// that row's pointers. Fails when the grid is not 1-8 x 1-9 sprites with a
// block each and an own colour a column.
// With a tune, its init runs before the interrupt starts and its play once
// a frame at the end of the interrupt, after the last row, so it never
// delays a sprite row's writes; a tune over the sprites' screens or the
// idle byte, or one at CIA speed (its timer's interrupt could come while
// the rows are moved), is refused.
[[nodiscard]] Result<Program> build_sheet_viewer(const SheetData& data,
                                                 const ViewerTune* tune = nullptr);

// What the sheet viewer of `rows` sprite rows keeps: a screen a row from
// $4000 and the idle state's byte.
[[nodiscard]] std::vector<KeptRange> sheet_viewer_kept(size_t rows);

// Sets the sheet viewer's run-time written ranges and per-picture text.
void sheet_viewer_notes(Program& program);

}  // namespace zentaril
