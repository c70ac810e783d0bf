#include "core/interlace/interlace_mix.h"

#include <stdexcept>

#include "core/interlace/interlace_data.h"
#include "core/interlace/interlace_solver.h"

namespace zentaril {

std::array<Rgb, 256> interlace_mix_table(const PaletteRgb& palette) {
    const PaletteLab lab = palette_to_lab(palette);
    std::array<Rgb, 256> out{};
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = 0; b < 16; ++b) out[a * 16 + b] = lab_to_srgb(interlace_mix(lab[a], lab[b]));
    return out;
}

uint8_t nearest_interlace_pair(const Lab& target, const PaletteLab& lab, uint16_t allowed, float flicker_limit) {
    // Allowing none counts as allowing all, as in the conversion.
    if (allowed == 0) allowed = 0xFFFF;
    uint8_t best = 0;
    float best_d = -1.0f;
    for (uint8_t a = 0; a < 16; ++a) {
        if (!(allowed >> a & 1u)) continue;
        for (uint8_t b = a; b < 16; ++b) {
            if (!(allowed >> b & 1u) || !interlace_pair_allowed(lab, a, b, flicker_limit)) continue;
            const float d = lab_distance(interlace_mix(lab[a], lab[b]), target);
            if (best_d < 0.0f || d < best_d) {
                best = uint8_t(a * 16 + b);
                best_d = d;
            }
        }
    }
    return best;
}

std::array<uint8_t, 256> interlace_paint_pairs(const PaletteLab& lab, uint16_t allowed, float flicker_limit) {
    const uint16_t mask = allowed == 0 ? uint16_t(0xFFFF) : allowed;
    std::array<uint8_t, 256> out{};
    for (uint8_t a = 0; a < 16; ++a)
        for (uint8_t b = 0; b < 16; ++b) {
            const size_t i = size_t(a) * 16 + b;
            if ((mask >> a & 1u) && (mask >> b & 1u) && interlace_pair_allowed(lab, a, b, flicker_limit)) {
                out[i] = uint8_t(i);
                continue;
            }
            const uint8_t near = nearest_interlace_pair(interlace_mix(lab[a], lab[b]), lab, mask, flicker_limit);
            out[i] = near;
        }
    return out;
}

std::array<Picture, 2> interlace_screens(const Picture& edited, uint8_t background) {
    if (edited.width != interlace_width || edited.height != interlace_height)
        throw std::logic_error("an interlace picture of other than 320 x 200 pixels");
    std::array<Picture, 2> out{Picture::filled(interlace_width, interlace_height),
                               Picture::filled(interlace_width, interlace_height)};
    std::array<uint8_t, interlace_frame_width> row_b{};
    for (size_t y = 0; y < interlace_height; ++y) {
        const uint8_t* row = edited.pixels.data() + y * interlace_width;
        for (size_t i = 0; i < interlace_frame_width; ++i) row_b[i] = row[2 * i + 1] & 15;
        uint8_t* a = out[0].pixels.data() + y * interlace_width;
        uint8_t* b = out[1].pixels.data() + y * interlace_width;
        for (size_t x = 0; x < interlace_width; ++x) {
            a[x] = row[2 * (x >> 1)] & 15;
            b[x] = interlace_b_at(row_b.data(), x, uint8_t(background & 15));
        }
    }
    return out;
}

}  // namespace zentaril
