#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/convert/cells/pair_costs.h"
#include "core/scpu/scpu_cells.h"

namespace zentaril {

// The search of one character row of a SuperCPU picture: each cell's ranked
// colour triples with the best background for each of its lines 1-7, and
// the row's badline background, which all 40 cells share on their first
// line. The picture sits one hires pixel right of a Koala's: each line's
// first background also fills the screen's first hires column (priced as
// half a wide pixel against the line's first target pixel), and the right
// half of the last wide pixel is under the border (it counts half).

// Each line's left-edge cost under every background, E[k][g].
using ScpuEdgeCosts = std::array<std::array<float, 16>, 8>;

// One pixel's symmetric 16 x 16 table of pair costs, as a cell's search
// reads it: [a][b] and [b][a] the price of the pair of colours a and b.
using ScpuPixelPairs = std::array<std::array<float, 16>, 16>;

// The table of a pixel's 136 prices (in pair table order), each times
// `weight`. `scpu_pixel_pairs` moves eight prices at a time and turns the
// table's blocks over in the registers; `scpu_pixel_pairs_one_lane` places
// one price at a time. The tables are the same, bit for bit.
void scpu_pixel_pairs(const float* prices, float weight, ScpuPixelPairs& out);
void scpu_pixel_pairs_one_lane(const float* prices, float weight, ScpuPixelPairs& out);

// A pixel's vote in its cell's choice of colours under the `allowed` mask:
// the first cheapest allowed colour alone (given twice), or the first
// cheapest pair of two allowed colours (lower colour first, pairs in colour
// order) where that costs less still; a cost that is not a number is never
// taken, and with nothing below infinity the vote is colour 0 twice.
// `scpu_pixel_vote` compares eight costs at a time, `scpu_pixel_vote_one_lane`
// one at a time; both give the same vote.
[[nodiscard]] std::array<uint8_t, 2> scpu_pixel_vote(const ScpuPixelPairs& px, uint16_t allowed);
[[nodiscard]] std::array<uint8_t, 2> scpu_pixel_vote_one_lane(const ScpuPixelPairs& px, uint16_t allowed);

// What one row gives: its 40 cells' candidates (sorted under the badline
// background and cut to the keep count) and its badline colours (at most
// 4, best first).
struct ScpuRowResult {
    std::vector<std::vector<ScpuCandidate>> cells;
    std::vector<uint8_t> badlines;
};

// One 4 x 8 cell: a candidate for every triple the cell tries, in triple
// order, unsorted.
[[nodiscard]] std::vector<ScpuCandidate> scpu_solve_cell(const ScpuContext& context,
                                                         const DitherContext& dither,
                                                         const ScpuEdgeCosts& edges, size_t row,
                                                         size_t column);
// The same with the pricer of the dither context made already, as a whole
// search makes it once for all its cells. Given `prices`, a whole picture's
// table in the layout of `cell_pair_costs` at 4 x 8 cells, the cell's pixels'
// 136 prices each are written to its block there, the very prices of
// `cell_pair_costs` under the pricer's context (one not of the edges kind).
[[nodiscard]] std::vector<ScpuCandidate> scpu_solve_cell(const ScpuContext& context, const PairPricer& pricer,
                                                         const ScpuEdgeCosts& edges, size_t row,
                                                         size_t column, float* prices = nullptr);

// One character row (0-24); `keep` is 12 at best quality and 1 otherwise.
// The 40 cells run in parallel, each writing only its own result.
[[nodiscard]] ScpuRowResult scpu_solve_row(const ScpuContext& context, const DitherContext& dither,
                                           size_t keep, size_t row);
// With `prices`, the row's cells' prices are written to that table, as
// `scpu_solve_cell` writes them.
[[nodiscard]] ScpuRowResult scpu_solve_row(const ScpuContext& context, const PairPricer& pricer, size_t keep,
                                           size_t row, float* prices = nullptr);

// Each line's left-edge cost of character row `row` under every background.
[[nodiscard]] ScpuEdgeCosts scpu_edge_costs(const ScpuContext& context, size_t row);

// The most candidates a cell keeps for its row.
inline constexpr size_t scpu_kept_max = 12;

// One cell's candidates as its row's ranking reads them: under every
// allowed background g, the least of their totals (a minimum passing over
// NaN, in triple order) and the best `keep` of them, in the order of their
// totals and then of the triples (indices into `kept`, which holds each
// candidate some order names once, in triple order, in room the caller
// holds).
struct ScpuCellRanking {
    std::array<float, 16> least{};
    std::span<const ScpuCandidate> kept;
    std::array<std::array<uint16_t, scpu_kept_max>, 16> order{};
    std::array<uint8_t, 16> count{};
};

// The most candidates one cell's ranking keeps: `keep` for each allowed
// background, and never more than a cell tries.
[[nodiscard]] size_t scpu_rank_room(const ScpuContext& context, size_t keep);

// Room for the candidates the rankings of many cells keep, sized before
// they run (`scpu_rank_room` a cell) so that the rankings of a whole
// picture allocate nothing on the pool. Each ranking takes what it keeps,
// one after another from any thread; the room is left unwritten until
// then, so only the part the rankings take is ever touched.
class ScpuRankingRoom {
public:
    explicit ScpuRankingRoom(size_t candidates);
    // The next `n` places; taking more than the room holds is an internal
    // error.
    [[nodiscard]] std::span<ScpuCandidate> take(size_t n);

private:
    size_t size_;
    std::unique_ptr<std::byte[]> bytes_;
    std::atomic<size_t> used_{0};
};

// The ranking of a cell's candidates as `scpu_solve_cell` gives them;
// `keep` is at most `scpu_kept_max`. The kept candidates are copied to
// places taken from `room`, where the ranking's `kept` views them.
[[nodiscard]] ScpuCellRanking scpu_rank_cell(const ScpuContext& context, size_t keep,
                                             std::span<const ScpuCandidate> candidates, ScpuRankingRoom& room);

// Every triple's candidate of the cell at (`row`, `column`) whose pixels'
// prices are `prices` (32 x 136 in pair table order, pixel p = 4k + i), as
// `scpu_solve_cell` gives them from the prices it makes.
[[nodiscard]] std::vector<ScpuCandidate> scpu_cell_candidates(const ScpuContext& context,
                                                              std::span<const float> prices,
                                                              const ScpuEdgeCosts& edges, size_t row,
                                                              size_t column);

// The ranking `scpu_rank_cell` makes of those candidates, made as the
// triples are searched, as the rows' searches make it: once every list is
// full, a triple whose totals cannot enter any is dropped at the first line
// that shows it, which needs every cost to be a number from +0 up (else,
// and in a cell of few triples, every candidate is ranked). The triples at the places `first` names in
// the cell's list are searched before the rest; the ranking is the same
// whatever the order.
[[nodiscard]] ScpuCellRanking scpu_search_rank_cell(const ScpuContext& context,
                                                    std::span<const float> prices,
                                                    const ScpuEdgeCosts& edges, size_t row, size_t column,
                                                    size_t keep, ScpuRankingRoom& room,
                                                    std::span<const uint16_t> first = {});

// A row's result from its 40 cells' rankings: the badline colours, then
// each cell's candidates sorted under the first and cut to the keep count.
[[nodiscard]] ScpuRowResult scpu_rank_row(const ScpuContext& context, std::span<const ScpuCellRanking> cells);

// All 25 rows, as `scpu_solve_row` gives each: the picture's 1,000 cells in
// pieces of several on the pool, then the rows' ranking on the calling
// thread (a few copies a cell, and the lists it makes are the result's).
[[nodiscard]] std::vector<ScpuRowResult> scpu_solve_rows(const ScpuContext& context, const PairPricer& pricer,
                                                         size_t keep, float* prices = nullptr);

}  // namespace zentaril
