#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The VIC-II bitmap layout. Cells are 8 pixel rows of one byte each, 40 cells
// a row, 25 rows: cell r x 40 + c owns bitmap bytes 8n to 8n + 7.
//
// Hires data (9,000 bytes): the bitmap, then a screen byte a cell whose high
// nybble is the colour of a 1 bit and whose low nybble that of a 0 bit.
// Multicolor data (10,001 bytes, a Koala file without its load address): the
// bitmap of bit pairs, the screen (high nybble %01, low nybble %10), colour
// RAM (low nybble %11) and the background (%00) as the last byte.
inline constexpr size_t bitmap_bytes = 8000;
inline constexpr size_t screen_bytes = 1000;
inline constexpr size_t hires_data_bytes = 9000;
inline constexpr size_t multicolor_data_bytes = 10001;

struct HiresEncoding {
    std::vector<uint8_t> data;  // 9,000 bytes
    Picture picture;            // 320 x 200, as the data shows it
};

struct MulticolorEncoding {
    std::vector<uint8_t> data;  // 10,001 bytes
    Picture picture;            // 160 x 200, as the data shows it
    uint8_t background = 0;     // the data's last byte
};

// A 320 x 200 picture from 8,000 bitmap and 1,000 screen bytes (exactly).
[[nodiscard]] Picture hires_decode(std::span<const uint8_t> bitmap, std::span<const uint8_t> screen);

// A 160 x 200 picture; only the low nybbles of the colour RAM bytes and of
// the background are used.
[[nodiscard]] Picture multicolor_decode(std::span<const uint8_t> bitmap,
                                        std::span<const uint8_t> screen,
                                        std::span<const uint8_t> colour_ram, uint8_t background);

// Each 8 x 8 cell keeps its two most frequent colours (ties to the lower
// colour number); other pixels take the nearer of the two in RGB, the 0-bit
// colour on a tie. The picture must be 320 x 200 (std::logic_error if not).
[[nodiscard]] HiresEncoding hires_encode(const Picture& picture, const PaletteRgb& palette);

// Each 4 x 8 cell keeps the background and its three most frequent other
// colours (two and the reserve colour when one is given). Without a given
// background the picture's most frequent colour is the background. The
// picture must be 160 x 200 (std::logic_error if not).
[[nodiscard]] MulticolorEncoding multicolor_encode(const Picture& picture,
                                                   std::optional<uint8_t> background,
                                                   std::optional<uint8_t> reserve,
                                                   const PaletteRgb& palette);

// Wraps 10,001 bytes that are already multicolor data.
[[nodiscard]] MulticolorEncoding multicolor_encoding_from_data(std::vector<uint8_t> data);

}  // namespace zentaril
