#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/convert/optimize/refine_block.h"
#include "core/flispr/fli_sprites_params.h"

namespace zentaril {

// The multicolor FLI layer beneath the sprites of "koalafli": 160 x 200
// wide pixels, one background, two screen colours for every 4 x 2 cell (a
// line pair of a character column) and one colour RAM colour for every 4 x 8
// cell. A pixel may show the background, its cell's two colours and its
// colour RAM colour, and is priced by the best pair of those four.

inline constexpr size_t mc_layer_width = 160;
inline constexpr size_t mc_layer_height = 200;
inline constexpr size_t mc_layer_columns = 40;
inline constexpr size_t mc_layer_rows = 25;
inline constexpr size_t mc_layer_line_pairs = 100;

struct McFliLayer {
    // Line pair p, column c at 40p + c: the cell's two screen colours, the
    // lower first. Line pair 99 repeats line pair 98, as the C64 shows it.
    std::vector<std::array<uint8_t, 2>> cells = std::vector<std::array<uint8_t, 2>>(4000);
    // Character row r, column c at 40r + c: the 4 x 8 cell's colour RAM colour.
    std::vector<uint8_t> color_ram = std::vector<uint8_t>(1000);
    float cost = 0.0f;
};

// What the search's layer solves of one picture keep of each other's work:
// a line pair's cheapest pair and its cost under each colour RAM colour
// depend only on which of its pixels the layer owns (the pair rows and the
// background being fixed for the memo's life), and the solves of one search
// differ from each other in a few cells only. Each line pair keeps the
// results of its last four pixel masks.
struct McLinePairMemo {
    struct Entry {
        // The line pair's pixel mask (16 bits for line pair 98 with lines
        // 198 and 199), with bit 16 set once the entry is filled and the
        // memo's stamp of the time above.
        uint32_t key = 0;
        std::array<uint8_t, 15> best{};
        std::array<float, 15> value{};
    };
    // Line pair within the row + 4 x (40 x row + column).
    std::vector<std::array<Entry, 4>> entries = std::vector<std::array<Entry, 4>>(4 * 1000);
    std::vector<uint8_t> next = std::vector<uint8_t>(4 * 1000, 0);
    // Entries filled under an earlier stamp are forgotten: a memo is
    // forgotten by taking the next stamp, not by clearing 1.3 MB.
    uint32_t stamp = 1;

    static constexpr uint32_t stamp_most = (1u << 15) - 1;

