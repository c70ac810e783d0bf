#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/flispr/fli_sprites_params.h"
#include "core/settings/settings.h"

namespace zentaril {

// The colour helpers both FLI + sprites searches share: a layer pixel's
// pair errors beside two shared colours, the choice of $D025, $D026 and of
// every band's own colour, sprite 0's colours, and the final rendering of a
// picture under per-pixel colour masks with sprite 0 forced in.

// The pair costs of pixel `pixel` of `rows` (136 a pixel) with the shared
// colours (background, second) through `add_pair_errors_with_shared`.
void add_pixel_pair_errors(std::span<const float> rows, uint8_t background, size_t pixel,
                           uint8_t second, std::span<float> sum);

// Among the allowed colours not in `excluded`, the one of the largest value
// (the lower colour on ties); with none such the lowest allowed colour, and
// colour 0 when the mask is empty.
[[nodiscard]] uint8_t best_unused_color(const std::array<double, 16>& values, uint16_t allowed,
                                        std::span<const uint8_t> excluded);

// Sprite pixels as the shared-colour choice weighs them: for each pixel the
// cost of what it shows now (`base`) and its 16 single-colour costs
// (`costs`, 16 floats a pixel).
struct SpriteCostList {
    std::span<const float> base;
    std::span<const float> costs;
};

struct SharedColors {
    uint8_t d025 = 0;
    uint8_t d026 = 0;
};

// $D025, then $D026: a colour fixed in `fli` stays; a free one is the allowed
// colour, other than those already decided, that would win the most over
// both lists beside the colours already decided.
[[nodiscard]] SharedColors choose_shared_colors(const Fli& fli, uint16_t allowed,
                                                SpriteCostList sprites, SpriteCostList sprite0);

// The own colours of bands 5-35 from the 7200 sprite pixels' 16 gains each:
// the allowed colour of the largest summed gain over the band's pixels that
// may show it, never $D025 or $D026 while another colour is allowed.
void choose_band_colors(uint16_t allowed, std::span<const float> gains, uint8_t d025,
                        uint8_t d026, std::array<uint8_t, 36>& bands);

// The 1200 rows of 136 pair costs of sprite 0's pixels, `w` picture pixels
// wide (2 hires, 1 multicolor) by one line pair: the sum of their pixels'
// rows.
[[nodiscard]] std::vector<float> sprite0_pair_rows(const FliSpritesParams& params, size_t w);

// Sprite 0's 16 single-colour costs a pixel, and each pixel's cost in the
// single colour that suits its band best.
struct SpriteZeroCosts {
    std::vector<float> singles;  // 1200 x 16
    std::vector<float> costs;    // 1200
};

[[nodiscard]] SpriteZeroCosts sprite_zero_band_costs(uint16_t allowed, std::span<const float> rows0);

// The own colours of bands 0-4: for each band the allowed colour that, beside
// $D025 and $D026, shows the band's pixels at the lowest summed cost.
void choose_sprite_zero_colors(uint16_t allowed, std::span<const float> rows0, uint8_t d025,
                               uint8_t d026, std::array<uint8_t, 36>& bands);

// The own colour of every sprite pixel of sprites 1-6.
[[nodiscard]] std::array<uint8_t, 7200> expand_band_colors(const std::array<uint8_t, 36>& bands);

// Sprite 0's 1200 colours: the target averaged over each sprite pixel and
// quantised to $D025, $D026 and the line pair's band colour (not limited to
// the allowed colours).
[[nodiscard]] std::vector<uint8_t> quantize_sprite_zero(const FliSpritesParams& params,
                                                        uint8_t d025, uint8_t d026,
                                                        const std::array<uint8_t, 36>& bands,
                                                        size_t w0);

// The picture under `masks`, sprite 0's colours `zero` over its columns. The
// full quantiser narrows the masks there to the sprite colour, in place, so
// that later passes over the masks keep sprite 0; the plain one leaves the
// masks and overwrites the pixels.
[[nodiscard]] std::vector<uint8_t> render_with_masks(const FliSpritesParams& params,
                                                     std::span<const uint8_t> zero, size_t w0,
                                                     std::vector<uint16_t>& masks);

// The same picture through the plain quantiser on a copy of the masks, or
// nothing when the params already select it.
[[nodiscard]] std::optional<std::vector<uint8_t>> render_plain_alternative(
    const FliSpritesParams& params, std::span<const uint8_t> zero, size_t w0,
    const std::vector<uint16_t>& masks);

// The masked picture, unless the alternative scores strictly better; the
// score of the picture taken goes into `score`.
[[nodiscard]] std::vector<uint8_t> pick_better_picture(const FliSpritesParams& params,
                                                       std::vector<uint8_t> masked,
                                                       std::optional<std::vector<uint8_t>> alternative,
                                                       float& score);

}  // namespace zentaril
