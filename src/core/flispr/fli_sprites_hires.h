#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/cells/pair_costs.h"
#include "core/convert/optimize/refine_block.h"
#include "core/flispr/fli_sprites_params.h"

namespace zentaril {

// The hires FLI + sprites search ("hiresfli"): a 320 x 200 hires FLI layer
// with two colours for every 8 x 2 cell, the multicolor sprites 1-6 behind
// its set bits over x 24-311 and sprite 0 in front of x 0-23. A pixel under
// a sprite pixel shows its cell's first colour, or the sprite pixel's colour,
// or (the sprite pixel transparent) the cell's second colour. Every choice
// is priced with summed pair costs a sprite pixel, so a cell's 256 ordered
// pairs cost a few table look-ups each.

// T_k[16a + b]: the pair cost of (a, b) summed over sprite pixel k's 8
// pixels (symmetric).
using HiresPairSums = std::array<float, 256>;

// The colour each sprite pixel may show in one list of choices, 255 where
// it may show none.
using SpriteColorChoices = std::vector<uint8_t>;  // 7200

// Sprite pixel k's pair sums from the params' pair cost rows: its first
// line's 4 pixels left to right, then its second line's.
[[nodiscard]] HiresPairSums sprite_pixel_pair_sums(const FliSpritesParams& params, size_t k);

// All 7200 pair sum tables, and the 100 tables of x 312-319 of each line
// pair (column 39 has no sprite). A resize leaves the new tables unset:
// every entry is written before it is read.
struct HiresTables {
    std::vector<HiresPairSums, UncheckedInit<HiresPairSums>> sprites;    // 7200
    std::vector<HiresPairSums, UncheckedInit<HiresPairSums>> column39;  // 100
};
[[nodiscard]] HiresTables hires_pair_tables(const FliSpritesParams& params);

// The 256 costs (16a + b: first colour a, second colour b) of cell (p, c):
// 0 in columns 0-2, the column-39 table in column 39, else each of the
// cell's two sprite pixels either transparent or in the cheapest colour a
// list lets it show, whichever is cheaper for that first colour.
void hires_search_cell_costs(const HiresTables& tables, std::span<const SpriteColorChoices> choices, size_t p,
                             size_t c, std::span<float, 256> out);

// The cheapest pair of every cell of line pair p (0-98; 98 also counts line
// pair 99), the lowest index on ties.
struct LinePairCells {
    std::array<uint8_t, 40> first{};
    std::array<uint8_t, 40> second{};
};
[[nodiscard]] LinePairCells best_line_pair_cells(const HiresTables& tables,
                                                 std::span<const SpriteColorChoices> choices, size_t p);

// R_k[x] = T_k[a][x] with a its cell's first colour, and t_k = T_k[a][b]
// with b the second: sprite pixel k's cost in colour x and transparent.
struct SpritePixelRows {
    std::vector<float> rows;         // 7200 x 16
    std::vector<float> transparent;  // 7200
};
[[nodiscard]] SpritePixelRows sprite_pixel_rows(const HiresTables& tables, std::span<const uint8_t> first,
                                                std::span<const uint8_t> second);

[[nodiscard]] FliSpritesSearchResult fli_sprites_search_hires(const FliSpritesParams& params);

// What the best-quality passes read of the search and rewrite of its
// picture.
struct HiresRefineState {
    const FliSpritesParams& params;
    const HiresTables& tables;
    std::span<const uint8_t> first;   // 4000
    std::span<const uint8_t> second;  // 4000
    std::span<const SpriteColorChoices> choices;  // the last iteration's three lists
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    std::span<const uint8_t> own;  // 7200
    std::vector<uint8_t>& picture;
    std::vector<uint16_t>& masks;
};

// Cell block i (0-3662: line pair i / 37, column 3 + i % 37) with the pair
// of each candidate: its current masks, then its 24 cheapest pairs, masks
// that repeat an earlier candidate's dropped.
struct HiresCellBlock {
    RefineBlock block;
    std::vector<std::array<uint8_t, 2>> pairs;
};
[[nodiscard]] HiresCellBlock hires_pair_options(const HiresRefineState& state, size_t i);

// Sprite pixel k's block over the pair its cell's pass chose: its current
// masks, then the sprite pixel transparent, $D025, $D026 and (where usable)
// its own colour.
[[nodiscard]] RefineBlock sprite_pixel_options(const HiresRefineState& state, std::span<const uint64_t> chosen,
                                               std::span<const HiresCellBlock> cells, size_t k);

// The cell pass, then the sprite pixel pass, over the state's picture and
// masks.
void refine_hires_fli_sprites(const HiresRefineState& state);

}  // namespace zentaril
