#pragma once
// Builders for the bitmap-with-sprites tests: the settings of a conversion
// for the solver's tests, the Lab palette, a raster handler's store step and
// the folder of the peers that check the results from outside.
#include <cstdint>
#include <filesystem>

#include "core/bitmapspr/multiplex_plan.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril::testing {

inline Settings sprite_test_settings(Format format, DitherMethod method = DitherMethod::floyd) {
    Settings s;
    s.format = format;
    s.w = 320;
    s.h = 200;
    s.dither.method = method;
    return s;
}

inline const PaletteLab& lab() {
    static const PaletteLab palette = palette_to_lab(colodore_palette());
    return palette;
}

inline RasterStep store(uint16_t address, uint8_t value) { return {RasterStep::store, value, address}; }

inline const std::filesystem::path peers = std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/bitmapspr/peers";

}  // namespace zentaril::testing
