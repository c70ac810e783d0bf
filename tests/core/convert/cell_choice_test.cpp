#include "core/convert/cells/cell_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "dither_fixtures.h"
#include "peer_util.h"

namespace zentaril {
namespace {

constexpr PairCode code(uint8_t a, uint8_t b) { return PairCode(a | (b << 8)); }

using testing::random_lab;

// Cost rows of small whole numbers: every sum is exact, so equal sets tie
// exactly and the tie order shows.
std::vector<float> tied_rows(size_t pixels, uint32_t seed, unsigned top = 4) {
    std::mt19937 rng(seed);
    std::vector<float> rows(pixels * pair_count);
    for (float& v : rows) v = float(rng() % top);
    return rows;
}

TEST(SolvePairCells, RanksPairsAndKeepsTableOrderAmongEqualSums) {
    // Every colour the same: every pair costs the same in every cell.
    PaletteLab flat{};
    const auto pixels = random_lab(8 * 8, 1);
    const auto one = solve_pair_cells(pixels, 8, 8, flat, 0xFFFF, DitherContext::none(), 0.15f, 8, 8, 3);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (std::vector<PairCode>{code(0, 0), code(0, 1), code(0, 2)}));

    // keep 0 is keep 1; more keep than allowed pairs gives every allowed pair.
    const PaletteLab& pal = palette_to_lab(colodore_palette());
    const uint16_t allowed = (1 << 2) | (1 << 5) | (1 << 11);
    EXPECT_EQ(solve_pair_cells(pixels, 8, 8, pal, allowed, DitherContext::mix(), 0.15f, 8, 8, 0)[0].size(), 1u);
    const auto all = solve_pair_cells(pixels, 8, 8, pal, allowed, DitherContext::mix(), 0.15f, 8, 8, 50);
    EXPECT_EQ(all[0].size(), 6u);
    // No allowed colour: every cell gets the pair (0, 0).
    const auto none = solve_pair_cells(random_lab(16 * 8, 2), 16, 8, pal, 0, DitherContext::mix(), 0.15f, 8, 8, 4);
    EXPECT_EQ(none, (std::vector<std::vector<PairCode>>{{0}, {0}}));
}

TEST(SolvePairCells, PicksTheTwoColoursACellIsPaintedWith) {
    const PaletteLab pal = palette_to_lab(colodore_palette());
    std::vector<Lab> pixels(8 * 8);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pal[i % 3 == 0 ? 6 : 13];
    for (auto context : {DitherContext::none(), DitherContext::mix(), DitherContext::edges()}) {
        const auto cells = solve_pair_cells(pixels, 8, 8, pal, 0xFFFF, context, 0.15f, 8, 8, 1);
        EXPECT_EQ(cells[0], std::vector<PairCode>{code(6, 13)});
    }
}

TEST(BestColorSet, HandlesNoFreePlacesAndTooFewCandidates) {
    const auto rows = tied_rows(6, 3, 50);
    const uint8_t fixed[] = {4, 9};
    const auto only = best_color_set(rows, fixed, {}, 3, 5);
    ASSERT_EQ(only.size(), 1u);
    float sum = 0;
    for (size_t p = 0; p < 6; ++p)
        sum += std::min({rows[p * 136 + pair_index(4, 4)], rows[p * 136 + pair_index(4, 9)],
                         rows[p * 136 + pair_index(9, 9)]});
    EXPECT_EQ(only[0], (SetEntry{sum, uint16_t(1 << 4 | 1 << 9)}));
    // With nothing fixed and nothing to choose the cell cannot be shown.
    EXPECT_EQ(best_color_set(rows, {}, {}, 3, 1)[0].cost, std::numeric_limits<float>::infinity());
    EXPECT_EQ(best_color_set({}, fixed, {}, 0, 1)[0].cost, 0.0f);
    // Two candidates for three places: both are taken at once.
    const uint8_t two[] = {1, 7};
    const auto both = best_color_set(rows, fixed, two, 3, 4);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].mask, uint16_t(1 << 1 | 1 << 4 | 1 << 7 | 1 << 9));
}

