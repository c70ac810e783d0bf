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
// or foreign note leaves the PNG an ordinary picture.
[[nodiscard]] std::optional<Meta> meta_from_json(std::span<const uint8_t> png);

}  // namespace zentaril
