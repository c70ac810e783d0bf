#pragma once
// A character set drawn by rule, so no test needs the C64's ROM: glyph 32
// is blank, glyph 0 solid, the others scattered bits from a fixed mixer with
// their reversed twins in codes 128-255 as the ROM keeps them.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base64.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril::testing {

inline uint64_t rule_glyph(size_t code) {
    if (code == 32) return 0;
    if (code == 0) return ~uint64_t(0);
    uint64_t z = uint64_t(code) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The 2,048 bytes of the rule set (or its first 128 glyphs alone).
inline std::vector<uint8_t> rule_set_bytes(size_t glyphs = 256) {
    std::vector<uint8_t> out(glyphs * 8);
    for (size_t c = 0; c < glyphs; ++c) {
        const uint64_t g = c < 128 ? rule_glyph(c) : ~rule_glyph(c - 128);
        for (size_t r = 0; r < 8; ++r) out[c * 8 + r] = uint8_t(g >> (8 * r));
    }
    return out;
}

// A 4 KB "ROM" of two rule sets: the upper case half, then the lower.
inline std::vector<uint8_t> rule_rom() {
    std::vector<uint8_t> rom = rule_set_bytes();
    std::vector<uint8_t> lower = rule_set_bytes();
    for (size_t i = 0; i < lower.size(); ++i) lower[i] = uint8_t(lower[i] ^ (i % 3 == 0 ? 0x81 : 0x18));
    rom.insert(rom.end(), lower.begin(), lower.end());
    return rom;
}

inline CharSet rule_set(size_t glyphs = 256) {
    CharSet s;
    s.glyphs = base64_encode(rule_set_bytes(glyphs));
    return s;
}

// Colour numbers as Lab pixels of the palette.
inline std::vector<Lab> lab_of(std::span<const uint8_t> colours, const PaletteLab& palette) {
    std::vector<Lab> out;
    out.reserve(colours.size());
    for (uint8_t c : colours) out.push_back(palette[c & 15]);
    return out;
}

inline PaletteLab test_lab() {
    PaletteLab out{};
    const PaletteRgb rgb = colodore_palette();
    for (size_t c = 0; c < 16; ++c) out[c] = srgb_to_lab(float(rgb[c][0]), float(rgb[c][1]), float(rgb[c][2]));
    return out;
}

}  // namespace zentaril::testing
