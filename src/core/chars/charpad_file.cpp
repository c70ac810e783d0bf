#include "core/chars/charpad_file.h"

#include <algorithm>

namespace zentaril {

Result<std::vector<uint8_t>> write_charpad_file(uint8_t mode, std::span<const uint8_t> charset,
                                                size_t characters, std::span<const uint8_t> map,
                                                size_t width, std::span<const uint8_t> colors,
                                                const std::array<uint8_t, 4>& shared) {
    const bool fits = characters >= 1 && characters <= 256 && width > 0 &&
                      map.size() % width == 0 && colors.size() >= characters &&
                      std::all_of(map.begin(), map.end(),
                                  [&](uint8_t code) { return code < characters; });
    if (!fits) return std::unexpected("the characters and map don't fit together");
    const size_t n = characters, height = map.size() / width;
    std::vector<uint8_t> out;
    out.reserve(24 + 9 * n + 2 * map.size());
    const auto u16 = [&](size_t v) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8 & 0xFF));
    };
    out.insert(out.end(), {'C', 'T', 'M', 7});
    for (uint8_t c : shared) out.push_back(c & 0x0F);
    // The first character's colour stands for the project's own; the colour
    // method 2 (per character) makes CharPad read the table instead.
    out.insert(out.end(), {uint8_t(colors[0] & 0x0F), 2, mode, 0, 0xDA, 0xB0});
    u16(n - 1);
    for (size_t k = 0; k < n; ++k)
        for (size_t b = 0; b < 8; ++b)
            out.push_back(8 * k + b < charset.size() ? charset[8 * k + b] : 0);
    out.insert(out.end(), {0xDA, 0xB1});
    for (size_t k = 0; k < n; ++k) out.push_back(colors[k] & 0x0F);
    out.insert(out.end(), {0xDA, 0xB2});
    u16(width);
    u16(height);
    for (uint8_t code : map) u16(code);
    return out;
}

}  // namespace zentaril
