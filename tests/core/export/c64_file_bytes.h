#pragma once
// Builders of C64 files from their byte tables, for the readers' tests and
// for the round trips with the writers: each takes the fields a table
// names and returns the file's bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace zentaril::testing {

inline void put_word(std::vector<uint8_t>& out, size_t n) {
    out.push_back(uint8_t(n & 0xFF));
    out.push_back(uint8_t(n >> 8 & 0xFF));
}

inline std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A CharPad version 7 file without tiles: "CTM", 7, $D021-$D024, the
// character colour, the colour method, the display mode, flags 0, then the
// characters, their colours and the map, each block after its marker.
struct CharPadV7 {
    uint8_t mode = 0;
    std::vector<uint8_t> colors{0, 0, 0, 0};
    uint8_t char_color = 0;
    uint8_t method = 2;
    std::vector<uint8_t> charset;  // 8 bytes a character
    std::vector<uint8_t> attributes;
    size_t width = 1;
    size_t height = 1;
    std::vector<uint16_t> map;

    [[nodiscard]] std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> f = text_bytes("CTM");
        f.push_back(7);
        f.insert(f.end(), colors.begin(), colors.end());
        f.insert(f.end(), {char_color, method, mode, 0, 0xDA, 0xB0});
        put_word(f, charset.size() / 8 - 1);
        f.insert(f.end(), charset.begin(), charset.end());
        f.insert(f.end(), {0xDA, 0xB1});
        f.insert(f.end(), attributes.begin(), attributes.end());
        f.insert(f.end(), {0xDA, 0xB2});
        put_word(f, width);
        put_word(f, height);
        for (const uint16_t code : map) put_word(f, code);
        return f;
    }
};

// A SpritePad version 1 file: "SPD", 1, sprites - 1, 0, the three colours,
// the 64-byte sprites and the closing 0, 0, 1, 0.
inline std::vector<uint8_t> spritepad_v1(const std::vector<std::vector<uint8_t>>& sprites, uint8_t background,
                                         uint8_t d025, uint8_t d026) {
    std::vector<uint8_t> f = text_bytes("SPD");
    f.insert(f.end(), {1, uint8_t(sprites.size() - 1), 0, background, d025, d026});
    for (const auto& s : sprites) f.insert(f.end(), s.begin(), s.end());
    f.insert(f.end(), {0, 0, 1, 0});
    return f;
}

// A 64-byte sprite: 63 bytes of pixels from the seed, then its colour byte.
inline std::vector<uint8_t> sprite_block(uint8_t seed, uint8_t color_byte) {
    std::vector<uint8_t> s(64);
    for (size_t i = 0; i < 63; ++i) s[i] = uint8_t(seed * 37 + i * 11);
    s[63] = color_byte;
    return s;
}

}  // namespace zentaril::testing
