#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril {

// What the solve entry hands each run of an FLI + sprites search. Borrowed:
// the search reads it and keeps nothing of it.
struct FliSpritesParams {
    std::array<size_t, 2> pixel_shape{2, 1};  // a pixel's size in hires pixels
    const std::optional<EdgeMask>& edge_mask;
    std::span<const Lab> lab_pixels;   // width x 200, row by row
    std::span<const float> pair_costs;  // 136 a pixel, pair table order
    size_t width = 160;                 // 320 hires, 160 multicolor
    const RgbImage& target;
    PaletteLab lab_palette{};
    PaletteRgb palette{};
    Dither dither;
    Fli fli;                // $D025 and $D026 when fixed, each 0-15
    uint16_t allowed = 0xFFFF;  // never 0
    bool final_pass = false;    // the last run of best quality
    // Renders with `quantize_plain` instead of the shape-aware `quantize`;
    // only the plain alternative of a picture sets it.
    bool plain_quantizer = false;
    // The target filtered once for the solve's scores at the pixel shape;
    // without one, each score filters it anew (the same values).
    const PictureScorer* scorer = nullptr;
};

// `score_indices` of `pixels` against the target at the pixel shape.
[[nodiscard]] inline float fli_sprites_score(const FliSpritesParams& params, std::span<const uint8_t> pixels) {
    return params.scorer ? params.scorer->score(pixels, params.palette)
                         : score_indices(params.target, pixels, params.palette, params.pixel_shape[0],
                                         params.pixel_shape[1]);
}

// What a search returns: width x 200 pixels, each band's own colour, the
// background (multicolor only) and the two shared sprite colours, with the
// pixels' score against the target (`fli_sprites_score`).
struct FliSpritesSearchResult {
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 36> band_colors{};
    std::optional<uint8_t> background;
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    float score = 0.0f;
};

// The colour mask of one colour 0-15.
[[nodiscard]] constexpr uint16_t fli_sprites_bit(uint8_t color) { return uint16_t(1u << (color & 15)); }

// The smaller of two costs where a NaN never wins: the other one is kept.
[[nodiscard]] inline float min_cost_of(float held, float other) {
    return other < held || held != held ? other : held;
}

// Whether `candidate` replaces `held` in a search for the smallest value
// tried in a fixed order: only when strictly smaller, and a NaN never wins
// (while a held NaN gives way to any number).
template <typename T>
[[nodiscard]] constexpr bool strictly_better(T candidate, T held) {
    return candidate < held || (held != held && candidate == candidate);
}

}  // namespace zentaril
