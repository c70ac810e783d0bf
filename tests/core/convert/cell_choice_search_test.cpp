#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/dither/pair_table.h"
#include "peer_util.h"

// The many-cell set searches against a slow obvious reference: every set of
// every cell priced in full, then ranked by a stable sort, so that among
// equal costs the set whose positions come first stays ahead. Cells go
// eight at a time through the fast search, so the cases hold more than
// eight cells, a count that is not a multiple of eight, and costs that tie
// everywhere.

namespace zentaril {
namespace {

constexpr float float_inf = std::numeric_limits<float>::infinity();

std::vector<uint8_t> colours_in(uint16_t mask) {
    std::vector<uint8_t> out;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask >> c & 1) out.push_back(c);
    return out;
}

size_t pair_of(uint8_t a, uint8_t b) { return a <= b ? pair_index(a, b) : pair_index(b, a); }

// The cost of the colours `set` in a cell of `n` pixels at `cell`: each
// pixel's cheapest pair within the set, summed in pixel order.
float set_cost(const float* cell, size_t n, const std::vector<uint8_t>& set) {
    float sum = 0.0f;
    for (size_t p = 0; p < n; ++p) {
        float least = float_inf;
        for (uint8_t a : set)
            for (uint8_t b : set) least = std::min(least, cell[p * pair_count + pair_of(a, b)]);
        sum += least;
    }
    return sum;
}

// Every way of taking `k` of `candidates` beside `fixed`, in lexicographic
// order of the positions, priced and ranked stably; sets that cost infinity
// are never kept, and at most max(keep, 1) stay.
std::vector<SetEntry> reference_sets(const float* cell, size_t n, const std::vector<uint8_t>& fixed,
                                     const std::vector<uint8_t>& candidates, size_t free,
                                     size_t keep) {
    const size_t k = std::min(free, candidates.size());
    std::vector<SetEntry> all;
    std::vector<size_t> at(k);
    for (size_t i = 0; i < k; ++i) at[i] = i;
    while (true) {
        std::vector<uint8_t> set = fixed;
        uint16_t mask = 0;
        for (uint8_t f : fixed) mask |= uint16_t(1u << f);
        for (size_t pos : at) {
            set.push_back(candidates[pos]);
            mask |= uint16_t(1u << candidates[pos]);
        }
        all.push_back({set_cost(cell, n, set), mask});
        // The next combination in lexicographic order.
        size_t i = k;
        while (i > 0 && at[i - 1] == candidates.size() - k + i - 1) --i;
        if (i == 0) break;
        ++at[i - 1];
        for (size_t j = i; j < k; ++j) at[j] = at[j - 1] + 1;
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const SetEntry& a, const SetEntry& b) { return a.cost < b.cost; });
    std::erase_if(all, [](const SetEntry& e) { return !(e.cost < float_inf); });
    all.resize(std::min(all.size(), std::max<size_t>(keep, 1)));
    return all;
}

// The kinds of cost a cell can hold.
enum class Costs { spread, small_whole, all_equal, zeros_and_ones };

std::vector<float> cost_rows(size_t cells, size_t n, Costs kind, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> rows(cells * n * pair_count);
    for (float& v : rows) {
        switch (kind) {
            case Costs::spread: v = float(rng() % 100000) * 0.0137f; break;
            case Costs::small_whole: v = float(rng() % 4); break;
            case Costs::all_equal: v = 2.5f; break;
            case Costs::zeros_and_ones: v = float(rng() % 2); break;
        }
    }
    return rows;
}

struct Case {
    const char* name;
    size_t cells, n;  // a partial last cell when `extra` is set
    bool extra;
    Costs costs;
    uint16_t allowed;
    std::vector<uint8_t> fixed;
    size_t free;
};

std::vector<Case> cases() {
    return {
        {"koala cells, spread costs", 19, 32, false, Costs::spread, 0xFFFF, {0}, 3},
        {"koala cells, ties everywhere", 17, 32, false, Costs::small_whole, 0xFFFE, {0}, 3},
        {"every pair the same", 9, 32, false, Costs::all_equal, 0xFFFF, {6}, 3},
        {"zeros and ones", 16, 32, false, Costs::zeros_and_ones, 0x7FF7, {3, 9}, 2},
        {"odd cell size and a partial cell", 11, 5, true, Costs::small_whole, 0xFFFF, {}, 3},
        {"narrowed colours", 13, 8, false, Costs::spread, 0x0A53, {1}, 3},
        {"fewer colours than places", 10, 4, false, Costs::small_whole, 0x0024, {0}, 3},
        {"a fixed colour among the candidates", 9, 6, false, Costs::small_whole, 0x00FF, {2}, 2},
        {"one place", 12, 3, false, Costs::small_whole, 0xFFFF, {7}, 1},
        {"no place", 9, 3, false, Costs::spread, 0xFFFF, {4, 5}, 0},
        {"cells past the eight-cell size", 9, 70, false, Costs::small_whole, 0xFFFF, {0}, 3},
    };
}

