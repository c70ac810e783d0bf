#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/picture/layers.h"
#include "core/settings/settings.h"

namespace zentaril {

// One horizontal part of a "Hires band + chunky" picture: a run of lines
// drawn in blocks of block_w x block_h (the band has blocks of 1 x 1).
struct MixedPart {
    size_t start = 0;  // first picture line
    size_t count = 0;  // number of lines
    size_t block_w = 1;
    size_t block_h = 1;
    bool chunky = false;
    friend bool operator==(const MixedPart&, const MixedPart&) = default;
};

// A chunky block's width and height in hires pixels: 2 x 1, 2 x 2 or 4 x 4.
[[nodiscard]] std::pair<size_t, size_t> chunky_block_size(ChunkySize size);

// The parts of a picture of this height, top to bottom: chunky blocks above
// the band (when y0 > 0), the band (when y1 > y0), chunky blocks below (when
// the picture is taller than y1).
[[nodiscard]] std::vector<MixedPart> mixed_parts(size_t height, const Mixed& mixed);

// Makes every chunky block one colour, its top-left pixel's; the band stays.
void snap_picture_to_blocks(Picture& picture, const Mixed& mixed);

// Gives every chunky block of the hand-edit layer one value: the first edit
// met reading its lines top to bottom and left to right, or no edit when it
// has none. The band stays.
void spread_edits_over_blocks(EditLayer& edits, const Mixed& mixed);

}  // namespace zentaril
