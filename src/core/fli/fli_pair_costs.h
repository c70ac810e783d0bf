#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "core/settings/enums.h"

namespace zentaril {

// The multicolor FLI search prices colours through per-pixel pair costs:
// one cost a pixel for each of the 136 pairs of the pair table. A 4 x 1 cell
// of one line shows four colours (the background, the 4 x 8 cell's colour
// RAM colour and the line's two screen colours), so a pixel is priced by the
// cheapest of the six pairs that those four form.

// The geometry the FLI solvers share: 37 cells of the picture a line right
// of the FLI bug band, colour lines 0 to 196 (197 to 199 show line 196's
// colours) and 25 rows of 4 x 8 colour RAM cells.
inline constexpr size_t fli_columns = 37;
inline constexpr size_t fli_height = 200;
inline constexpr size_t fli_last_color_line = 196;
inline constexpr size_t fli_ram_rows = 25;
inline constexpr size_t fli_ram_cells = fli_columns * fli_ram_rows;  // 925
inline constexpr size_t fli_line_cells = fli_columns * (fli_last_color_line + 1);  // 7,289
inline constexpr size_t fli_mc_width = 148;

// The colour mask of one colour.
[[nodiscard]] constexpr uint16_t color_bit(uint8_t color) { return uint16_t(1u << (color & 15)); }

// A cost at which no search takes a pair with a colour that isn't allowed.
inline constexpr float disallowed_pair_cost = 10000.0f;

// One colour RAM colour of one 4 x 8 cell with its price: the sum over the
// cell's line items of each item's cheapest pair sum, and that pair (its
// pair table index) for every item in line order. Rows 0 to 23 have 8 items,
// row 24 has 5 (lines 192 to 196, the last standing for 196 to 199).
struct ColorRamCandidate {
    float cost = 0.0f;
    uint8_t color = 0;
    std::vector<uint8_t> pairs;
};

// The 136 costs of every pixel (pixel by pixel, each row in pair table
// order) under the context of `method` for the pixel shape, computed once a
// search and shared by every trial and the refinement.
[[nodiscard]] PairCostTable fli_pair_cost_rows(std::span<const Lab> pixels,
                                               const PaletteLab& palette, DitherMethod method,
                                               float spread, size_t pixel_width,
                                               size_t pixel_height, WidePattern wide);

// The same into `out` (136 floats for each of `pixels`), every value written.
void fli_pair_cost_rows_into(std::span<float> out, std::span<const Lab> pixels, const PaletteLab& palette,
                             DitherMethod method, float spread, size_t pixel_width, size_t pixel_height,
                             WidePattern wide);

// Prices pixels as `fli_pair_cost_rows_into` does, a run of pixels at a
// time, for a caller that wants only some of a picture's rows at once:
// what every pixel shares is worked out once, when it is made. `price`
// only reads it, so one pricer serves many threads.
class FliPairCostPricer {
public:
    FliPairCostPricer(const PaletteLab& palette, DitherMethod method, float spread, size_t pixel_width,
                      size_t pixel_height, WidePattern wide);
    ~FliPairCostPricer();
    FliPairCostPricer(const FliPairCostPricer&) = delete;
    FliPairCostPricer& operator=(const FliPairCostPricer&) = delete;

    // The 136 costs of each of `pixels` into `out`, pixel by pixel.
    void price(std::span<const Lab> pixels, float* out) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A pair-cost table whose storage is kept for the next search once it goes:
// each step of a slider prices a picture of the same size again, and a
// table of many megabytes taken anew from the system pays a page fault for
// every 4 KiB it writes (a 320 x 200 picture's table is 34.8 MB, which
// glibc's allocator maps and unmaps on its own). Its values are unset until
// the owner writes them. A few spare tables are held, which covers the
// trials a search runs side by side.
class KeptPairCostTable {
public:
    explicit KeptPairCostTable(size_t size);
    ~KeptPairCostTable();
    KeptPairCostTable(const KeptPairCostTable&) = delete;
    KeptPairCostTable& operator=(const KeptPairCostTable&) = delete;

