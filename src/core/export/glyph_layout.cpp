#include "core/export/glyph_layout.h"

#include <algorithm>

#include "core/chars/cell_display.h"

namespace zentaril {
namespace {

// A hires pattern made multicolor: each pair of pixels with either set
// becomes the own colour's code 11, the others 00.
uint64_t pairs_from_hires(uint64_t pattern) {
    const uint64_t any = (pattern | pattern >> 1) & 0x5555555555555555ull;
    return any | any << 1;
}

}  // namespace

uint64_t glyph_pattern(std::span<const uint8_t> charset, size_t k) {
    uint64_t out = 0;
    for (size_t r = 0; r < 8; ++r) out |= uint64_t(charset[8 * k + r]) << (8 * r);
    return out;
}

Picture lay_out_glyphs(const CharsMode& mode, std::span<const CharCell> cells, size_t across, size_t rows) {
    const size_t cw = char_cell_width(mode.kind);
    Picture out = Picture::filled(across * cw, rows * 8, 0);
    const size_t n = std::min(cells.size(), across * rows);
    for (size_t k = 0; k < n; ++k) {
        const std::vector<uint8_t> pixels = cell_pixels(mode, cells[k], 1);
        const size_t x0 = k % across * cw, y0 = k / across * 8;
        for (size_t y = 0; y < 8; ++y)
            std::copy_n(pixels.begin() + long(y * cw), cw, out.pixels.begin() + long((y0 + y) * out.width + x0));
    }
    return out;
}

Picture lay_out_logo(std::span<const uint64_t> cells, size_t across, size_t rows) {
    Picture out = Picture::filled(across * 8, rows * 8, 1);
    const size_t n = std::min(cells.size(), across * rows);
    for (size_t k = 0; k < n; ++k) {
        const size_t x0 = k % across * 8, y0 = k / across * 8;
        for (size_t y = 0; y < 8; ++y)
            for (size_t x = 0; x < 8; ++x)
                if ((cells[k] >> (8 * y + 7 - x)) & 1) out.at(x0 + x, y0 + y) = 0;
    }
    return out;
}

ReadCells read_char_cells(uint8_t kind, std::span<const uint64_t> glyphs, std::span<const uint16_t> codes,
                          std::span<const uint8_t> colors) {
    ReadCells out;
    const size_t n = std::min(codes.size(), colors.size());
    out.cells.resize(n);
    for (size_t k = 0; k < n; ++k) {
        CharCell& cell = out.cells[k];
        const uint8_t color = colors[k] & 15;
        const size_t glyph = kind == chars_ecm ? codes[k] & 63 : codes[k];
        if (glyph < glyphs.size()) cell.pattern = glyphs[glyph];
        else ++out.missing;
        if (kind == chars_ecm) {
            cell.background = uint8_t(codes[k] >> 6 & 3);
            cell.color = color;
        } else if (kind == chars_multi) {
            cell.color = uint8_t(color & 7);
            if ((color & 8) == 0) {
                ++out.hires;
                cell.pattern = pairs_from_hires(cell.pattern);
            }
        } else {
            cell.color = color;
        }
    }
    return out;
}

uint64_t reserved_glyphs(std::span<const uint64_t> glyphs, std::span<const uint16_t> codes, bool ecm) {
    const auto first = std::find_if(glyphs.begin(), glyphs.end(), [](uint64_t g) { return g != 0; });
    if (first != glyphs.end()) return uint64_t(std::max<ptrdiff_t>(first - glyphs.begin(), 1) - 1);
    if (codes.empty()) return 0;
    uint64_t smallest = ecm ? 63 : 255;
    for (const uint16_t code : codes) smallest = std::min<uint64_t>(smallest, code & (ecm ? 63 : 255));
    return smallest;
}

bool repeats_a_glyph(std::span<const uint64_t> glyphs) {
    std::vector<uint64_t> shown;
    for (const uint64_t g : glyphs)
        if (g != 0) shown.push_back(g);
    std::sort(shown.begin(), shown.end());
    return std::adjacent_find(shown.begin(), shown.end()) != shown.end();
}

}  // namespace zentaril
