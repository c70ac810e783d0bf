#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/chars/char_encoding.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The cells of a picture fitted into a charset budget, and which cells the
// fit redrew.
struct FittedCells {
    std::vector<CharCell> cells;
    std::vector<bool> changed;
};

// What one glyph of the charset map stands for in the merge: its own colour
// in each background slot (per-character mode only), its pattern, the summed
// colour distances between its roles over all its cells (row-major, four a
// row) and its cells by slot.
struct GlyphStats {
    std::array<std::optional<uint8_t>, 4> colors{};
    uint64_t pattern = 0;
    std::array<float, 16> roles{};
    std::array<float, 4> slots{};
};

// The 16 x 16 Euclidean distances between the palette's Lab colours.
using LabDistances = std::array<std::array<float, 16>, 16>;

// The fixed inputs of the merge pricing.
struct MergeContext {
    CharsMode mode;
    LabDistances dist{};
    uint8_t fallback = 1;
};

// Reduces the cells to at most `budget` non-blank glyphs: merges glyphs
// greedily, cheapest colour error first, then redraws every cell of a merged
// glyph with the cheapest surviving glyph that encodes back to itself (the
// blank glyph at worst). Cells that fit already come back unchanged.
[[nodiscard]] FittedCells fit_chars_to_charset(const CharsMode& mode, const PaletteLab& palette,
                                               std::span<const CharCell> cells, size_t budget);

}  // namespace zentaril
