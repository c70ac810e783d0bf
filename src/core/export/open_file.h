#pragma once
// Opening a file the user hands to the program as a C64 picture: the
// program's own PNGs and data, the paint programs' files, and the plain
// refusals of what is no picture.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/core_error.h"
#include "core/picture/opened_picture.h"

namespace zentaril {

// Tries the readers in a fixed order, by content first and by name after:
// PNG, CharPad and SpritePad projects, PETSCII editor files, sprite and charset files, viewer and
// data sources, the charset's side files, FLI files, C64 programs, the
// program's own .bin data and the paint programs' files. A reader's failure
// is the answer; a file no reader takes gets the list of what opens.
// `glyphs` is the character set the user gave (base64, as the settings keep
// it), which draws a PETSCII editor's file; such a file without a character
// ROM is refused.
[[nodiscard]] CoreResult<OpenedPicture> open_picture_file(std::span<const uint8_t> bytes,
                                                          std::string_view file_name,
                                                          std::string_view glyphs = {});

// A file of one of the seven paint-program formats, by its size, load
// address and extension (lower case); none when no format takes it.
[[nodiscard]] std::optional<OpenedPicture> open_known_format(std::string_view ext,
                                                             std::span<const uint8_t> bytes);

}  // namespace zentaril
