#include "core/chars/charpad_file.h"

#include <algorithm>

namespace zentaril {
namespace {

// The fields of a version 7 project's header that differ between what the
// character pictures and the charset logos write.
struct CharpadHeader {
    std::array<uint8_t, 4> shared;  // $D021-$D024
    uint8_t character_colour;
    uint8_t colour_method;  // 0 global, 2 per character
    uint8_t mode;           // 0 hires, 1 multicolor, 2 ECM
};

// A version 7 project without tiles: the header, the n characters (those
// past the charset's end empty), one colour a character (none given: 0) and
// the map as 16-bit codes, each block after its marker.
std::vector<uint8_t> charpad_v7(const CharpadHeader& header, std::span<const uint8_t> charset,
                                size_t n, std::span<const uint8_t> colors,
                                std::span<const uint8_t> map, size_t width) {
    const size_t height = map.size() / width;
    std::vector<uint8_t> out;
    out.reserve(24 + 9 * n + 2 * map.size());
    const auto u16 = [&](size_t v) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8 & 0xFF));
    };
    out.insert(out.end(), {'C', 'T', 'M', 7});
    for (uint8_t c : header.shared) out.push_back(c & 0x0F);
    out.insert(out.end(), {uint8_t(header.character_colour & 0x0F), header.colour_method,
                           header.mode, 0, 0xDA, 0xB0});
    u16(n - 1);
    for (size_t k = 0; k < n; ++k)
        for (size_t b = 0; b < 8; ++b)
            out.push_back(8 * k + b < charset.size() ? charset[8 * k + b] : 0);
    out.insert(out.end(), {0xDA, 0xB1});
    for (size_t k = 0; k < n; ++k) out.push_back(k < colors.size() ? colors[k] & 0x0F : 0);
    out.insert(out.end(), {0xDA, 0xB2});
    u16(width);
    u16(height);
    for (uint8_t code : map) u16(code);
    return out;
}

bool map_fits(std::span<const uint8_t> map, size_t width, size_t characters) {
    return width > 0 && map.size() % width == 0 &&
           std::all_of(map.begin(), map.end(), [&](uint8_t code) { return code < characters; });
}

}  // namespace

Result<std::vector<uint8_t>> write_charpad_file(uint8_t mode, std::span<const uint8_t> charset,
                                                size_t characters, std::span<const uint8_t> map,
                                                size_t width, std::span<const uint8_t> colors,
                                                const std::array<uint8_t, 4>& shared) {
    const bool fits = characters >= 1 && characters <= 256 && colors.size() >= characters &&
                      map_fits(map, width, characters);
    if (!fits) return std::unexpected("the characters and map don't fit together");
    // The first character's colour stands for the project's own; the colour
    // method 2 (per character) makes CharPad read the table instead.
    return charpad_v7(CharpadHeader{shared, colors[0], 2, mode}, charset, characters, colors, map,
                      width);
}

Result<std::vector<uint8_t>> write_charpad_logo(std::span<const uint8_t> charset,
                                                std::span<const uint8_t> map, size_t width,
                                                bool plain_charset) {
    const size_t glyphs = charset.size() / 8;
    if (glyphs < 1 || !map_fits(map, width, glyphs))
        return std::unexpected("the charset and map don't fit together");
    // One global colour layout: every register 1 (the letters white) and the
    // characters 0 (the ink black), which is also how the opener tells a
    // logo's project from a character picture's.
    return charpad_v7(CharpadHeader{{1, 1, 1, 1}, 0, 0, uint8_t(plain_charset ? 0 : 2)}, charset,
                      glyphs, {}, map, width);
}

}  // namespace zentaril
