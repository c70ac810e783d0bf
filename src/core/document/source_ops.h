#pragma once
// The texts shared by the operations that change where a document's picture
// comes from (Document::replace_source, Document::freeze) and by the picture
// opener that reports on them. The operations themselves are members of
// Document, defined in source_ops.cpp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/picture/opened_picture.h"
#include "core/settings/settings.h"

namespace zentaril {

// Added to the answer when a new source of another shape took the place of
// the old one under a free placement.
inline constexpr std::string_view reshaped_source_note =
    "The new source has another shape: its free placement kept its center and height, and "
    "its width follows the new shape.";

// The C64 name of a colour number ("light blue"); the low four bits count.
[[nodiscard]] std::string_view c64_colour_name(uint8_t colour);

// A colour as the notes write it: its number, a space and its name ("6 blue").
[[nodiscard]] std::string colour_with_name(uint8_t colour);

// The settings a document opened from a C64 picture file starts with: the
// defaults, the file's format, size, palette and records over them, then
// normalised. When their size is not the picture's, the file can't be opened
// as it is: the picture would be lost.
[[nodiscard]] Settings c64_picture_settings(const OpenedPicture& opened);

// The items of a note as one phrase: "a", "a and b", "a, b and c"; empty
// for none.
[[nodiscard]] std::string join_note_items(std::span<const std::string> items);

}  // namespace zentaril
