#pragma once
// Random FLI + sprites C64 data laid out as the mode's data table says, and
// the picture that data stands for, drawn here from the table alone (the
// VIC's rules for bitmap, cells, sprite codes and priority), apart from the
// encoder, the split and the viewer.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace zentaril::testing {

struct FliSpritesFixture {
    bool multicolor = false;
    std::vector<uint8_t> data;
    std::vector<uint8_t> picture;  // 320 x 200 hires pixels, C64 colours
};

inline constexpr std::array<int, 7> fixture_first_row{-2, 0, -4, -6, -8, -10, -12};

// The data of a random picture. Sprite 0 never shows a transparent pixel
// (its grid covers the FLI bug), and sprite 6 keeps clear of its own colour
// on the last row of each band, where the kernel changes that colour while
// the row's last pixels are drawn.
inline FliSpritesFixture fli_sprites_fixture(bool multicolor, uint32_t seed) {
    std::mt19937 rng(seed);
    FliSpritesFixture f;
    f.multicolor = multicolor;
    const size_t at = multicolor ? 13001 : 12000;
    f.data.assign(at + 2 + 36 + 36 * 64, 0);
    for (size_t i = 0; i < 12000; ++i) f.data[i] = uint8_t(rng());
    if (multicolor) {
        for (size_t i = 12000; i < 13000; ++i) f.data[i] = uint8_t(rng() % 16);
        f.data[13000] = uint8_t(rng() % 16);
    }
    f.data[at] = uint8_t(rng() % 16);
    f.data[at + 1] = uint8_t(rng() % 16);
    for (size_t i = 0; i < 36; ++i) f.data[at + 2 + i] = uint8_t(rng() % 16);
    const size_t blocks = at + 2 + 36;
    for (size_t band = 0; band < 36; ++band)
        for (size_t row = 0; row < 21; ++row)
            for (size_t code = 0; code < 12; ++code) {
                unsigned v = rng() % 4;
                if (band < 5 && v == 0) v = 1 + rng() % 3;
                if (band >= 30 && row == 20 && code >= 10 && v == 2) v = 3;
                uint8_t& byte = f.data[blocks + 64 * band + 3 * row + code / 4];
                byte = uint8_t(byte | v << (6 - 2 * (code % 4)));
            }

    const uint8_t d025 = f.data[at], d026 = f.data[at + 1];
    const uint8_t background = multicolor ? f.data[13000] : 0;
    f.picture.assign(320 * 200, 0);
    for (size_t y = 0; y < 200; ++y) {
        // Line pair 99 is never forced: it keeps line pair 98's cells.
        const size_t pair = std::min<size_t>(y / 2, 98);
        const size_t screen = pair % 4, row = y / 8;
        for (size_t x = 0; x < 320; ++x) {
            const size_t column = x / 8;
            const uint8_t bits = f.data[320 * row + 8 * column + y % 8];
            uint8_t cell = f.data[8000 + 1000 * screen + 40 * row + column];
            uint8_t ram = multicolor ? f.data[12000 + 40 * row + column] & 15 : 0;
            if (column < 3) {
                // The FLI bug: the cells fetched while the CPU holds the bus.
                cell = 0xFF;
                ram = 0x0F;
            }
            uint8_t colour;
            bool foreground;
            if (multicolor) {
                const unsigned pairbits = bits >> (6 - 2 * ((x % 8) / 2)) & 3;
                colour = pairbits == 0 ? background : pairbits == 1 ? cell >> 4 : pairbits == 2 ? cell & 15 : ram;
                foreground = pairbits >= 2;
            } else {
                const bool set = bits >> (7 - x % 8) & 1;
                colour = set ? cell >> 4 : cell & 15;
                foreground = set;
            }
            // The sprite over this pixel, if any: sprite 0 at x 0-23 (2
            // pixels a code), sprites 1-6 from x 24 (4 pixels a code).
            if (x < 312) {
                const size_t s = x < 24 ? 0 : 1 + (x - 24) / 48;
                const size_t dx = x < 24 ? x / 2 : (x - 24) % 48 / 4;
                const int first = fixture_first_row[s];
                const int b = (int(y) - first) / 42;
                const size_t band = 5 * s + size_t(b);
                const size_t band_row = size_t(int(y) - first - 42 * b) / 2;
                const uint8_t byte = f.data[blocks + 64 * band + 3 * band_row + dx / 4];
                const unsigned code = byte >> (6 - 2 * (dx % 4)) & 3;
                const bool behind = !multicolor && s > 0;
                if (code != 0 && !(behind && foreground))
                    colour = code == 1 ? d025 : code == 3 ? d026 : f.data[at + 2 + band] & 15;
            }
            f.picture[320 * y + x] = colour;
        }
    }
    return f;
}

}  // namespace zentaril::testing
