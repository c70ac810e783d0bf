#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/placed_sprite.h"
#include "core/convert/placed_sprites.h"
#include "core/bitmapspr/sprite_encode.h"
#include "core/bitmapspr/sprite_parts.h"
#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/prg/program.h"
#include "core/prg/raster_usage.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// A solved "hiresspr" or "koalaspr" picture: the bitmap and its sprites
// together as the C64 shows them, the sprites with their raster plan, and
// what the solution's operations need to split the edited pixels into the
// bitmap and the sprites again.
struct KoalaSpritesResult {
    MultiplexPlan plan;                  // kept whether it works or not
    Picture picture;                     // 320 x 200
    std::vector<PlacedSprite> sprites;   // in the order of their data blocks
    std::vector<PinRejection> rejected;
    std::vector<uint32_t> pin_ids;       // of every pin of the solve's sprite settings
    std::optional<Usage> usage;          // of the measuring viewer; none when the plan fails
    PaletteLab palette_lab{};
    bool multicolor = true;
    uint8_t background = 0;              // the Koala layer's; unused for hires
    std::optional<uint8_t> reserve;      // the Koala layer's; none for hires
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    bool hires = false;
};

class KoalaSpritesSolution final : public ModeSolution, public PlacedSpriteLayer {
public:
    explicit KoalaSpritesSolution(KoalaSpritesResult result) : result_(std::move(result)) {}

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(KoalaSpritesSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return result_.picture; }
    // The Koala layer's background; none for hires.
    [[nodiscard]] std::optional<uint8_t> background() const override;
    // The edited picture as the bitmap and the sprites show it, with the
    // 8 x 8 cells where that differs from the edit marked in cell order,
    // and the report.
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    // The layer's bytes (9,000 hires, 10,001 Koala), $D025, $D026, the
    // sprite count, a record a sprite and the sprite blocks. Never fails.
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    // The multiplexing viewer of the edited picture; fails when the plan
    // doesn't work or the viewer can't be built.
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
    // The same viewer playing `tune`, when given.
    [[nodiscard]] Result<Program> viewer_program_playing(std::span<const uint8_t> edited,
                                                         const ViewerTune* tune) const;

    [[nodiscard]] const KoalaSpritesResult& result() const { return result_; }
    [[nodiscard]] std::span<const PlacedSprite> placed_sprites() const override { return result_.sprites; }
    [[nodiscard]] std::array<uint8_t, 2> shared_sprite_colors() const override {
        return {result_.d025, result_.d026};
    }
    // The edited pixels split into the bitmap layer and the sprites by the
    // variant's rule, without a target.
    [[nodiscard]] SpriteParts parts(const Picture& edited) const;

private:
    // The edited pixels on the solution's picture (a shorter span keeps the
    // rest of the picture as it was solved).
    [[nodiscard]] Picture picture_of(std::span<const uint8_t> edited) const;
    [[nodiscard]] std::vector<uint8_t> layer_bytes(const SpriteParts& split) const;

    KoalaSpritesResult result_;
};

// The viewer of a variant's layer bytes (at least 9,000 hires, 10,001 Koala)
// and sprite blocks under a plan's raster handlers: for hires every sprite
// behind the bitmap's set pixels on black, for the Koala in front of it with
// the background as $D020 and $D021.
[[nodiscard]] Result<Program> koala_sprites_viewer(bool hires, std::span<const uint8_t> layer,
                                                   std::span<const SpriteBlock> blocks,
                                                   std::span<const RasterHandler> handlers,
                                                   uint8_t d025, uint8_t d026, uint8_t background,
                                                   const ViewerTune* tune = nullptr);

// The viewer that measures a working plan's raster time: an all-zero
// layer and a zero block a sprite under the plan's handlers.
[[nodiscard]] Result<Program> measuring_sprite_viewer(const MultiplexPlan& plan, bool hires);

// The edited picture with every sprite hidden: the bitmap layer alone.
[[nodiscard]] Picture bitmap_layer_only(const KoalaSpritesSolution& solution, const Picture& picture);

}  // namespace zentaril
