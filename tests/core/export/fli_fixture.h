#pragma once
// An "afli" or "fli" conversion of random pixels with its real FLI mode
// object, for the export paths that ask the mode for its data and viewer.
#include <memory>
#include <random>

#include "core/fli/fli_solution.h"
#include "fake_solution.h"

namespace zentaril::testing {

inline Conversion fli_conversion(uint8_t kind, uint32_t seed, std::optional<uint8_t> background) {
    const size_t w = fli_picture_width(kind);
    Conversion c = conversion_of(kind ? Format::fli : Format::afli, w, 200);
    std::mt19937 rng(seed);
    for (auto& px : c.picture.pixels) px = uint8_t(rng() % 16);
    auto solution = std::make_shared<FliSolution>();
    solution->picture_ = c.picture;
    solution->palette = c.palette;
    solution->kind = kind;
    solution->background_ = kind ? background : std::nullopt;
    c.background = solution->background_;
    c.solution = solution;
    return c;
}

}  // namespace zentaril::testing
