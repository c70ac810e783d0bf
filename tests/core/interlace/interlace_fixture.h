#pragma once
#include <cstdint>
#include <random>

#include "core/interlace/interlace_data.h"

namespace zentaril::testing {

// Data whose every byte is random (the colour RAM's low nibbles only), the
// screens the same for Drazlace.
inline InterlaceData random_interlace_data(InterlaceKind kind, uint32_t seed) {
    std::mt19937 rng(seed);
    InterlaceData d;
    d.kind = kind;
    for (auto& bitmap : d.bitmap)
        for (auto& b : bitmap) b = uint8_t(rng());
    for (auto& screen : d.screen)
        for (auto& b : screen) b = uint8_t(rng());
    if (kind == InterlaceKind::drazlace) d.screen[1] = d.screen[0];
    for (auto& b : d.colour) b = uint8_t(rng() % 16);
    d.background = uint8_t(rng() % 16);
    return d;
}

}  // namespace zentaril::testing
