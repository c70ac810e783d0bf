#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bitmapspr/hires_layer.h"
#include "core/bitmapspr/koala_layer.h"
#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/prg/program.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The stages of the two bitmap-with-sprites variants over the real layers,
// and the solve and the conversion adapter that run them.

// What both variants share: the placement. The measuring viewer is the
// stages' own default, the variant's multiplexer viewer.
class SpriteLayerStages : public KoalaSpritesStages {
public:
    [[nodiscard]] Placement place_sprites(const KoalaSpritesInput& input, const SpriteGains& gains,
                                          uint8_t d025, uint8_t d026) final;
};

// "koalaspr": sprites in front of a Koala layer.
class KoalaLayerStages final : public SpriteLayerStages {
public:
    [[nodiscard]] FirstStep first_step(const KoalaSpritesInput& input, const MetricReference& reference) override;
    [[nodiscard]] Picture first_picture(const KoalaSpritesInput& input) override;
    [[nodiscard]] const SpriteGains& sprite_gains(const KoalaSpritesInput& input) override;
    [[nodiscard]] Picture solve_with_sprites(const KoalaSpritesInput& input,
                                             std::vector<PlacedSprite>& sprites) override;

    [[nodiscard]] const KoalaLayerContext& context() const { return context_; }

private:
    KoalaLayerContext context_;
    KoalaCellMemo cells_;  // of context_, for every re-solve of this solve
};

// "hiresspr": sprites behind a hires layer.
class HiresLayerStages final : public SpriteLayerStages {
public:
    [[nodiscard]] FirstStep first_step(const KoalaSpritesInput& input, const MetricReference& reference) override;
    [[nodiscard]] Picture first_picture(const KoalaSpritesInput& input) override;
    [[nodiscard]] const SpriteGains& sprite_gains(const KoalaSpritesInput& input) override;
    [[nodiscard]] Picture solve_with_sprites(const KoalaSpritesInput& input,
                                             std::vector<PlacedSprite>& sprites) override;

    [[nodiscard]] const HiresLayerContext& context() const { return context_; }

private:
    HiresLayerContext context_;
    HiresCellPrices prices_;  // of context_, for every re-solve of this solve
    std::vector<float> first_gains_;
    SpriteGains gains_;
    uint8_t d025_ = 0;
    uint8_t d026_ = 0;
};

// The whole solve of "hiresspr" (the format says) or "koalaspr" (any other
// format) over a prepared 320 x 200 target.
[[nodiscard]] Result<KoalaSpritesSolution> solve_koala_sprites(const RgbImage& target, const Settings& settings,
                                                               const PaletteRgb& palette, uint16_t allowed);

// The conversion adapter: the job's target prepared at 320 x 200, solved.
[[nodiscard]] Result<KoalaSpritesSolution> convert_koala_sprites(const ConvertJob& job);

}  // namespace zentaril
