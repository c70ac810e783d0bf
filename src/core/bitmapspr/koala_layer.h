#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bitmapspr/edge_masks.h"
#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/bitmapspr/sprite_settings.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril {

// The multicolor layer of "koalaspr": a Koala bitmap (one background for
// the picture and three colours more a 4 x 8 cell) with sprites in front.
// A pixel a sprite takes may show the cell's colours or the sprite's, so a
// cell under a sprite spends its colours on what the sprite can't show.
//
// Grids: the picture is 320 x 200; the multicolor grid is 160 x 200, wide
// pixel (c, r) made of picture pixels 2c and 2c + 1 of row r, its index
// 160 r + c; a cell is 4 x 8 wide pixels, c / 4 + 40 (r / 8).

inline constexpr size_t wide_width = 160;
inline constexpr size_t wide_height = 200;
inline constexpr size_t wide_pixels = wide_width * wide_height;

// What the first step leaves for the multicolor layer's later steps.
struct KoalaLayerContext {
    std::vector<uint8_t> fixed;           // [background] or [background, reserve]
    std::vector<float> color_distances;   // 64,000 x 16: plain Lab distances, 10000 for barred colours
    PairCostTable pair_costs;             // 32,000 x 136, cell by cell (`koala_pair_row`)
    std::vector<uint8_t> split;           // 32,000: 1 where the two halves lie more than 20 apart
    std::vector<float> merge_costs;       // 32,000: a quarter of the halves' squared distance
    std::vector<uint16_t> cell_sets;      // 1,000: the first step's
    std::vector<float> first_best;        // 32,000 x 16: `cell_set_bests` of `cell_sets`, once made
    SpriteGains first_gains;              // `koala_sprite_gains` of `cell_sets`, once made
    SpriteSettings settings;              // the pins' own colours and the blend
    Dither dither;
    PaletteLab palette_lab{};
    RgbImage target;                      // the prepared target halved to 160 x 200
    std::optional<EdgeMask> edges;        // of the halved target
    size_t free_colors = 3;               // 2 when a reserve colour is set
    uint16_t allowed = 0xFFFF;
    uint8_t d025 = 0;
    uint8_t d026 = 0;
};

// The first of the 136 pair costs of wide pixel `wide` (160 r + c) in the
// cell-by-cell pair cost table.
[[nodiscard]] constexpr size_t koala_pair_row(size_t wide) {
    const size_t r = wide / wide_width, c = wide % wide_width;
    const size_t cell = c / 4 + 40 * (r / 8);
    return 136 * (32 * cell + 4 * (r % 8) + c % 4);
}

// The wide pixel (160 r + c) that is pixel `k` (0-31, four a line) of
// `cell` in the cell-by-cell pair cost table.
[[nodiscard]] constexpr size_t koala_cell_wide(size_t cell, size_t k) {
    return ((cell / 40) * 8 + k / 4) * wide_width + (cell % 40) * 4 + k % 4;
}

// The colours a sprite shows: its own, and for a multicolor sprite $D025
// and $D026 as well.
[[nodiscard]] constexpr uint16_t sprite_color_set(const PlacedSprite& s, uint8_t d025, uint8_t d026) {
    if (!s.multicolor) return uint16_t(1u << (s.own & 15));
    return uint16_t((1u << (d025 & 15)) | (1u << (d026 & 15)) | (1u << (s.own & 15)));
}

// One picture line's gain of each colour as one more sprite colour over
// the cells' sets: what its 160 wide pixels would lose in distance if the
// colour were there too. With `chosen`, that colour is taken as already
// there.
[[nodiscard]] std::array<double, 16> shared_color_gains(std::span<const uint16_t> cell_sets,
                                                        std::span<const float> pair_costs,
                                                        std::optional<uint8_t> chosen, size_t line);

// For every wide pixel and colour i, the cheapest pair cost of i with a
// colour of the pixel's cell set: 32,000 x 16 floats, the very values both
// `shared_color_gains` and `sprite_color_gains` work out for that set, in
// parallel. A first step that asks both of the same sets more than once
// works them out once.
[[nodiscard]] std::vector<float> cell_set_bests(std::span<const uint16_t> cell_sets,
                                                std::span<const float> pair_costs);

// `shared_color_gains` with `bests` from `cell_set_bests` of the same sets
// and costs.
[[nodiscard]] std::array<double, 16> shared_color_gains(std::span<const uint16_t> cell_sets,
                                                        std::span<const float> pair_costs,
                                                        std::optional<uint8_t> chosen, size_t line,
                                                        std::span<const float> bests);

// `shared_color_gains` with `bests` summed over the 200 lines, each line's
// sum added in line order to a sum from +0.
[[nodiscard]] std::array<double, 16> shared_color_totals(std::span<const uint16_t> cell_sets,
                                                         std::span<const float> pair_costs,
                                                         std::optional<uint8_t> chosen,
                                                         std::span<const float> bests);

