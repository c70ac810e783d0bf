#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convert/frame.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/export/meta.h"
#include "core/core_error.h"
#include "core/settings/enums.h"

namespace zentaril {

// Pixels as red, green, blue bytes, row by row: width x height x 3 bytes.
struct RgbPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;
};

// How many screen pixels across and down one picture pixel of the format covers.
[[nodiscard]] std::pair<unsigned, unsigned> pixel_factors(Format format);

// The picture as a screen shows it: each pixel x_factor x y_factor screen
// pixels, times `scale` (0 counts as 1), the width then resampled to the
// aspect; columns that share an output pixel blend by their overlap.
[[nodiscard]] RgbPixels render_png_pixels(const Picture& picture, const PaletteRgb& palette,
                                          unsigned x_factor, unsigned y_factor, unsigned scale,
                                          Aspect aspect);

// An 8-bit RGB PNG of the pixels; with a note, its "tEXt" chunk under the
// keyword "Zentaril" follows the header directly (at byte 33). Fails with a
// picture-codec error holding the encoder's message when the PNG encoder
// refuses (a width or height of 0, for one). The bytes must be
// width x height x 3 (std::logic_error if not).
// With a note, `look` (the whole settings' JSON, when not empty) follows it
// in a text chunk of its own under the keyword "Zentaril-settings", so that
// opening the PNG brings back how it was converted; the note stays as it is.
[[nodiscard]] CoreResult<std::vector<uint8_t>> write_png_with_note(uint32_t width, uint32_t height,
                                                               std::span<const uint8_t> rgb,
                                                               const Meta* note,
                                                               std::string_view look = {});

// The PNG checksum (CRC-32, reflected polynomial 0xEDB88320) of the bytes.
[[nodiscard]] uint32_t png_crc32(std::span<const uint8_t> bytes);

}  // namespace zentaril
