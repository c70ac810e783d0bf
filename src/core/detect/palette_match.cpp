#include "core/detect/palette_match.h"

#include <algorithm>
#include <cstdlib>

namespace zentaril {
namespace {

struct Nearest {
    uint8_t index = 0;
    uint32_t d1 = UINT32_MAX;  // squared distance to the nearest
    uint32_t d2 = UINT32_MAX;  // squared distance to the next nearest
    int largest_channel = 0;
};

uint32_t squared(const Rgb8& a, const Rgb8& b) {
    const int dr = int(a[0]) - int(b[0]), dg = int(a[1]) - int(b[1]), db = int(a[2]) - int(b[2]);
    return uint32_t(dr * dr + dg * dg + db * db);
}

Nearest nearest(const PaletteRgb& palette, const Rgb8& colour) {
    Nearest out;
    for (size_t i = 0; i < palette.size(); ++i) {
        const uint32_t d = squared(colour, palette[i]);
        if (d < out.d1) {
            out.d2 = out.d1;
            out.d1 = d;
            out.index = uint8_t(i);
        } else if (d < out.d2) {
            out.d2 = d;
        }
    }
    const Rgb8& p = palette[out.index];
    out.largest_channel = std::max({std::abs(int(colour[0]) - int(p[0])),
                                    std::abs(int(colour[1]) - int(p[1])),
                                    std::abs(int(colour[2]) - int(p[2]))});
    return out;
}

bool each_palette_colour_once(const PaletteMatch& match, size_t n) {
    uint16_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t bit = uint16_t(1u << match.index[i]);
        if (used & bit) return false;
        used |= bit;
    }
    return true;
}

}  // namespace

int nearest_palette_distance(const PaletteRgb& palette, Rgb8 colour) {
    return nearest(palette, colour).largest_channel;
}

std::optional<PaletteMatch> match_palette_strict(std::span<const Rgb8> colours, const PaletteRgb& palette) {
    if (colours.size() > 16) return std::nullopt;
    PaletteMatch match;
    for (size_t i = 0; i < colours.size(); ++i) {
        const Nearest n = nearest(palette, colours[i]);
        match.index[i] = n.index;
        match.largest = std::max(match.largest, n.largest_channel);
    }
    if (match.largest > 6 || !each_palette_colour_once(match, colours.size())) return std::nullopt;
    return match;
}

std::optional<PaletteMatch> match_palette_loose(std::span<const Rgb8> colours, const PaletteRgb& palette) {
    if (colours.size() > 16) return std::nullopt;
    PaletteMatch match;
    for (size_t i = 0; i < colours.size(); ++i) {
        const Nearest n = nearest(palette, colours[i]);
        match.index[i] = n.index;
        match.largest = std::max(match.largest, n.largest_channel);
        if (n.largest_channel > 6 && !(uint64_t(n.d1) * 144 < uint64_t(n.d2) * 100)) return std::nullopt;
    }
    if (!each_palette_colour_once(match, colours.size())) return std::nullopt;
    return match;
}

}  // namespace zentaril