std::vector<float> rows_of(const Case& c, uint32_t seed) {
    auto rows = cost_rows(c.cells, c.n, c.costs, seed);
    // A partial last cell of two pixels.
    if (c.extra) rows.resize(rows.size() + 2 * pair_count, 1.0f);
    return rows;
}

size_t pixels_in(const Case& c, size_t cell) { return cell < c.cells ? c.n : 2; }

TEST(ColorSetCells, KeepsTheSetsOfAFullRankingAtAnyKeep) {
    uint32_t seed = 1;
    for (const Case& c : cases()) {
        for (size_t keep : {size_t(1), size_t(3), size_t(32)}) {
            SCOPED_TRACE(std::string(c.name) + ", keep " + std::to_string(keep));
            const auto rows = rows_of(c, seed++);
            const auto got = solve_color_set_cells(rows, c.n, c.free, c.fixed, c.allowed, keep);
            const size_t cells = c.cells + (c.extra ? 1 : 0);
            ASSERT_EQ(got.size(), cells);
            for (size_t i = 0; i < cells; ++i) {
                const auto want = reference_sets(rows.data() + i * c.n * pair_count, pixels_in(c, i),
                                                 c.fixed, colours_in(c.allowed), c.free, keep);
                std::vector<uint16_t> masks;
                for (const SetEntry& e : want) masks.push_back(e.mask);
                ASSERT_EQ(got[i], masks) << "cell " << i;
            }
            if (keep != 1) continue;
            const CellSets one = solve_cells_with_background(rows, c.n, c.free, c.fixed, c.allowed);
            for (size_t i = 0; i < cells; ++i) {
                const auto want = reference_sets(rows.data() + i * c.n * pair_count, pixels_in(c, i),
                                                 c.fixed, colours_in(c.allowed), c.free, 1);
                ASSERT_EQ(one.masks[i], want[0].mask) << "cell " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(one.costs[i]), std::bit_cast<uint32_t>(want[0].cost))
                    << "cell " << i;
            }
        }
    }
}

// The one-cell search keeps its buffers from call to call: a short cell
// after a longer one, whose costs still lie past the short cell's pixels,
// must get the sets it gets on its own.
TEST(BestColorSet, ACellAfterALongerOneGetsItsOwnSets) {
    struct Pair {
        size_t longer, shorter;
    };
    const Pair pairs[] = {{8, 5}, {70, 3}, {32, 2}, {6, 1}};
    const std::vector<uint8_t> fixed{0};
    const std::vector<uint8_t> candidates = colours_in(0xFFFE);
    uint32_t seed = 90;
    for (const Pair& pair : pairs) {
        for (size_t keep : {size_t(1), size_t(3)}) {
            SCOPED_TRACE(std::to_string(pair.longer) + " then " + std::to_string(pair.shorter) +
                         " pixels, keep " + std::to_string(keep));
            const std::vector<float> longer(pair.longer * pair_count, 1.0e6f);
            const std::vector<float> shorter = cost_rows(1, pair.shorter, Costs::spread, seed++);
            (void)best_color_set(longer, fixed, candidates, 3, keep);
            const auto got = best_color_set(shorter, fixed, candidates, 3, keep);
            const auto want = reference_sets(shorter.data(), pair.shorter, fixed, candidates, 3, keep);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].mask, want[i].mask) << "rank " << i;
                EXPECT_EQ(std::bit_cast<uint32_t>(got[i].cost), std::bit_cast<uint32_t>(want[i].cost))
                    << "rank " << i;
            }
        }
    }
}

// A cost below +0 anywhere in a cell, in the pixels taken eight at a time
// or in the rest, keeps the search from judging a set by its lane-wise sum:
// here the cheaper second set's in-order sum (-1e8, then three ones lost to
// rounding, then +1e8) is 0, but its lanes add up to 3, above the first
// set's 2.
TEST(BestColorSet, ACostBelowZeroKeepsTheInOrderSum) {
    const std::vector<uint8_t> fixed{0}, candidates{1, 2};
    struct Place {
        size_t n, at;  // the cell's pixels, the second set's first odd pixel
    };
    for (const Place& place : {Place{8, 0}, Place{16, 11}, Place{13, 8}, Place{13, 2}}) {
        const size_t n = place.n, at = place.at;
        SCOPED_TRACE(std::to_string(n) + " pixels, from pixel " + std::to_string(at));
        std::vector<float> cell(n * pair_count, 1.0e9f);
        for (size_t p = 0; p < n; ++p) {
            cell[p * pair_count + pair_index(0, 1)] = p == 0 ? 2.0f : 0.0f;
            cell[p * pair_count + pair_index(0, 2)] = 0.0f;
        }
        const float second[] = {-1.0e8f, 1.0f, 1.0f, 1.0f, 1.0e8f};
        for (size_t i = 0; i < std::size(second); ++i)
            cell[(at + i) * pair_count + pair_index(0, 2)] = second[i];
        const auto got = best_color_set(cell, fixed, candidates, 1, 1);
        const auto want = reference_sets(cell.data(), n, fixed, candidates, 1, 1);
        ASSERT_EQ(want[0].mask, uint16_t(0b101));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].mask, want[0].mask);
        EXPECT_EQ(std::bit_cast<uint32_t>(got[0].cost), std::bit_cast<uint32_t>(want[0].cost));
    }
}

