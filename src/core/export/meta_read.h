#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/export/meta.h"

namespace zentaril {

// The note of a PNG the program exported: the first "tEXt" chunk before IEND
// under the keyword "Zentaril", its JSON read as a Meta (an object, or an
// array of the values in key order). None when there is no such chunk, the
// chunks run past the file's end, or the JSON is no valid Meta: a damaged
// or foreign note leaves the PNG an ordinary picture, and so does a note
// longer than `png_note_limit`, which is not parsed.
inline constexpr uint64_t png_note_limit = 1u << 20;
[[nodiscard]] std::optional<Meta> meta_from_json(std::span<const uint8_t> png);

// The whole settings an exported PNG carries beside its note (the first
// "tEXt" chunk under png_look_keyword), read as every settings record is,
// within the JSON nesting budget and `png_note_limit`; none when there is no
// such chunk or it doesn't read.
[[nodiscard]] std::optional<Settings> look_from_png(std::span<const uint8_t> png);

}  // namespace zentaril
