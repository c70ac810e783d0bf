#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zentaril {

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, uint32_t code);

// The bytes as valid UTF-8: every broken or overlong sequence, surrogate and
// value above U+10FFFF becomes U+FFFD, and the byte that broke a sequence is
// read again as the start of the next one. Valid text comes back unchanged.
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

}  // namespace zentaril
