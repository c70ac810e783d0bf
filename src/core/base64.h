#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentaril {

// Bytes as base64 text (the standard alphabet with "+" and "/", padded with
// "="), so that binary data can travel inside JSON text.
[[nodiscard]] std::string base64_encode(std::span<const uint8_t> bytes);

// The bytes of base64 text in the form `base64_encode` writes; none for text
// of another length, another character, or padding anywhere but the end.
[[nodiscard]] std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace zentaril
