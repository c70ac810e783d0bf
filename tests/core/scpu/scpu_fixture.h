#pragma once
// A SuperCPU picture's data of random pixel codes, cell colours and 4 x 1
// backgrounds, each badline's 40 backgrounds one colour (all a C64 can
// show there), for the tests of what is built from the data.
#include <random>

#include "core/scpu/scpu_data.h"

namespace zentaril::testing {

inline ScpuData random_scpu_data(uint32_t seed) {
    std::mt19937 rng(seed);
    ScpuData d;
    d.codes.resize(scpu_pixels);
    for (auto& code : d.codes) code = uint8_t(rng() % 4);
    d.cells.resize(scpu_cells);
    for (auto& cell : d.cells)
        for (auto& colour : cell) colour = uint8_t(rng() % 16);
    d.backgrounds.resize(scpu_backgrounds);
    for (size_t y = 0; y < scpu_height; ++y) {
        const uint8_t badline = uint8_t(rng() % 16);
        for (size_t x = 0; x < scpu_columns; ++x)
            d.backgrounds[y * scpu_columns + x] = y % 8 == 0 ? badline : uint8_t(rng() % 16);
    }
    return d;
}

}  // namespace zentaril::testing
