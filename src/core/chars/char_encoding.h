#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// A character mode as the encoders, the charset fit and the viewers see it.
// `kind` is 0 hires, 1 multicolor, 2 ECM. `shared` holds the colours from
// $D021 on: hires uses [0], multicolor [0] to [2], ECM all four (the
// backgrounds of the screen codes whose top two bits are 0 to 3); the slots a
// kind has no use for hold 0.
struct CharsMode {
    bool per_char = false;
    uint8_t kind = 0;
    std::array<uint8_t, 4> shared{};

    friend bool operator==(const CharsMode&, const CharsMode&) = default;
};

inline constexpr uint8_t chars_hires = 0;
inline constexpr uint8_t chars_multi = 1;
inline constexpr uint8_t chars_ecm = 2;

// The character formats and their kinds, one row each.
struct CharsFormat {
    Format format;
    uint8_t kind;
};
inline constexpr std::array<CharsFormat, 3> chars_formats{{
    {Format::hireschars, chars_hires},
    {Format::mcchars, chars_multi},
    {Format::ecmchars, chars_ecm},
}};

// The kind of a character format; none for every other format.
[[nodiscard]] constexpr std::optional<uint8_t> chars_kind_of(Format format) {
    for (const CharsFormat& row : chars_formats)
        if (row.format == format) return row.kind;
    return std::nullopt;
}

// The character format of a kind (0 to 2).
[[nodiscard]] constexpr Format chars_format_of(uint8_t kind) {
    for (const CharsFormat& row : chars_formats)
        if (row.kind == kind) return row.format;
    return Format::hireschars;
}

// Where a picture's glyphs may go: codes `reserved` to `limit` - 1 of a
// charset of `max` codes. At least one code is always usable.
struct CharsetLimits {
    size_t max = 256;
    size_t reserved = 0;
    size_t limit = 256;

    friend bool operator==(const CharsetLimits&, const CharsetLimits&) = default;
};

// The limits of a kind under the character settings.
[[nodiscard]] CharsetLimits charset_limits(uint8_t kind, const Chars& chars);

// One encoded cell. Byte r of `pattern` is the cell's row r (row 0 in the
// lowest byte), so the pattern stored little-endian is the glyph as a C64
// charset holds it; the leftmost pixel sits in bit 7 of its row byte (hires,
// ECM), or in bits 7-6 as a two-bit code (multicolor: 0 $D021, 1 $D022,
// 2 $D023, 3 the own colour). `background` is the ECM background slot 0-3
// (0 otherwise); `color` is the own colour (the ECM foreground), or none
// when no pixel shows it.
struct CharCell {
    uint64_t pattern = 0;
    uint8_t background = 0;
    std::optional<uint8_t> color;

    friend bool operator==(const CharCell&, const CharCell&) = default;
};

// A picture as cells, row by row; `repaired` flags the cells whose pixels
// broke the mode's rules and were moved to colours the cell can show.
struct CharCells {
    std::vector<CharCell> cells;
    std::vector<bool> repaired;
    size_t columns = 0;
    size_t rows = 0;
};

// 4 for multicolor (wide pixels), 8 for hires and ECM.
[[nodiscard]] constexpr size_t char_cell_width(uint8_t kind) { return kind == chars_multi ? 4 : 8; }
[[nodiscard]] constexpr size_t char_cell_pixels(uint8_t kind) { return char_cell_width(kind) * 8; }

// The cell of the pixels (32 or 64 colour numbers, row by row), or none when
// one cell of the mode can't show them.
[[nodiscard]] std::optional<CharCell> encode_cell(const CharsMode& mode,
                                                  std::span<const uint8_t> pixels);

// The pixels moved to colours one cell of the mode can show, nearest by
// squared RGB distance in the palette.
[[nodiscard]] std::vector<uint8_t> repair_cell(const CharsMode& mode, const PaletteRgb& palette,
                                               std::span<const uint8_t> pixels);

// Every whole cell of the picture, repaired where it has to be; ECM cells
// are then turned inside out where that lets them share glyphs. Never fails;
// the picture must hold width x height pixels.
[[nodiscard]] CharCells encode_char_cells(const CharsMode& mode, const PaletteRgb& palette,
                                          const Picture& picture);

}  // namespace zentaril
