#include "core/convert/colour/hex_color.h"

#include <cstddef>
#include <cstdint>

namespace zentaril {

namespace {

// The length in bytes of the Unicode white-space character that starts at
// `at`, or 0 when none starts there. The set is Unicode's White_Space
// property, as UTF-8.
size_t space_at_start(std::string_view s, size_t at) {
    const auto byte = [&](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
    const uint8_t b0 = byte(at);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
    if (b0 == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && byte(at + 1) == 0x80) {
        const uint8_t b2 = byte(at + 2);
        // U+2000-U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// The same for a character that ends just before `end`.
size_t space_at_end(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at_start(s, end - len) == len) return len;
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Rgb8 parse_hex_color(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end) {
        const size_t n = space_at_start(text, begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const size_t n = space_at_end(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    const std::string_view t = text.substr(begin, end - begin);
    if (t.size() != 7 || t[0] != '#') return Rgb8{0, 0, 0};
    Rgb8 colour{};
    for (size_t i = 0; i < 3; ++i) {
        const int hi = hex_digit(t[1 + 2 * i]);
        const int lo = hex_digit(t[2 + 2 * i]);
        if (hi < 0 || lo < 0) return Rgb8{0, 0, 0};
        colour[i] = uint8_t(hi * 16 + lo);
    }
    return colour;
}

std::string format_hex_color(const Rgb8& colour) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (uint8_t c : colour) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

}  // namespace zentaril
