#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/image.h"

namespace zentaril {

// The cell patterns of a two-colour picture in 8 x 8 cells (one byte a
// pixel: 1 letter, 0 ink; only whole cells count). Byte r of a pattern is
// pixel row r (row 0 lowest), bit 7 the leftmost pixel, a bit 1 where the
// pixel is ink: stored least significant byte first, it is the cell's glyph.
// One 64-bit value a cell makes equality one comparison and the distance of
// two patterns one population count.

// The distinct patterns of a picture's cells other than the blank and full
// ones (ascending), each cell's index into them (-1 blank, -2 full) and how
// many cells use each.
struct LogoGlyphTable {
    std::vector<uint64_t> patterns;
    std::vector<int32_t> cells;
    std::vector<uint64_t> counts;
    size_t cols = 0;
    size_t rows = 0;
};

// One cell snapped to the most similar pattern of the other cells: its new
// pixels (1 letter, 0 ink, row by row), its place, the pixels that change
// and how many other cells use the new pattern.
struct CellSnap {
    std::vector<uint8_t> px;
    size_t cx = 0;
    size_t cy = 0;
    size_t changed = 0;
    size_t like = 0;
};

// One pixel to set: its index y x w + x and its new value (0 or 1).
using PixelEdit = std::pair<size_t, uint8_t>;

// The pattern of cell (cx, cy) of a 0/1 picture; a cell reaching past the
// pixels is a programming error.
[[nodiscard]] uint64_t cell_pattern(const Picture& picture, size_t cx, size_t cy);

// Writes `pattern` into cell (cx, cy): a pixel becomes 1 (letter) where its
// bit is 0. A cell reaching past the pixels is a programming error.
void set_cell_pattern(Picture& picture, size_t cx, size_t cy, uint64_t pattern);

// The 0/1 copy of an edited picture: every colour but 0 counts as letter.
[[nodiscard]] Picture letter_and_ink(std::span<const uint8_t> pixels, size_t width, size_t height);

// The patterns of all whole cells, row by row.
[[nodiscard]] std::vector<uint64_t> cell_patterns(const Picture& picture);

[[nodiscard]] LogoGlyphTable logo_glyph_table(const Picture& picture);

// The cells, in cell order, whose pattern no other cell uses.
[[nodiscard]] std::vector<std::pair<size_t, size_t>> lone_glyph_cells(const LogoGlyphTable& table);

// The pixel edits that turn every cell of a `from` pattern into its `into`
// pattern (the first pair of a `from` counts), sorted by pixel index.
[[nodiscard]] std::vector<PixelEdit> replace_cell_patterns(
    const Picture& picture, std::span<const std::pair<uint64_t, uint64_t>> pairs);

// The cell holding pixel (x, y) snapped to the nearest pattern of the other
// cells (or blank, or full); none when the pixel is outside the whole cells.
[[nodiscard]] std::optional<CellSnap> snap_cell_glyph(const Picture& picture, size_t x, size_t y);

}  // namespace zentaril