// Called from the pool's threads, each keeping its own buffers, on cells of
// mixed sizes: every cell's sets are the same at one thread and at many.
TEST(BestColorSet, IsTheSameAtOneThreadAndAtMany) {
    const size_t sizes[] = {70, 5, 32, 2, 8, 3, 32, 1};
    std::vector<std::vector<float>> cells;
    for (size_t i = 0; i < 400; ++i)
        cells.push_back(cost_rows(1, sizes[i % std::size(sizes)], Costs::spread, uint32_t(200 + i)));
    const std::vector<uint8_t> fixed{0};
    const std::vector<uint8_t> candidates = colours_in(0xFFFE);
    auto [one, many] = test::at_one_and_many_threads([&] {
        std::vector<uint32_t> flat(cells.size() * 3 * 2);
        tbb::parallel_for(size_t(0), cells.size(), [&](size_t i) {
            const auto sets = best_color_set(cells[i], fixed, candidates, 3, 3);
            for (size_t r = 0; r < sets.size(); ++r) {
                flat[(i * 3 + r) * 2] = sets[r].mask;
                flat[(i * 3 + r) * 2 + 1] = std::bit_cast<uint32_t>(sets[r].cost);
            }
        });
        return flat;
    });
    EXPECT_EQ(one, many);
}

// The background ranking priced set by set: each background's fixed
// colours, its best set in every cell, the totals summed cell by cell and
// sorted stably with a total that is not a number last.
std::vector<BackgroundChoice> reference_backgrounds(const std::vector<float>& rows, size_t n,
                                                    size_t colours, std::optional<uint8_t> reserve,
                                                    uint16_t allowed,
                                                    const std::vector<uint8_t>& candidates,
                                                    size_t keep) {
    const size_t free = reserve ? colours - 1 : colours;
    const size_t block = n * pair_count;
    const size_t cells = (rows.size() + block - 1) / block;
    struct Ranked {
        float total;
        BackgroundChoice choice;
    };
    std::vector<Ranked> ranked;
    for (uint8_t b : candidates) {
        std::vector<uint8_t> fixed{b};
        if (reserve && *reserve != b) fixed.push_back(*reserve);
        uint16_t fixed_mask = 0;
        for (uint8_t f : fixed) fixed_mask |= uint16_t(1u << f);
        const auto free_colours = colours_in(uint16_t(allowed & ~fixed_mask));
        Ranked r{0.0f, {b, {}}};
        for (size_t i = 0; i < cells; ++i) {
            const size_t pixels = std::min(block, rows.size() - i * block) / pair_count;
            const auto best = reference_sets(rows.data() + i * block, pixels, fixed, free_colours, free, 1);
            r.choice.masks.push_back(best[0].mask);
            r.total += best[0].cost;
        }
        ranked.push_back(std::move(r));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& p, const Ranked& q) {
        return p.total < q.total || (!std::isnan(p.total) && std::isnan(q.total));
    });
    ranked.resize(std::min(ranked.size(), std::max<size_t>(keep, 1)));
    std::vector<BackgroundChoice> out;
    for (Ranked& r : ranked) out.push_back(std::move(r.choice));
    return out;
}

