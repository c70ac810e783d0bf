#include "core/bitmapspr/koala_sprites_stages.h"

#include <string>

#include "core/bitmapspr/sprite_first_step.h"
#include "core/bitmapspr/sprite_placement.h"
#include "core/convert/target.h"

namespace zentaril {

Placement SpriteLayerStages::place_sprites(const KoalaSpritesInput& input, const SpriteGains& gains, uint8_t d025,
                                           uint8_t d026) {
    return zentaril::place_sprites(input.sprites, gains, input.allowed, d025, d026);
}

FirstStep KoalaLayerStages::first_step(const KoalaSpritesInput& input, const MetricReference& reference) {
    KoalaFirstStep step = koala_first_step(input, reference, false);
    context_ = std::move(step.context);
    cells_.clear();
    return std::move(step.first);
}

Picture KoalaLayerStages::first_picture(const KoalaSpritesInput&) { return koala_first_picture(context_); }

const SpriteGains& KoalaLayerStages::sprite_gains(const KoalaSpritesInput&) {
    context_.first_gains = koala_sprite_gains(context_, context_.cell_sets);
    return context_.first_gains;
}

Picture KoalaLayerStages::solve_with_sprites(const KoalaSpritesInput&, std::vector<PlacedSprite>& sprites) {
    return std::move(solve_koala_layer_with_sprites(context_, sprites, &cells_).picture);
}

FirstStep HiresLayerStages::first_step(const KoalaSpritesInput& input, const MetricReference& reference) {
    HiresFirstStep step = hires_first_step(input, reference, &prices_, false);
    context_ = std::move(step.context);
    first_gains_ = std::move(step.gains);
    d025_ = step.first.d025;
    d026_ = step.first.d026;
    return std::move(step.first);
}

Picture HiresLayerStages::first_picture(const KoalaSpritesInput&) { return hires_first_picture(context_); }

const SpriteGains& HiresLayerStages::sprite_gains(const KoalaSpritesInput&) {
    gains_.multicolor = multicolor_gains_from_hires(first_gains_, d025_, d026_);
    gains_.hires = std::move(first_gains_);
    return gains_;
}

Picture HiresLayerStages::solve_with_sprites(const KoalaSpritesInput&, std::vector<PlacedSprite>& sprites) {
    return solve_hires_layer_with_sprites(context_, sprites, d025_, d026_, prices_);
}

Result<KoalaSpritesSolution> solve_koala_sprites(const RgbImage& target, const Settings& settings,
                                                 const PaletteRgb& palette, uint16_t allowed) {
    if (settings.format == Format::hiresspr) {
        HiresLayerStages stages;
        return solve_koala_sprites_with(target, settings, palette, allowed, stages);
    }
    KoalaLayerStages stages;
    return solve_koala_sprites_with(target, settings, palette, allowed, stages);
}

Result<KoalaSpritesSolution> convert_koala_sprites(const ConvertJob& job) {
    const RgbImage target = prepare_target(job, 320, 200);
    return solve_koala_sprites(target, job.settings, job.palette, job.allowed);
}

}  // namespace zentaril