TEST(RankBackgrounds, AReserveEqualToTheBackgroundStillTakesAPlace) {
    // Costs that reward every colour a cell holds: the count of free places
    // shows in the masks.
    const auto rows = tied_rows(32 * 4, 4, 3);
    const uint8_t candidates[] = {5, 2};
    const auto ranked = rank_backgrounds(rows, 32, 3, uint8_t(5), 0xFFFF, candidates, 2);
    ASSERT_EQ(ranked.size(), 2u);
    for (const auto& choice : ranked) {
        SCOPED_TRACE(int(choice.background));
        for (uint16_t m : choice.masks) {
            EXPECT_TRUE(m >> 5 & 1);
            EXPECT_TRUE(m >> choice.background & 1);
            // Background 5 = reserve: one fixed colour and two free ones.
            EXPECT_EQ(std::popcount(m), choice.background == 5 ? 3 : 4);
        }
    }
}

TEST(RankBackgrounds, EqualTotalsKeepTheOrderGiven) {
    const std::vector<float> rows(32 * 2 * pair_count, 1.0f);
    const uint8_t candidates[] = {9, 3, 12};
    const auto ranked = rank_backgrounds(rows, 32, 3, std::nullopt, 0xFFFF, candidates, 0);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0].background, 9);
    const auto all = rank_backgrounds(rows, 32, 3, std::nullopt, 0xFFFF, candidates, 5);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].background, 3);
    EXPECT_EQ(all[2].background, 12);
}

TEST(ExpandCellMasks, GivesEachPixelItsCell) {
    std::vector<uint16_t> cells(40 * 25);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = uint16_t(i);
    const auto px = expand_cell_masks(cells, 160, 200, 4, 8);
    EXPECT_EQ(px[9 * 160 + 5], 41);
    EXPECT_EQ(px[199 * 160 + 159], 999);
    // A partial column takes the last whole cell of its row.
    const uint16_t two[] = {7, 8};
    EXPECT_EQ(expand_cell_masks(two, 10, 4, 4, 4), (std::vector<uint16_t>{7, 7, 7, 7, 8, 8, 8, 8, 8, 8,
                                                                          7, 7, 7, 7, 8, 8, 8, 8, 8, 8,
                                                                          7, 7, 7, 7, 8, 8, 8, 8, 8, 8,
                                                                          7, 7, 7, 7, 8, 8, 8, 8, 8, 8}));
}

TEST(CellChoice, IsTheSameAtOneThreadAndAtMany) {
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const auto pixels = random_lab(160 * 200, 5);
    auto [one, many] = test::at_one_and_many_threads([&] {
        const auto rows = cell_pair_costs(pixels, 160, 200, pal, 4, 8, DitherContext::mix(), 0.15f);
        const uint8_t candidates[] = {0, 6, 11};
        auto ranked = rank_backgrounds(rows, 32, 3, uint8_t(1), 0xFFFF, candidates, 3);
        auto sets = solve_color_set_cells(rows, 32, 3, std::vector<uint8_t>{0}, 0xFFFE, 8);
        auto pairs = solve_pair_cells(random_lab(320 * 200, 6), 320, 200, pal, 0xFFFF,
                                      DitherContext::edges(), 0.15f, 8, 8, 4);
        std::vector<uint16_t> flat;
        for (const auto& r : ranked) flat.insert(flat.end(), r.masks.begin(), r.masks.end());
        for (const auto& s : sets) flat.insert(flat.end(), s.begin(), s.end());
        for (const auto& p : pairs) flat.insert(flat.end(), p.begin(), p.end());
        return flat;
    });
    EXPECT_EQ(one, many);
}

std::string row_text(std::span<const float> row) {
    std::string out;
    char buf[32];
    for (float v : row) {
        std::snprintf(buf, sizeof buf, "%.9g ", double(v));
        out += buf;
    }
    return out;
}