TEST(RankBackgrounds, RanksAsEveryBackgroundPricedOnItsOwn) {
    struct Trial {
        const char* name;
        size_t cells, n;
        Costs costs;
        std::optional<uint8_t> reserve;
        uint16_t allowed;
        std::vector<uint8_t> candidates;
        size_t keep;
    };
    std::vector<uint8_t> all(16);
    for (uint8_t c = 0; c < 16; ++c) all[c] = c;
    const Trial trials[] = {
        {"every background, spread costs", 19, 32, Costs::spread, std::nullopt, 0xFFFF, all, 16},
        {"every background, ties everywhere", 17, 32, Costs::small_whole, std::nullopt, 0xFFFF, all, 32},
        {"every pair the same", 9, 32, Costs::all_equal, std::nullopt, 0xFFFF, all, 3},
        {"four backgrounds", 21, 32, Costs::small_whole, std::nullopt, 0xFFFF, {11, 0, 6, 12}, 1},
        {"a reserve, one candidate equal to it", 10, 32, Costs::small_whole, uint8_t(5), 0xFFFF,
         {5, 2, 14}, 3},
        {"a reserve, all backgrounds", 9, 8, Costs::zeros_and_ones, uint8_t(9), 0xFFFF, all, 16},
        {"narrowed colours, a background outside them", 12, 8, Costs::spread, std::nullopt, 0x1234,
         {1, 2, 15}, 3},
        {"the same background twice", 9, 6, Costs::small_whole, std::nullopt, 0xFFFF, {3, 3, 8}, 3},
        {"fewer colours than places", 9, 4, Costs::small_whole, std::nullopt, 0x0007, {0, 1, 2, 3}, 4},
        {"cells past the eight-cell size", 9, 70, Costs::small_whole, std::nullopt, 0xFFFF, {0, 1}, 2},
    };
    uint32_t seed = 50;
    for (const Trial& t : trials) {
        SCOPED_TRACE(t.name);
        auto rows = cost_rows(t.cells, t.n, t.costs, seed++);
        const auto got = rank_backgrounds(rows, t.n, 3, t.reserve, t.allowed, t.candidates, t.keep);
        const auto want = reference_backgrounds(rows, t.n, 3, t.reserve, t.allowed, t.candidates, t.keep);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].background, want[i].background) << "rank " << i;
            EXPECT_EQ(got[i].masks, want[i].masks) << "rank " << i;
        }
    }
}

// Costs below +0, not a number, infinite, or a negative zero send a cell to
// the search of one cell at a time, which handles them its own way: the
// many-cell results must be that search's for those cells and unchanged for
// their neighbours.
TEST(ColorSetCells, CellsWithUnusualCostsGetTheOneCellSearch) {
    struct Odd {
        const char* name;
        float value;
        bool everywhere;  // the whole cell, else one pair at one pixel
    };
    const Odd odds[] = {{"negative", -3.0f, false},    {"negative everywhere", -1.0f, true},
                        {"not a number", NAN, false},  {"negative zero", -0.0f, false},
                        {"negative zero everywhere", -0.0f, true}, {"infinite", float_inf, false}};
    const uint8_t fixed[] = {0};
    for (const Odd& odd : odds) {
        for (size_t keep : {size_t(1), size_t(32)}) {
            SCOPED_TRACE(std::string(odd.name) + ", keep " + std::to_string(keep));
            auto rows = cost_rows(20, 32, Costs::small_whole, 7);
            const size_t block = 32 * pair_count;
            // Cell 3 holds the odd cost; its group of eight holds ordinary cells.
            if (odd.everywhere)
                std::fill(rows.begin() + 3 * block, rows.begin() + 4 * block, odd.value);
            else
                rows[3 * block + 17 * pair_count + pair_index(0, 5)] = odd.value;
            const auto got = solve_color_set_cells(rows, 32, 3, fixed, 0xFFFE, keep);
            const std::vector<uint8_t> candidates = colours_in(0xFFFE);
            for (size_t i = 0; i < 20; ++i) {
                const auto twin = best_color_set(std::span(rows).subspan(i * block, block), fixed,
                                                 candidates, 3, keep);
                std::vector<uint16_t> masks;
                for (const SetEntry& e : twin) masks.push_back(e.mask);
                ASSERT_EQ(got[i], masks) << "cell " << i;
            }
            if (keep != 1) continue;
            const CellSets one = solve_cells_with_background(rows, 32, 3, fixed, 0xFFFE);
            for (size_t i = 0; i < 20; ++i) {
                const auto twin = best_color_set(std::span(rows).subspan(i * block, block), fixed,
                                                 candidates, 3, 1);
                ASSERT_EQ(one.masks[i], twin[0].mask) << "cell " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(one.costs[i]), std::bit_cast<uint32_t>(twin[0].cost))
                    << "cell " << i;
            }
        }
    }
}

TEST(RankBackgrounds, IsTheSameAtOneThreadAndAtMany) {
    std::vector<uint8_t> all(16);
    for (uint8_t c = 0; c < 16; ++c) all[c] = c;
    const auto rows = cost_rows(1000, 32, Costs::spread, 11);
    auto [one, many] = test::at_one_and_many_threads([&] {
        std::vector<uint16_t> flat;
        for (const auto& r : rank_backgrounds(rows, 32, 3, std::nullopt, 0xFFFF, all, 16)) {
            flat.push_back(r.background);
            flat.insert(flat.end(), r.masks.begin(), r.masks.end());
        }
        for (const auto& s : solve_color_set_cells(rows, 32, 3, std::vector<uint8_t>{4}, 0xFFEF, 32))
            flat.insert(flat.end(), s.begin(), s.end());
        return flat;
    });
    EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace zentaril
