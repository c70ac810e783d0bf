#include "api/command_helpers.h"

#include <algorithm>
#include <bit>

namespace zentaril_api {

std::vector<SpriteLut> sprite_luts(const std::array<uint8_t, 4>& colors, const std::array<uint8_t, 8>& owns,
                                   const zentaril::PaletteLab& lab, size_t first, size_t end) {
    std::vector<SpriteLut> luts;
    for (size_t k = first; k < end; ++k) {
        const uint8_t own = owns[std::min<size_t>(k, 7)];
        const std::array<uint8_t, 4> shown{colors[0], colors[1], own, colors[3]};
        SpriteLut lut{};
        for (uint8_t c = 0; c < 16; ++c) {
            if (std::find(shown.begin(), shown.end(), c) != shown.end()) {
                lut[c] = c;
            } else if (std::find(owns.begin(), owns.end(), c) != owns.end()) {
                // Another column's own colour is this column's own: a sprite
                // painted in the sheet's column colour keeps that role.
                lut[c] = own;
            } else {
                std::array<uint8_t, 4> candidates = shown;
                std::sort(candidates.begin(), candidates.end());
                uint8_t best = candidates[0];
                float best_distance = zentaril::lab_distance(lab[c & 15], lab[best & 15]);
                for (uint8_t candidate : candidates) {
                    const float distance = zentaril::lab_distance(lab[c & 15], lab[candidate & 15]);
                    if (distance < best_distance) {
                        best = candidate;
                        best_distance = distance;
                    }
                }
                lut[c] = best;
            }
        }
        luts.push_back(lut);
    }
    return luts;
}

std::vector<float> f32_values(std::span<const uint8_t> bytes) {
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t* p = bytes.data() + 4 * i;
        values[i] = std::bit_cast<float>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                         uint32_t(p[3]) << 24);
    }
    return values;
}

}  // namespace zentaril_api
