#pragma once
// Where a picture can stand on the C64 screen so that every cell keeps to
// its mode's colour limit.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/detect/index_image.h"

namespace zentaril {

struct CellFit {
    size_t x = 0;  // the picture's offset on the screen, in the mode's pixels
    size_t y = 0;
    uint8_t fill = 0;  // the colour of the screen the picture leaves open
    bool multicolor = false;
    uint8_t background = 0;  // multicolor only
};

// The first placement, nearest the preferred offset (or the centre) with
// cell-aligned ones first, at which every 8 x 8 hires cell holds at most 2
// colours, or every 4 x 8 multicolor cell at most 3 besides a shared
// background; cells the picture leaves open or transparent take a fill
// colour. Fill and background are tried in `order`. None when the picture
// is larger than the screen or no placement fits.
[[nodiscard]] std::optional<CellFit> detect_cells_fit(
    const IndexImage& picture, bool multicolor, const std::array<uint8_t, 16>& order,
    std::optional<std::pair<double, double>> preferred);

}  // namespace zentaril
