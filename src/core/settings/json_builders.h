#pragma once
#include <cstdint>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "core/settings/enums.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// Small builders of JSON values from plain data, shared by the settings
// writers and by command replies. Each returns a new value and cannot fail.

// The method's id as a JSON string ("none", "bayer2", ... "sierra2").
[[nodiscard]] nlohmann::json dither_method_name(DitherMethod method);

// The 16 colours as an array of 16 arrays [r, g, b] of integers, colour 0 first.
[[nodiscard]] nlohmann::json json_palette(const PaletteRgb& rgb);

// The bytes as an array of integers 0 to 255, in order; no bytes give [].
[[nodiscard]] nlohmann::json json_bytes(std::span<const uint8_t> bytes);

}  // namespace zentaril
