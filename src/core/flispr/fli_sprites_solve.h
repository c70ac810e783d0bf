#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/flispr/fli_sprites_params.h"
#include "core/settings/settings.h"

namespace zentaril {

// The colour data a run of the FLI + sprites search prices pixels with.
struct FliSpritesColorData {
    std::span<const Lab> lab_pixels;
    const PaletteLab& lab_palette;
    const Dither& dither;
    std::array<size_t, 2> pixel_shape{2, 1};
    uint16_t allowed = 0xFFFF;  // never 0
};

// The 136 pair costs of every pixel under `method`; pairs holding a colour
// outside the allowed ones cost `disallowed_pair_cost` in every row.
[[nodiscard]] PairCostTable fli_sprites_pair_costs(const FliSpritesColorData& data, DitherMethod method);

// The same into `out`, 136 floats for each pixel.
void fli_sprites_pair_costs_into(const FliSpritesColorData& data, DitherMethod method, std::span<float> out);

// Solves a prepared target of 320 x 200 (kind 0, hires) or 160 x 200 (kind
// 1, multicolor; any other size is an internal error). An ordered method is
// tried beside no dithering and the better scoring run kept (the ordered
// one on equal scores); best quality runs the kept method once more as the
// final pass and returns that run. A $D025, $D026 or background above 15
// counts as unset.
[[nodiscard]] FliSpritesSearchResult solve_fli_sprites(uint8_t kind, const RgbImage& target,
                                                       const PaletteRgb& palette, uint16_t allowed,
                                                       const Dither& dither, const Fli& fli,
                                                       std::optional<uint8_t> background,
                                                       const std::optional<EdgeMask>& edges,
                                                       Quality quality);

}  // namespace zentaril