    // A pixel mask's key (`key` as the entries hold it) under the stamp.
    [[nodiscard]] uint32_t stamped(uint32_t key) const { return key | stamp << 17; }
    // Forgets every entry.
    void forget();
};

// A memo taken from the spare ones the searches left (or made anew),
// forgotten, and given back when it goes: every layer search takes a few,
// and a slider step searches again.
struct GiveBackLinePairMemo {
    void operator()(McLinePairMemo* memo) const;
};
using KeptLinePairMemo = std::unique_ptr<McLinePairMemo, GiveBackLinePairMemo>;
[[nodiscard]] KeptLinePairMemo take_line_pair_memo();

// The spare memos held now, and the most that are held: the four
// backgrounds of a fast search and the one it keeps, for each of the two
// trials a step runs side by side.
[[nodiscard]] size_t spare_line_pair_memos();
inline constexpr size_t spare_line_pair_memos_most = 10;

// Adds the 136 pair costs of a layer pixel (its index 160y + x) beside the
// colour RAM colour into a sum. The search prices pixels with their pair
// cost rows and the background (`add_pixel_pair_errors`, made by
// `pair_rows_adder`); other callers price them their own way.
struct LayerCostAdder {
    std::function<void(size_t pixel, uint8_t color_ram, std::span<float> sum)> add;
    // Set by `pair_rows_adder`: the rows and background `add` prices with,
    // so that a row solve may price all colour RAM colours of a cell in one
    // sweep over its pixels, to the same bits.
    std::span<const float> pair_rows;
    uint8_t background = 0;
    bool by_pair_rows = false;
    // The results of earlier solves with these rows and background, if the
    // caller keeps them; the solves read and fill it.
    McLinePairMemo* memo = nullptr;
    // Set by the split's adder: `add` adds row 16 s + t of `table` for a
    // pixel painted t under colour RAM colour s, so that a row solve may add
    // the rows without a call a pixel, to the same bits.
    std::span<const uint8_t> table_pixels;
    std::span<const float> table;
    bool by_table = false;
};

// One character row under one colour RAM colour: each cell's cheapest pair
// (pair table index) on each of its 4 line pairs, and the cell's cost.
struct McRowCosts {
    std::array<std::array<uint8_t, 4>, mc_layer_columns> pairs{};
    std::array<float, mc_layer_columns> costs{};
};

// One solved character row: the cells' pairs (40 x line pair within the row
// + column), the colour RAM colours and the row's cost.
struct McFliRow {
    std::array<std::array<uint8_t, 2>, 4 * mc_layer_columns> cells{};
    std::array<uint8_t, mc_layer_columns> color_ram{};
    float cost = 0.0f;
};

// The costs of row `row` under colour RAM colour `color`. Pixels whose
// `pixel_mask` byte is 0 count nowhere; in row 24 lines 198 and 199 count
// towards line pair 98 (their own line pair shows its colours).
[[nodiscard]] McRowCosts mc_row_costs(size_t row, uint8_t color, uint8_t background,
                                      std::span<const uint8_t> pixel_mask, const LayerCostAdder& add);

// The best colour RAM colour (never the background) of every cell of a row
// and its pairs.
[[nodiscard]] McFliRow solve_mc_fli_row(size_t row, uint8_t background,
                                        std::span<const uint8_t> pixel_mask, const LayerCostAdder& add);

// The best layer for the pixels `pixel_mask` leaves to it.
[[nodiscard]] McFliLayer solve_mc_fli_layer(uint8_t background, std::span<const uint8_t> pixel_mask,
                                            const LayerCostAdder& add);

// Fills `memos[i]` (the memo of background `backgrounds[i]`) with every
// line pair's results under `pixel_mask`, pricing each unordered pair of
// background and colour RAM colour once: a pixel under background g and
// colour RAM colour k shows the same four colours as under k and g, and is
// priced by the same minimum. Only the pairs with one of the backgrounds
// in them are priced: 120 a line pair where sixteen backgrounds one by one
// take 240, 54 for four backgrounds where they take 60.
void fill_mc_line_pair_memos(std::span<const uint8_t> backgrounds, std::span<const uint8_t> pixel_mask,
                             std::span<const float> rows, std::span<McLinePairMemo* const> memos);

// The search's adder: `add_pixel_pair_errors` on `rows` with `background`.
[[nodiscard]] LayerCostAdder pair_rows_adder(std::span<const float> rows, uint8_t background,
                                             McLinePairMemo* memo = nullptr);

// A pixel's cost under the layer: its cheapest of the ten pairs its four
// colours form.
[[nodiscard]] float mc_pixel_cost(size_t x, size_t y, const McFliLayer& layer, uint8_t background,
                                  std::span<const float> rows);

// `mc_pixel_cost` of every pixel.
[[nodiscard]] std::vector<float> fli_pixel_costs(const McFliLayer& layer, uint8_t background,
                                                 const FliSpritesParams& params);

// `fli_pixel_costs` held from one layer to the next over the same pair
// costs: a cell's line whose four colours are those it had keeps its
// pixels' costs, the others are priced again. Each price reads ten costs
// spread over a pixel's 136, so a layer that changes in a few cells is
// priced at a fraction of the table's memory traffic.
struct McPixelCosts {
    std::vector<float> costs;       // W x 200, `fli_pixel_costs`
    std::vector<uint32_t> colors;   // each cell line's colours priced, 0 before any
};

// Brings `held` to `fli_pixel_costs(layer, background, params)`; `held`
// must have been priced over `params`' pair costs only.
void update_fli_pixel_costs(const McFliLayer& layer, uint8_t background, const FliSpritesParams& params,
                            McPixelCosts& held);

// Per-pixel values summed over the four wide pixels under each of the 7200
// sprite pixels; the row form sums 16 values a pixel.
[[nodiscard]] std::vector<float> sum_under_sprite_pixels(std::span<const float> values, size_t width);
[[nodiscard]] std::vector<float> sum_rows_under_sprite_pixels(std::span<const float> values, size_t width);

// A sprite pixel's final decision.
struct SpriteChoice {
    bool opaque = false;
    uint8_t color = 0;
};

// The colour mask of wide pixel (x, y): the colour of the opaque sprite
// pixel in front of it, else the FLI colours `fli` limited to the allowed
// ones (all of them when none is left). A sprite's colour is kept even when
// it is a fixed $D025 or $D026 outside the allowed colours: the sprite
// pixel shows it whatever the limits, and a wider mask would let a
// re-rendering put colours there that neither the sprite nor the cell can
// show.
[[nodiscard]] uint16_t fli_sprites_pixel_mask(std::span<const SpriteChoice> sprites, size_t x, size_t y,
                                              uint16_t fli, uint16_t allowed);

// What the optimiser blocks of the best-quality passes are built from.
struct McBlockData {
    const McFliLayer& layer;
    uint8_t background = 0;
    std::span<const uint8_t> free_mask;        // 1 where the layer owns a pixel
    std::span<const float> rows;               // the pair cost rows
    std::span<const uint16_t> search_masks;    // the picture's current masks
    std::span<const SpriteChoice> sprites;     // 7200
    uint16_t allowed = 0xFFFF;
    // The search's line pair results under `background` on `rows`, if kept.
    const McLinePairMemo* memo = nullptr;
};

// A colour RAM candidate of a 4 x 8 cell: its cost, its colour and the
// cell's best pair on each line pair.
struct ColorRamChoice {
    float cost = 0.0f;
    uint8_t color = 0;
    std::array<uint8_t, 4> pairs{};
};

// Every colour RAM colour but the background for the cell at (row, column),
// in colour order, priced over the pixels the layer owns.
[[nodiscard]] std::vector<ColorRamChoice> color_ram_candidates(size_t row, size_t column,
                                                               const McBlockData& data);

// The colour RAM block i (0-924: row i / 37, column 3 + i % 37): the cell's
// current masks, then its 8 cheapest colour RAM candidates without
// duplicates; `colors` holds each candidate's colour RAM colour.
struct ColorRamBlock {
    RefineBlock block;
    std::vector<uint8_t> colors;
};

[[nodiscard]] ColorRamBlock color_ram_options(size_t i, const McBlockData& data);

// The screen block i (0-3662: line pair i / 37, column 3 + i % 37; line pair
// 98 with lines 198 and 199): its current masks, then its 24 cheapest pairs
// without duplicates.
[[nodiscard]] RefineBlock screen_pair_options(size_t i, const McBlockData& data);

}  // namespace zentaril
