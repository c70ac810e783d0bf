#pragma once
// Builders for character tests: pictures and cells from cell patterns, a
// palette, and an independent reading of C64 character data back into
// pixels, written from the hardware's rules rather than from the encoder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/chars/cell_pattern.h"
#include "core/chars/char_encoding.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/export/export_dispatch.h"
#include "core/pack/packer.h"
#include "core/settings/settings.h"

namespace zentaril::testing {

inline PaletteRgb test_palette() { return colodore_palette(); }

// A 0/1 picture of cols x rows cells drawn from their patterns.
inline Picture picture_of(size_t cols, size_t rows, const std::vector<uint64_t>& patterns) {
    Picture p = Picture::filled(8 * cols, 8 * rows, 1);
    for (size_t i = 0; i < patterns.size(); ++i) set_cell_pattern(p, i % cols, i / cols, patterns[i]);
    return p;
}

inline CharCell cell(uint64_t pattern, std::optional<uint8_t> colour, uint8_t background = 0) {
    return CharCell{pattern, background, colour};
}

// The character kind of a character format: 0 hires, 1 multicolor, 2 ECM.
inline uint8_t kind_of(Format f) { return uint8_t(uint8_t(f) - uint8_t(Format::hireschars)); }

// The bytes of one export target of the conversion; throws its refusal.
// A program comes packed and is given back as the memory it unpacks to.
inline std::vector<uint8_t> exported(const Conversion& c, std::string_view target) {
    auto out = export_picture(c, c.picture, target, ExportOptions{});
    if (!out) throw std::runtime_error(std::string(target) + ": " + out.error());
    if (target != "prg") return std::move(*out);
    auto unpacked = unpack_program(*out);
    if (!unpacked) throw std::runtime_error("prg: " + unpacked.error());
    return std::move(unpacked->prg);
}

// What a VIC-II shows for a screen of `columns` x `rows` characters: the
// charset (8 bytes a glyph), the screen codes, the colour RAM and the four
// background registers $D021-$D024, as a picture of colour numbers
// (multicolor in wide pixels). Glyphs are read from the full code for hires
// and multicolor and from the low six bits in ECM.
inline Picture decode_character_screen(uint8_t kind, std::span<const uint8_t> charset,
                                       std::span<const uint8_t> screen,
                                       std::span<const uint8_t> colour_ram,
                                       std::span<const uint8_t> registers, size_t columns,
                                       size_t rows) {
    const size_t cw = kind == 1 ? 4 : 8;
    Picture out = Picture::filled(columns * cw, rows * 8, 0);
    for (size_t row = 0; row < rows; ++row)
        for (size_t col = 0; col < columns; ++col) {
            const uint8_t code = screen[row * columns + col];
            const uint8_t colour = colour_ram[row * columns + col] & 15;
            const size_t glyph = kind == 2 ? code & 63 : code;
            for (size_t y = 0; y < 8; ++y) {
                const uint8_t bits = charset[glyph * 8 + y];
                for (size_t x = 0; x < cw; ++x) {
                    uint8_t shown = 0;
                    if (kind == 1) {
                        // Multicolor needs bit 3 of the colour RAM; the
                        // encoder always sets it.
                        const unsigned pair = (bits >> (6 - 2 * x)) & 3;
                        shown = pair == 3 ? uint8_t(colour & 7) : registers[pair];
                    } else {
                        const bool ink = (bits >> (7 - x)) & 1;
                        const uint8_t back = kind == 2 ? registers[code >> 6] : registers[0];
                        shown = ink ? colour : back;
                    }
                    out.pixels[(row * 8 + y) * out.width + col * cw + x] = shown;
                }
            }
        }
    return out;
}

// The glyph count a charset of `max` codes holds for a screen: the distinct
// glyph bytes the screen points at.
inline size_t distinct_screen_glyphs(uint8_t kind, std::span<const uint8_t> screen) {
    std::vector<bool> seen(256, false);
    size_t n = 0;
    for (uint8_t code : screen) {
        const size_t g = kind == 2 ? code & 63 : code;
        if (!seen[g]) seen[g] = true, ++n;
    }
    return n;
}

}  // namespace zentaril::testing
