#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/placed_sprite.h"
#include "core/bitmapspr/sprite_settings.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/prg/program.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The solve of "hiresspr" and "koalaspr": the bitmap alone first, then
// sprites placed where they gain, the bitmap solved again around them,
// sprites that don't pay or can't be shown dropped, and the raster plan of
// the rest measured.

// The target as the perceptual metric sees it, and the palette as floats.
// The whole target's filtered Lab is worked out the first time it is
// asked for: a solve whose first step tries no ordered method reads the
// metric only round its sprites (window_errors.h) and never needs it.
class MetricReference {
public:
    // The target must outlive the reference.
    MetricReference(const RgbImage& target, const PaletteRgb& palette);

    [[nodiscard]] const RgbImage& target() const { return *target_; }
    // 320 x 200; not to be asked for from two threads at once the first time.
    [[nodiscard]] const std::vector<Lab>& target_lab() const;

    std::array<Rgb, 16> palette;

private:
    const RgbImage* target_;
    mutable std::optional<std::vector<Lab>> target_lab_;
};

[[nodiscard]] MetricReference metric_reference(const RgbImage& target, const PaletteRgb& palette);

// The perceptual error of each pixel of a 320 x 200 picture of colour
// numbers (their low four bits); a shorter picture counts its missing
// pixels as colour 0.
[[nodiscard]] std::vector<float> pixel_errors(const MetricReference& reference,
                                              std::span<const uint8_t> picture);

// The first colour of the set, going up, that is not among the colours;
// the lowest of the set when all are; 0 for an empty set.
[[nodiscard]] uint8_t lowest_unused_color(uint16_t set, std::span<const uint8_t> colours);

// Whether a sprite pays: over its box and 2 pixels around it (clipped to
// the picture), the mean error with the sprites is more than 0.05 below
// the mean without.
[[nodiscard]] bool keep_sprite(const PlacedSprite& sprite, std::span<const float> base,
                               std::span<const float> current);

// The pinned sprites and the automatic ones that pay, in their order.
[[nodiscard]] std::vector<PlacedSprite> keep_paying_sprites(std::span<const PlacedSprite> sprites,
                                                            std::span<const float> base,
                                                            std::span<const float> current);

// The sprites less those the multiplexer can't show: while the plan fails,
// the sprite it blames goes, or, when it blames none or a pinned one, the
// last unpinned sprite. Pinned sprites always stay, planned or not.
[[nodiscard]] std::vector<PlacedSprite> fit_sprites_to_plan(std::span<const PlacedSprite> sprites);

// What every stage of one solve reads.
struct KoalaSpritesInput {
    const RgbImage& target;            // 320 x 200, prepared
    const Settings& settings;          // normalised
    const PaletteRgb& palette;
    const PaletteLab& palette_lab;
    uint16_t allowed = 0xFFFF;         // never 0
    const SpriteSettings& sprites;
    bool multicolor = true;            // "koalaspr"; "hiresspr" is the hires variant
};

// What the bitmap alone leaves for the rest of the solve.
struct FirstStep {
    Picture picture;                   // 320 x 200, the bitmap without sprites
    uint8_t background = 0;            // the Koala layer's; unused for hires
    std::optional<uint8_t> reserve;    // the Koala layer's, below 16; none for hires
    uint8_t d025 = 0;
    uint8_t d026 = 0;
};

// The gain of showing each colour at each wide pixel through a sprite of
// each kind: 200 rows of 160 wide pixels of 16 colours.
struct SpriteGains {
    std::vector<float> hires;
    std::vector<float> multicolor;
};

struct Placement {
    std::vector<PlacedSprite> sprites;
    std::vector<PinRejection> rejected;
};

// The stages a variant plugs into the solve. The object keeps what its
// first step learns (the layer context) for its later stages.
class KoalaSpritesStages {
public:
    virtual ~KoalaSpritesStages() = default;
    // The bitmap layer alone and the two shared sprite colours. The layer's
    // picture may be left empty, for `first_picture` to make beside the
    // gains and the placement, which don't read it.
    [[nodiscard]] virtual FirstStep first_step(const KoalaSpritesInput& input,
                                               const MetricReference& reference) = 0;
    // The picture of a first step that left it empty; it only reads what
    // the first step kept.
    [[nodiscard]] virtual Picture first_picture(const KoalaSpritesInput&) { return {}; }
    // What a sprite of each colour would gain over the first step's layer,
    // kept by the stages until their next first step.
    [[nodiscard]] virtual const SpriteGains& sprite_gains(const KoalaSpritesInput& input) = 0;
    // The pins and the automatic sprites where they gain most.
    [[nodiscard]] virtual Placement place_sprites(const KoalaSpritesInput& input,
                                                  const SpriteGains& gains, uint8_t d025,
                                                  uint8_t d026) = 0;
    // The picture with the bitmap solved again around the sprites; chooses
    // the own colour of every sprite whose pin fixes none, and moves none
    // but into the picture (`clamped_sprite`): the solve weighs the sprites'
    // windows beside it, from their boxes as placed.
    [[nodiscard]] virtual Picture solve_with_sprites(const KoalaSpritesInput& input,
                                                     std::vector<PlacedSprite>& sprites) = 0;
    // The viewer that measures a working plan's raster time: an all-zero
    // picture with the plan's handlers, the variant's own viewer unless a
    // stage set measures another way.
    [[nodiscard]] virtual Result<Program> measuring_viewer(const KoalaSpritesInput& input,
                                                           const MultiplexPlan& plan) {
        return measuring_sprite_viewer(plan, !input.multicolor);
    }
};

// The whole solve over a variant's stages. Fails only for a target other
// than 320 x 200.
[[nodiscard]] Result<KoalaSpritesSolution> solve_koala_sprites_with(
    const RgbImage& target, const Settings& settings, const PaletteRgb& palette, uint16_t allowed,
    KoalaSpritesStages& stages);

}  // namespace zentaril
