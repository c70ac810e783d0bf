#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/chars/char_encoding.h"
#include "core/result.h"

namespace zentaril {

// A glyph of a picture's charset: its pattern and, where cells of one
// pattern need told apart (per-character colours), a colour part.
struct GlyphKey {
    uint64_t pattern = 0;
    std::optional<uint8_t> part;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

// The charset of a picture: the distinct glyphs in order of first use (glyph
// 0 is always the empty glyph, used or not), how many cells use each, and
// each cell's glyph index.
struct CharsetMap {
    std::vector<GlyphKey> glyphs;
    std::vector<size_t> counts;
    std::vector<size_t> map;
};

using CellPlace = std::pair<size_t, size_t>;  // (column, row)

[[nodiscard]] CharsetMap build_charset_map(const CharsMode& mode, std::span<const CharCell> cells);

// The glyphs a charset needs for the cells: `reserved` plus the map's glyphs.
[[nodiscard]] size_t charset_total(const CharsetLimits& limits, const CharsetMap& map);

// The C64 data: the charset (`max` x 8 bytes, glyph j at code `reserved` + j),
// the screen (one code a cell; ECM adds the background slot in bits 6-7),
// the colour RAM (one byte a cell; multicolor with bit 3 set) and the four
// shared colours. `fallback` is `default_cell_color` of the cells. Fails when
// the charset needs more codes than it holds.
[[nodiscard]] Result<std::vector<uint8_t>> encode_chars_data(const CharsMode& mode,
                                                             const CharsetLimits& limits,
                                                             std::span<const CharCell> cells,
                                                             uint8_t fallback);

// One colour a character code (256 codes for ECM, else one past the highest
// screen byte), or none when some character would need two colours.
[[nodiscard]] std::optional<std::vector<uint8_t>> per_char_colors(uint8_t kind,
                                                                  std::span<const CharCell> cells,
                                                                  std::span<const uint8_t> screen,
                                                                  uint8_t fallback);

// The cells, in cell order, whose non-empty glyph no other cell uses.
[[nodiscard]] std::vector<CellPlace> lone_char_cells(const CharsetMap& map, size_t columns);

// The cells of the glyphs that don't fit the charset: the rarest glyphs,
// among equals those of changed cells, then the later ones.
[[nodiscard]] std::vector<CellPlace> over_limit_cells(const CharsetMap& map,
                                                      const CharsetLimits& limits, size_t columns,
                                                      const std::vector<bool>& changed);

}  // namespace zentaril
