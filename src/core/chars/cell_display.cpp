#include "core/chars/cell_display.h"

#include <array>

namespace zentaril {

bool shows_own_color(uint8_t kind, uint64_t pattern) {
    if (kind != chars_multi) return pattern != 0;
    // A code of 3 has both bits of its pair set.
    return ((pattern >> 1) & pattern & 0x5555555555555555ull) != 0;
}

std::vector<uint8_t> cell_pixels(const CharsMode& mode, const CharCell& cell, uint8_t fallback) {
    std::array<uint8_t, 64> drawn;
    const std::span<const uint8_t> pixels = cell_pixels_into(mode, cell, fallback, drawn);
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
}

std::span<const uint8_t> cell_pixels_into(const CharsMode& mode, const CharCell& cell, uint8_t fallback,
                                          std::array<uint8_t, 64>& out) {
    const uint8_t own = cell.color.value_or(fallback);
    if (mode.kind == chars_multi) {
        for (size_t r = 0; r < 8; ++r)
            for (size_t c = 0; c < 4; ++c) {
                const unsigned code = unsigned(cell.pattern >> (8 * r + 6 - 2 * c)) & 3;
                out[r * 4 + c] = code == 3 ? uint8_t(own & 7) : mode.shared[code];
            }
        return std::span(out).first(32);
    }
    const uint8_t back = mode.kind == chars_ecm ? mode.shared[cell.background & 3] : mode.shared[0];
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c)
            out[r * 8 + c] = (cell.pattern >> (8 * r + 7 - c)) & 1 ? own : back;
    return out;
}

uint8_t default_cell_color(const CharsMode& mode, std::span<const CharCell> cells) {
    std::array<size_t, 16> counts{};
    bool any = false;
    for (const CharCell& cell : cells) {
        if (!cell.color || !shows_own_color(mode.kind, cell.pattern)) continue;
        ++counts[*cell.color & 15];
        any = true;
    }
    if (any) {
        uint8_t best = 0;
        for (uint8_t c = 1; c < 16; ++c)
            if (counts[c] > counts[best]) best = c;
        return best;
    }
    const size_t shared = mode.kind == chars_hires ? 1 : mode.kind == chars_multi ? 3 : 4;
    const uint8_t last = mode.kind == chars_multi ? 7 : 15;
    auto is_shared = [&](uint8_t c) {
        for (size_t i = 0; i < shared; ++i)
            if (mode.shared[i] == c) return true;
        return false;
    };
    if (!is_shared(1)) return 1;
    if (!is_shared(0)) return 0;
    for (uint8_t c = 2; c <= last; ++c)
        if (!is_shared(c)) return c;
    return 1;
}

}  // namespace zentaril
