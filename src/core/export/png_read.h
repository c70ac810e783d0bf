#pragma once
// Opening a PNG as a C64 picture: the program's own PNGs by their note,
// other PNGs of C64 pictures by their colours, size and cells.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/convert/colour/image.h"
#include "core/core_error.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

struct PngPicture {
    Picture picture;
    PaletteRgb palette{};
    Format format = Format::hires16;
    std::optional<uint8_t> bg;
    std::optional<uint8_t> reserve;
    std::optional<Clock> clock;
    std::optional<Mixed> mixed;
    std::optional<KoalaSprites> ks;
    std::optional<SpriteSheet> sheet;
    std::optional<Chars> chars;
    std::optional<std::string> note;
    // The whole settings the PNG was exported with, which it carries beside
    // its note.
    std::optional<Settings> look;
};

// With the note, the picture is rebuilt at the note's size from the PNG's
// pixels, whatever scale and aspect it was exported at, each pixel matched
// to the note's palette; without one, the pixels are matched to the nearer
// built-in palette and `find_pixel_scale` guesses the format. Fails with the
// decoder's error, "The PNG's Zentaril note doesn't match its size." (also
// for a note of a size its format can't have), or the size text of
// `find_pixel_scale`.
[[nodiscard]] CoreResult<PngPicture> read_png_picture(std::span<const uint8_t> bytes);

}  // namespace zentaril