// An independent brute force in Python tries every pair and every colour
// set of small random cells and must rank them exactly as the searches do,
// ties included: palettes with two identical colours and cost rows of small
// whole numbers make ties common.
TEST(CellChoice, AgreesWithABruteForceSearch) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    const auto dir = test::scratch_dir("cell_search_peer");
    const test::RemoveAtEnd cleanup{dir};
    std::ofstream cases(dir / "cases.txt");
    std::mt19937 rng(77);
    char buf[64];

    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[9] = pal[2];
    pal[14] = pal[6];
    for (int i = 0; i < 12; ++i) {
        const size_t cw = 2 + rng() % 3, ch = 1 + rng() % 3;
        const uint16_t allowed = i % 4 == 0 ? 0xFFFF : uint16_t(rng() | 0x0204);
        const size_t keep = 1 + rng() % 6;
        auto pixels = random_lab(cw * ch, 100 + i);
        // Some cells painted from the palette, so that pairs tie exactly.
        if (i % 3 == 1)
            for (auto& p : pixels) p = pal[rng() % 2 ? 2 : 9];
        const DitherContext contexts[] = {DitherContext::none(), DitherContext::mix(),
                                          DitherContext::edges()};
        const DitherContext& context = contexts[i % 3];
        const auto rows = cell_pair_costs(pixels, cw, ch, pal, cw, ch, context, 0.15f);
        const auto got = solve_pair_cells(pixels, cw, ch, pal, allowed, context, 0.15f, cw, ch, keep);
        std::snprintf(buf, sizeof buf, "pairs %zu %zu %u\n", cw * ch, keep, unsigned(allowed));
        cases << buf;
        for (size_t p = 0; p < cw * ch; ++p)
            cases << row_text(std::span(rows).subspan(p * pair_count, pair_count)) << "\n";
        cases << "result";
        for (PairCode c : got[0]) cases << " " << c;
        cases << "\n";
    }

    for (int i = 0; i < 16; ++i) {
        const size_t n = 2 + rng() % 7;
        const size_t free = rng() % 4;
        const size_t keep = 1 + rng() % 8;
        std::vector<uint8_t> fixed;
        for (size_t f = rng() % 3; f > 0; --f) fixed.push_back(uint8_t(rng() % 16));
        std::vector<uint8_t> candidates;
        for (uint8_t c = 0; c < 16; ++c)
            if (rng() % 3 == 0 && std::find(fixed.begin(), fixed.end(), c) == fixed.end())
                candidates.push_back(c);
        const auto rows = tied_rows(n, 200 + i, i % 2 ? 3 : 1000);
        const auto got = best_color_set(rows, fixed, candidates, free, keep);
        std::snprintf(buf, sizeof buf, "sets %zu %zu %zu\n", n, free, keep);
        cases << buf << "fixed";
        for (uint8_t c : fixed) cases << " " << int(c);
        cases << "\ncandidates";
        for (uint8_t c : candidates) cases << " " << int(c);
        cases << "\n";
        for (size_t p = 0; p < n; ++p)
            cases << row_text(std::span(rows).subspan(p * pair_count, pair_count)) << "\n";
        cases << "result";
        for (const SetEntry& e : got) {
            std::snprintf(buf, sizeof buf, " %.9g %u", double(e.cost), unsigned(e.mask));
            cases << buf;
        }
        cases << "\n";
    }

    for (int i = 0; i < 4; ++i) {
        const size_t cells = 3, per_cell = 2 + rng() % 3;
        const unsigned reserve = i % 2 ? unsigned(rng() % 16) : 16u;
        const uint16_t allowed = uint16_t(rng() | 0x0101);
        const size_t keep = 1 + rng() % 4;
        std::vector<uint8_t> candidates;
        for (uint8_t c = 0; c < 16; ++c)
            if (rng() % 3 == 0 || c == reserve) candidates.push_back(c);
        const auto rows = tied_rows(cells * per_cell, 300 + i, 3);
        const auto got = rank_backgrounds(rows, per_cell, 3,
                                          reserve < 16 ? std::optional<uint8_t>(uint8_t(reserve)) : std::nullopt,
                                          allowed, candidates, keep);
        std::snprintf(buf, sizeof buf, "backgrounds %zu %zu 3 %u %u %zu\n", cells, per_cell,
                      reserve, unsigned(allowed), keep);
        cases << buf << "candidates";
        for (uint8_t c : candidates) cases << " " << int(c);
        cases << "\n";
        for (size_t p = 0; p < cells * per_cell; ++p)
            cases << row_text(std::span(rows).subspan(p * pair_count, pair_count)) << "\n";
        cases << "result";
        for (const auto& choice : got) {
            cases << " " << int(choice.background) << " ";
            for (size_t m = 0; m < choice.masks.size(); ++m)
                cases << (m ? "," : "") << choice.masks[m];
        }
        cases << "\n";
    }
    cases.close();

    const auto run = test::run_peer(test::peer_script("cell_search_peer.py"), {(dir / "cases.txt").string()},
                                    testing::PythonIo().errors_in_output());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "ok\n");
}

}  // namespace
}  // namespace zentaril
