#pragma once
#include <array>
#include <cstdint>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// What the page and the CRT preview need to show an interlace picture as
// the eye sees it, from the picture the document edits (column 2i frame 0's
// wide pixel i, column 2i + 1 frame 1's).

// The mixed colour of every ordered pair, index a * 16 + b: the Lab mean of
// frame 0's colour a and frame 1's colour b, in sRGB 0-255.
[[nodiscard]] std::array<Rgb, 256> interlace_mix_table(const PaletteRgb& palette);

// For every ordered pair (a * 16 + b), the pair to paint for it: itself when
// both colours are allowed and within the flicker limit, else the allowed
// pair whose mix is nearest its mix (ties to the lower index). A painted
// colour is thus always a pair the conversion could have chosen.
[[nodiscard]] std::array<uint8_t, 256> interlace_paint_pairs(const PaletteLab& lab, uint16_t allowed,
                                                             float flicker_limit);

// The allowed pair whose mix is nearest `target`, as a * 16 + b with a <= b.
[[nodiscard]] uint8_t nearest_interlace_pair(const Lab& target, const PaletteLab& lab, uint16_t allowed,
                                             float flicker_limit);

// The two frames of an edited interlace picture as the screen shows each,
// 320 x 200 hires pixels: frame 0's wide pixels doubled, frame 1's one pixel
// right with the background in its first column.
[[nodiscard]] std::array<Picture, 2> interlace_screens(const Picture& edited, uint8_t background);

}  // namespace zentaril
