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

// The scalar value starting at byte `at` of valid UTF-8 text, and the
// number of bytes it takes in `length`.
[[nodiscard]] char32_t utf8_char_at(std::string_view valid, size_t at, size_t& length);

// The scalar values of valid UTF-8 text, in order.
[[nodiscard]] std::u32string collect_chars(std::string_view valid);

}  // namespace zentaril
