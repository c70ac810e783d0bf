#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// What the dither tool knows of the piece it dithers: the piece itself (sRGB
// 0-255 floats), which of its pixels belong to the region (mask byte 1), the
// palette, the allowed colours (never 0 here) and the mixing weight, and the
// cell rule when it applies to this piece (both sides non-zero and dividing
// the piece exactly).
struct DitherPiece {
    std::optional<DitherCells> cells;
    const RgbImage* image = nullptr;
    std::span<const uint8_t> mask;
    PaletteLab palette{};
    uint16_t allowed = 0xFFFF;
    float spread = 0.15f;
};

// The colours each pixel may take: without a cell rule the allowed colours
// everywhere. With one, every cell takes the colours of `free` plus the `n`
// allowed colours (at most as many as there are) that show its region's
// pixels at the lowest summed pair cost under `context` (an edges context
// turns to none in a busy neighbourhood); pixels outside the region weigh
// nothing in their cell's choice.
[[nodiscard]] std::vector<uint16_t> dither_cells(const DitherPiece& piece,
                                                 const DitherContext& context);

}  // namespace zentaril
