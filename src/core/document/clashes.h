#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/format_info.h"
#include "core/convert/colour/image.h"

namespace zentaril {

// The picture with the hand edits over it: where an edit byte is 255 the
// picture's pixel stays, elsewhere the edit's low four bits are the colour.
// Pixels past the end of the shorter of the two are the picture's own.
[[nodiscard]] Picture apply_edits(std::span<const uint8_t> edits, const Picture& picture);

// The whole cells (column, row) that show more colours than the rule lets a
// cell show, top row first and left to right. For a background rule the
// background and the reserve colour (when given) do not count, and a reserve
// colour takes one place of the cell's own. Rules other than free and
// background report nothing; partial cells at the right and bottom edges are
// not looked at.
[[nodiscard]] std::vector<std::pair<uint32_t, uint32_t>> clashing_cells(
    const Picture& picture, const CellRule& rule, std::optional<uint8_t> background,
    std::optional<uint8_t> reserve);

}  // namespace zentaril