// `cell_set_bests` and, from the same reading of the cost table,
// `shared_color_totals` of them with no colour chosen.
struct SetBestsAndTotals {
    std::vector<float> bests;
    std::array<double, 16> open_totals{};
};
[[nodiscard]] SetBestsAndTotals cell_set_bests_and_totals(std::span<const uint16_t> cell_sets,
                                                          std::span<const float> pair_costs);

// The gains of one wide pixel as a hires sprite's own colour and as a
// multicolor sprite's (which also shows $D025 and $D026), each clamped at 0.
struct PixelSpriteGains {
    std::array<float, 16> hires{};
    std::array<float, 16> multicolor{};
};
[[nodiscard]] PixelSpriteGains sprite_color_gains(std::span<const uint16_t> cell_sets,
                                                  std::span<const float> pair_costs, uint8_t d025,
                                                  uint8_t d026, std::span<const uint8_t> split,
                                                  std::span<const float> color_distances,
                                                  size_t wide, const float* best = nullptr);

// (`best`, when given: the pixel's 16 floats of `cell_set_bests` of these
// sets and costs.)

// `sprite_color_gains` over the 32,000 wide pixels, in parallel.
[[nodiscard]] SpriteGains koala_sprite_gains(const KoalaLayerContext& context,
                                             std::span<const uint16_t> cell_sets);

// Every sprite's own colour from the gains summed over its box (12 wide
// pixels by 21 lines on the 160 x 200 grid): the allowed colour that gains
// most, the lower colour on equal sums, never $D025 or $D026 for a
// multicolor sprite. A pin's own colour stays. Without any colour that
// qualifies, `lowest_unused_color` of the allowed set decides.
void choose_sprite_colors(std::span<const SpritePin> pins, std::vector<PlacedSprite>& sprites,
                          const SpriteGains& gains, uint16_t allowed, uint8_t d025, uint8_t d026);

// The parts of `choose_sprite_colors`, for a re-solve that works a box's
// gains out where it reads them rather than filling whole tables: whether a
// pin fixes the sprite's own colour, and the own colour chosen from the
// sums of its box (`sums[v]`, each over the 21 lines and 12 wide pixels in
// that order, as 64-bit floats from +0).
[[nodiscard]] bool own_color_pinned(std::span<const SpritePin> pins, const PlacedSprite& sprite);
void choose_own_color(PlacedSprite& sprite, const std::array<double, 16>& sums, uint16_t allowed, uint8_t d025,
                      uint8_t d026);

// The 1,000 flags of the cells a sprite's 24 x 21 box overlaps.
[[nodiscard]] std::vector<uint8_t> touched_cells(std::span<const PlacedSprite> sprites);

// What the cell job of the re-solve reads besides the context.
struct KoalaCellJob {
    const KoalaLayerContext& context;
    std::span<const uint8_t> touched;
    std::span<const SpriteCover> cover;          // 160 x 200
    std::span<const PlacedSprite> sprites;
    std::span<const uint8_t> candidates;         // allowed but not fixed, ascending
};

// One cell's colour set around the sprites: an untouched cell keeps its
// first-step set; a touched one prices each wide pixel a sprite shows as
// the best of the cell's pair and the sprite's colours and picks its best
// set. `scratch` holds 32 x 136 floats.
[[nodiscard]] uint16_t solve_koala_cell_with_sprites(const KoalaCellJob& job, size_t cell,
                                                     std::span<float> scratch);

// What a cell's set in a re-solve follows from besides the context:
// whether a sprite's box touches the cell, and for each of its 32 wide
// pixels the kind and own colour of the sprite shown there, if any.
struct KoalaCellKey {
    std::array<uint8_t, 33> bytes{};
    friend bool operator==(const KoalaCellKey&, const KoalaCellKey&) = default;
};
[[nodiscard]] KoalaCellKey koala_cell_key(const KoalaCellJob& job, size_t cell);

// The sets the re-solves of one context gave its cells, each with the key
// it followed from: a later re-solve of that context takes a cell's set
// from here while the cell's key is the same.
struct KoalaCellMemo {
    std::vector<KoalaCellKey> keys;  // 1,000 once used
    std::vector<uint16_t> sets;
    std::vector<uint8_t> known;
    void clear() {
        keys.clear();
        sets.clear();
        known.clear();
    }
};

struct KoalaLayerResult {
    Picture picture;                 // 320 x 200
    std::vector<uint16_t> cell_sets; // 1,000
};

// The layer solved again around the sprites (two passes of cells and own
// colours), quantised, with each split wide pixel under a hires sprite
// given the sprite's colour on the half that shows it better. The sprites'
// own colours are written in place.
// With `memo`, the cells' sets come from it where their keys are unchanged,
// and every set worked out is left in it; the memo must be cleared when the
// context changes.
[[nodiscard]] KoalaLayerResult solve_koala_layer_with_sprites(const KoalaLayerContext& context,
                                                              std::vector<PlacedSprite>& sprites,
                                                              KoalaCellMemo* memo = nullptr);

}  // namespace zentaril
