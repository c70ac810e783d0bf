#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"
#include "core/fixedset/glyph_set.h"

namespace zentaril {

// One cell of a picture drawn from a fixed set: its screen code (for ECM the
// glyph in bits 0-5 and the background register in bits 6-7) and its own
// colour (the foreground; 0-7 in multicolor, where the colour RAM adds bit 3).
struct FixedCell {
    uint8_t code = 0;
    uint8_t color = 0;
    friend bool operator==(const FixedCell&, const FixedCell&) = default;
};

// A picture drawn from a fixed set: the shared colours from $D021 on (the
// slots the kind has no use for hold 0) and the cells row by row.
struct FixedPicture {
    std::array<uint8_t, 4> shared{};
    std::vector<FixedCell> cells;
    size_t columns = 0;
    size_t rows = 0;
};

// What the search of a fixed-set picture is given beside the pixels: the
// kind (0 hires, 1 multicolor, 2 ECM), the allowed colours, the shared
// colours the user fixed (only the slots the kind uses), and how strongly
// each cell's error is carried on into the cells after it (0: not at all).
struct FixedSearch {
    uint8_t kind = 0;
    uint16_t allowed = 0xFFFF;
    std::array<std::optional<uint8_t>, 4> fixed{};
    float diffusion = 0.0f;
};

// The cell width of a kind in its pixels: 4 wide pixels in multicolor, else 8.
[[nodiscard]] constexpr size_t fixed_cell_width(uint8_t kind) { return kind == 1 ? 4 : 8; }

// The picture of `lab` (width x height, whole cells of the kind) drawn from
// the set's usable glyphs with the least squared Lab error: the shared
// colours are chosen for the whole picture (every set of backgrounds tried
// for hires and ECM; multicolor's three by turns until none improves), then
// every cell takes its best glyph and colours under them. With diffusion
// the cells are drawn in reading order and each carries its pixels' errors
// on to the same pixels of its neighbours' cells (Floyd-Steinberg weights
// between cells). The same pixels give the same picture at any thread count.
[[nodiscard]] FixedPicture solve_fixed_set(const FixedSearch& search, const GlyphSet& set,
                                           std::span<const Lab> lab, size_t width, size_t height,
                                           const PaletteLab& palette);

// The colour numbers of one cell as the C64 shows it (32 or 64, row by row).
[[nodiscard]] std::vector<uint8_t> draw_fixed_cell(uint8_t kind, const GlyphSet& set,
                                                   const std::array<uint8_t, 4>& shared,
                                                   const FixedCell& cell);

// The cell of the set nearest to the pixels under the shared colours: the
// usable glyph and colours that show the most of them as they are, the
// lowest code among equals. A cell the set can show exactly is found again.
[[nodiscard]] FixedCell match_fixed_cell(uint8_t kind, const GlyphSet& set,
                                         const std::array<uint8_t, 4>& shared,
                                         std::span<const uint8_t> pixels);

// `match_fixed_cell` of every cell of a picture of colour numbers.
[[nodiscard]] FixedPicture match_fixed_picture(uint8_t kind, const GlyphSet& set,
                                               const std::array<uint8_t, 4>& shared,
                                               std::span<const uint8_t> pixels, size_t width,
                                               size_t height);

// The colour numbers of a whole fixed-set picture.
[[nodiscard]] std::vector<uint8_t> draw_fixed_picture(uint8_t kind, const GlyphSet& set,
                                                      const FixedPicture& picture);

}  // namespace zentaril
