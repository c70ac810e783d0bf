#pragma once
// An image reduced to one byte a pixel: a colour number, or 16 for a
// transparent pixel. Recognising a C64 picture works on this form.
#include <cstddef>
#include <cstdint>

#include "core/convert/colour/image.h"

namespace zentaril {

using IndexImage = Picture;

inline constexpr uint8_t transparent_index = 16;

// Whether the width and height are multiples of bw and bh, every row is runs
// of bw equal pixels from x = 0, and every row equals the first row of its
// group of bh rows.
[[nodiscard]] bool is_made_of_blocks(const IndexImage& image, size_t bw, size_t bh);

}  // namespace zentaril
