#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "core/settings/json_read.h"

namespace zentaril {

// Parsing JSON into a value tree (nlohmann::json): objects hold each key once
// in ascending byte order (a repeated key keeps its last value), numbers keep
// their class (unsigned, negative integer, float). The same syntax rules,
// messages, positions and nesting budget as every other read apply, so input
// from outside can never nest deep enough to exhaust the stack.

// Reads one value at the reader's position (any kind).
[[nodiscard]] JsonResult<nlohmann::json> json_value_from_stream(JsonStream& reader);

// A whole document: one value and nothing but whitespace after it.
[[nodiscard]] JsonResult<nlohmann::json> parse_json_value(std::string_view text);
[[nodiscard]] JsonResult<nlohmann::json> parse_json_value_bytes(std::span<const uint8_t> bytes);

// An optional JSON value: null gives none (not a null value), anything else
// the value.
[[nodiscard]] JsonResult<std::optional<nlohmann::json>> opt_json_value_from_json(
    JsonTextReader& reader);

}  // namespace zentaril