    [[nodiscard]] std::span<float> values() { return table_; }
    [[nodiscard]] std::span<const float> values() const { return table_; }

private:
    PairCostTable table_;
};

// The spare tables held now, and the most that are held.
[[nodiscard]] size_t spare_pair_cost_tables();
inline constexpr size_t spare_pair_cost_tables_most = 2;

// Sets every pair whose flag is 0 to `disallowed_pair_cost` in every row.
void penalize_disallowed_pairs(std::span<float> rows, const std::array<uint8_t, pair_count>& flags);
// The same on the calling thread only, for a few rows.
void penalize_disallowed_pairs_here(std::span<float> rows, const std::array<uint8_t, pair_count>& flags);

// A pixel's pair sums in square form: entry 16 i + t is the pair (i, i + t);
// the entries with i + t > 15 are padding that no result reads. Runs of 16
// let the compiler turn the sums into vector code.
using SquarePairSums = std::array<float, 256>;

// The square sums' starting values: +0 for every pair, +infinity in the
// padding. The additions keep the padding at +infinity (or NaN), so that no
// padding entry is ever the smallest.
[[nodiscard]] const SquarePairSums& square_sums_start();

// The pair table index of place `at` (16 i + t, i + t < 16) of a square form.
[[nodiscard]] constexpr uint8_t square_pair_index(size_t at) {
    return uint8_t(pair_index(at / 16, at / 16 + at % 16));
}

// Sixteen lanes of minima over a square form's sixteen runs: lane l's
// smallest entry (+infinity if none is smaller) and the first run i whose
// entry 16 i + l is it (0 if none). An entry is taken only when it is
// strictly smaller than the lane's, so a NaN is never taken; a padding held
// at +infinity never is either.
void square_lane_minima(const float* square, float* lanes16, int32_t* rows16);

// The first place of the square that holds `m`, from its lane minima: of
// the lanes whose minimum is `m`, the one whose entry comes first. 0 when
// no lane holds it.
[[nodiscard]] size_t square_first_at(const float* lanes16, const int32_t* rows16, float m);

// `add_pair_errors_with_shared` of one pixel's 136-cost `row` with the shared
// colours (a, seconds[n]) into sums[n], for every n at once: each entry takes
// the same additions in the same order, so the sums hold the same bits.
void add_pair_errors_square(const float* row, uint8_t a, std::span<const uint8_t> seconds,
                            std::span<SquarePairSums> sums);

// Up to 16 pixels' 136-cost rows, each spread over the 16 x 16 ordered
// pairs (entry 16 u + v is the pair {u, v}, then 16 entries of padding),
// for `add_spread_pair_errors_square`. Spread once, a pixel serves the
// sums beside any shared colour.
inline constexpr size_t spread_pixels_most = 16;
// Each row is also held in cyclic form: the pairs {i, i + t mod 16} for
// t = 0 to 8, t by t and i by i (i < 8 for t = 8), each of the 136 once.
inline constexpr size_t cyclic_pairs = 136;
struct SpreadPixels {
    alignas(32) std::array<std::array<float, 256 + 16>, spread_pixels_most> rows;
    alignas(32) std::array<std::array<float, cyclic_pairs>, spread_pixels_most> cyclic;
    std::array<const float*, spread_pixels_most> source;  // the rows spread
    std::array<bool, spread_pixels_most> nan;             // the row holds a NaN
    std::array<bool, spread_pixels_most> nonnegative;     // no cost below 0 (nor a NaN)
    size_t count = 0;
};

// Spreads `rows` (at most 16) into `out`, in their order.
void spread_pixels(std::span<const float* const> rows, SpreadPixels& out);

// `add_pair_errors_square` of each spread pixel in turn (those from
// `first` to before `last`) into the same sums: each entry takes the same
// additions in the same order, so the sums hold the same bits. Entries
// that are padding are not all written. The pixels share one pass over the
// sums, each entry's total held in a register while their values are added.
void add_spread_pair_errors_square(const SpreadPixels& pixels, uint8_t a, std::span<const uint8_t> seconds,
                                   std::span<SquarePairSums> sums, size_t first = 0,
                                   size_t last = spread_pixels_most);

// Sixteen lanes of minima of a square form, as `square_lane_minima` gives
// them.
struct SquareLaneMinima {
    alignas(32) std::array<float, 16> lanes;
    alignas(32) std::array<int32_t, 16> rows;
};

// The sums of all the spread pixels alone: `add_spread_pair_errors_square`
// into sums set to `square_sums_start` first. Where no pixel holds a NaN
// it also keeps each sum's lane minima into `minima[n]` on the way and
// returns true, and the padding entries of runs 8 to 15 past their eighth
// are left as they were (none of them is ever the smallest); the other
// entries are the same either way.
bool add_spread_pair_errors_square_minima(const SpreadPixels& pixels, uint8_t a, std::span<const uint8_t> seconds,
                                          std::span<SquarePairSums> sums, std::span<SquareLaneMinima> minima);

// The first smallest of the sums of all the spread pixels alone, as
// `first_square_minima` finds it for sums that started as
// `square_sums_start`: its pair table index into `best[n]` and its value
// into `value[n]`. That is done for every sum whose first sixteen entries
// are numbers when no pixel holds a NaN; the others' bits (bit n for sum
// n) are returned, and their sums written in full into `sums` (as
// `add_spread_pair_errors_square_minima` leaves them) for the caller to
// scan by its own rule for NaNs. The other sums are not kept.
[[nodiscard]] uint16_t add_spread_pair_errors_square_first(const SpreadPixels& pixels, uint8_t a,
                                                           std::span<const uint8_t> seconds,
                                                           std::span<SquarePairSums> sums, std::span<uint8_t> best,
                                                           std::span<float> value);

// The same for any number of rows, spread 16 at a time.
void add_pixels_pair_errors_square(std::span<const float* const> rows, uint8_t a,
                                   std::span<const uint8_t> seconds, std::span<SquarePairSums> sums);

// The candidate of colour RAM colour `color` for cell (row, column) of the
// picture of `width` pixels a line under `background`.
[[nodiscard]] ColorRamCandidate fli_row_pair_minima(std::span<const float> rows, size_t width,
                                                    uint8_t background, size_t row, size_t column,
                                                    uint8_t color);

// The 15 colour RAM candidates of a cell (every colour but the background),
// cheapest first, the lower colour first on equal costs.
[[nodiscard]] std::vector<ColorRamCandidate> fli_cell_candidates(std::span<const float> rows,
                                                                 size_t width, uint8_t background,
                                                                 size_t row, size_t column);

// The candidates of cell (row, column) for every background at once. A
// cell's price under background g with colour RAM colour k is its price
// under k with g, each pixel being priced by the cheapest of the same six
// pairs, so each unordered pair of colours is priced once: 120 prices where
// sixteen backgrounds one by one take 240.
struct CellPairPrices {
    std::array<float, 256> cost;                    // 16 g + k; k == g unset
    std::array<std::array<uint8_t, 8>, 256> pairs;  // each line item's pair
};

// The prices of cell (row, column), the same to the bit as
// `fli_cell_candidates` gives them, for the backgrounds of the mask
// `backgrounds`: only the pairs with one of them in are priced (54 for four
// backgrounds), the others are left unset.
void fli_cell_pair_prices(std::span<const float> rows, size_t width, size_t row, size_t column,
                          CellPairPrices& out, uint16_t backgrounds = 0xFFFF);

// The pair-cost rows of one 4 x 8 cell alone, its four pixels of each of
// its eight lines in turn (lines 192 to 199 for row 24).
inline constexpr size_t fli_cell_rows_size = 4 * 8 * pair_count;

// `fli_cell_pair_prices` of a cell of row `row` from its rows alone, laid
// out as `fli_cell_rows_size` says: the same bits.
void fli_cell_pair_prices_of(std::span<const float> cell, size_t row, CellPairPrices& out,
                             uint16_t backgrounds = 0xFFFF);

// The spread line items of one cell, kept by the caller of
// `fli_cell_cheapest_prices_of` (a thread's, as they are large).
struct CellSpreads {
    std::array<SpreadPixels, 8> items;
};

// `fli_cell_pair_prices_of` for a caller that reads, of each background g
// of `backgrounds`, only its cheapest colour RAM colour's price and pairs
// (`fli_cell_cheapest_from`): each cost 16 g + k holds the same bits, or
// +infinity where colour k costs strictly more than g's cheapest, so that
// the cheapest and its price are the same, and the cheapest's pairs are
// too (the others' are left unset). Less is worked out: a pair is dropped
// as soon as part of its sum is already too dear.
void fli_cell_cheapest_prices_of(std::span<const float> cell, size_t row, CellPairPrices& out,
                                 uint16_t backgrounds, CellSpreads& spreads);

// `fli_cell_candidates` of cell row `row` under `background` from its prices.
[[nodiscard]] std::vector<ColorRamCandidate> fli_cell_candidates_from(const CellPairPrices& prices,
                                                                      uint8_t background, size_t row);

// The colour of the first of `fli_cell_candidates_from`.
[[nodiscard]] uint8_t fli_cell_cheapest_from(const CellPairPrices& prices, uint8_t background);

// The cheapest of `fli_cell_candidates`.
[[nodiscard]] ColorRamCandidate fli_cell_best(std::span<const float> rows, size_t width,
                                              uint8_t background, size_t row, size_t column);

// The pair table entry of the line item of cell row `row` that shows
// `line`: lines 197 to 199 take line 196's item.
[[nodiscard]] constexpr size_t fli_line_item(size_t row, size_t line) {
    return (line < fli_last_color_line ? line : fli_last_color_line) - 8 * row;
}

}  // namespace zentaril
