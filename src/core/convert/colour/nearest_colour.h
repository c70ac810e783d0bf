#pragma once
#include <cstdint>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The allowed colour nearest to `lab` (squared Lab distance). Colours are
// tried from 0 to 15 and only a strictly nearer one replaces the best, so
// ties go to the lower colour number; a mask without colours gives 0.
[[nodiscard]] inline uint8_t nearest_allowed(const Lab& lab, uint16_t mask,
                                             const PaletteLab& palette) {
    uint8_t best = 0;
    float best_distance = 0.0f;
    bool found = false;
    for (uint8_t c = 0; c < 16; ++c) {
        if (!(mask & (1u << c))) continue;
        const float d = lab_distance(lab, palette[c]);
        if (!found || d < best_distance) {
            best = c;
            best_distance = d;
            found = true;
        }
    }
    return best;
}

}  // namespace zentaril
