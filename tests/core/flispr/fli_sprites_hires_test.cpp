#include "core/flispr/fli_sprites_hires.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>

#include "flispr_fixtures.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/palette.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/fli_sprites_solution.h"
#include "core/flispr/fli_sprites_solve.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using test::convert_fli_photo;
using testing::sanitized;

Settings hiresfli(Quality quality = Quality::fast) { return test::fli_sprites_settings(Format::hiresfli, quality); }

// Search tables of made-up costs, enough for the cell and block rules.
HiresTables made_up_tables(uint32_t seed) {
    HiresTables t;
    t.sprites.resize(7200);
    t.column39.resize(100);
    uint32_t r = seed;
    const auto next = [&] { return r = r * 1664525u + 1013904223u, float((r >> 12) % 1000) / 10.0f; };
    for (auto* list : {&t.sprites, &t.column39})
        for (HiresPairSums& s : *list)
            for (size_t a = 0; a < 16; ++a)
                for (size_t b = a; b < 16; ++b) s[16 * a + b] = s[16 * b + a] = next();
    return t;
}

TEST(HiresFliSpritesSearch, CellCostsAndTheirTables) {
    const HiresTables t = made_up_tables(3);
    std::array<float, 256> costs;
    // Columns 0-2 cost nothing; column 39 is its own table; with no list a
    // cell is the sum of its two sprite pixels' tables.
    hires_search_cell_costs(t, {}, 7, 1, costs);
    EXPECT_TRUE(std::all_of(costs.begin(), costs.end(), [](float v) { return v == 0.0f; }));
    hires_search_cell_costs(t, {}, 7, 39, costs);
    EXPECT_TRUE(std::equal(costs.begin(), costs.end(), t.column39[7].begin()));
    hires_search_cell_costs(t, {}, 7, 10, costs);
    const size_t k = 72 * 7 + 14;
    for (size_t e = 0; e < 256; ++e) EXPECT_EQ(costs[e], t.sprites[k][e] + t.sprites[k + 1][e]);
    // A list lets each sprite pixel take its colour where that is cheaper
    // for the first colour; 255 offers nothing.
    SpriteColorChoices five(7200, 5), none(7200, 255);
    const std::array<SpriteColorChoices, 2> lists{five, none};
    hires_search_cell_costs(t, lists, 7, 10, costs);
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = 0; b < 16; ++b) {
            const size_t e = 16 * a + b;
            EXPECT_EQ(costs[e], std::min(t.sprites[k][e], t.sprites[k][16 * a + 5]) +
                                    std::min(t.sprites[k + 1][e], t.sprites[k + 1][16 * a + 5]));
        }
    // The best cells: the lowest cost, line pair 98 counting 99 too.
    const LinePairCells cells = best_line_pair_cells(t, lists, 98);
    for (size_t c = 0; c < 40; ++c) {
        std::array<float, 256> more;
        hires_search_cell_costs(t, lists, 98, c, costs);
        hires_search_cell_costs(t, lists, 99, c, more);
        for (size_t e = 0; e < 256; ++e) costs[e] += more[e];
        const size_t best = size_t(std::min_element(costs.begin(), costs.end()) - costs.begin());
        EXPECT_EQ(cells.first[c], best / 16) << c;
        EXPECT_EQ(cells.second[c], best % 16) << c;
    }
    EXPECT_EQ(cells.first[0], 0);
    EXPECT_EQ(cells.second[0], 0);
    EXPECT_THROW((void)best_line_pair_cells(t, lists, 99), std::logic_error);
}

TEST(HiresFliSpritesSearch, RefinementBlocks) {
    const HiresTables t = made_up_tables(5);
    const RgbImage target = testing::photo_like(320, 200, 2);
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const std::vector<float> rows(64000 * 136, 0.0f);
    const std::optional<EdgeMask> edges;
    const auto params_for = [&](uint16_t allowed) {
        return FliSpritesParams{{1, 1}, edges, lab, rows, 320, target, pal, colodore_palette(),
                                Dither{}, Fli{}, allowed, true, false};
    };
    std::vector<uint8_t> first(4000, 2), second(4000, 3), own(7200, 9), picture(64000, 2);
    std::vector<uint16_t> masks(64000, uint16_t(0b1));
    const std::array<SpriteColorChoices, 3> lists{SpriteColorChoices(7200, 1), SpriteColorChoices(7200, 4),
                                                  SpriteColorChoices(7200, 9)};
    const FliSpritesParams all = params_for(0xFFFF);
    const HiresRefineState state{all, t, first, second, lists, 1, 4, own, picture, masks};
    // A cell: its current masks first with its pair, then up to 24 more;
    // line pair 98's cells are 8 x 4.
    const HiresCellBlock cell = hires_pair_options(state, 37 * 98 + 5);
    EXPECT_EQ(cell.block.height, 4u);
    EXPECT_EQ(cell.block.x, 64u);
    EXPECT_EQ(cell.block.y, 196u);
    EXPECT_LE(cell.block.candidates.size(), 25u);
    EXPECT_EQ(cell.pairs.size(), cell.block.candidates.size());
    EXPECT_EQ(cell.pairs[0], (std::array<uint8_t, 2>{2, 3}));
    EXPECT_EQ(cell.block.candidates[0], std::vector<uint16_t>(32, uint16_t(0b1)));
    for (size_t i = 1; i < cell.block.candidates.size(); ++i)
        for (size_t j = 0; j < i; ++j) EXPECT_NE(cell.block.candidates[i], cell.block.candidates[j]);
    // Column 39 ignores the sprites: every mask is the pair.
    const HiresCellBlock edge = hires_pair_options(state, 36);
    for (size_t i = 1; i < edge.block.candidates.size(); ++i) {
        const auto [a, b] = edge.pairs[i];
        EXPECT_EQ(edge.block.candidates[i], std::vector<uint16_t>(16, uint16_t(1u << a | 1u << b)));
    }
    // A sprite pixel: transparent, $D025, $D026 and own; sprite 6's last
    // pixels on row 14 have no own colour.
    std::vector<HiresCellBlock> cells(3663);
    for (size_t i = 0; i < cells.size(); ++i) cells[i].pairs = {{2, 3}};
    const std::vector<uint64_t> chosen(3663, 0);
    const RefineBlock open = sprite_pixel_options(state, chosen, cells, 72 * 14 + 69);
    const RefineBlock closed = sprite_pixel_options(state, chosen, cells, 72 * 14 + 70);
    EXPECT_EQ(open.candidates.size(), 5u);
    EXPECT_EQ(closed.candidates.size(), 4u);
    EXPECT_EQ(closed.x, 24u + 280u);
    for (const auto& c : closed.candidates) EXPECT_NE(c, std::vector<uint16_t>(8, uint16_t(1u << 2 | 1u << 9)));
    // With one allowed colour every candidate is the current masks.
    std::fill(masks.begin(), masks.end(), uint16_t(1u << 6));
    const FliSpritesParams one = params_for(1u << 6);
    const HiresRefineState single{one, t, first, second, lists, 1, 4, own, picture, masks};
    EXPECT_EQ(hires_pair_options(single, 400).block.candidates.size(), 1u);
    EXPECT_EQ(sprite_pixel_options(single, chosen, cells, 1000).candidates.size(), 1u);
}

TEST(ConvertHiresfli, ObeysTheRulesAndMatchesAtOneThread) { test::expect_solved_at_any_thread_count(hiresfli(), 0); }

TEST(ConvertHiresfli, FixedSharedColoursAndTheColumnsNoSpriteCovers) {
    Settings s = hiresfli();
    s.fli.d025 = 1;
    s.fli.d026 = 11;
    const Conversion c = convert_fli_photo(s, 4);
    test::expect_fli_sprites_solved(c, 0);
    const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(sol->d025, 1);
    EXPECT_EQ(sol->d026, 11);
    for (size_t b = 5; b < 36; ++b) {
        EXPECT_NE(sol->band_colors[b], 1);
        EXPECT_NE(sol->band_colors[b], 11);
    }
    if (!test::have_peer_python()) return;
    // The checker finds a broken sprite 0 and a broken cell of column 39.
    Conversion broken = c;
    const BandGrid& grid = band_grid();
    for (uint8_t v = 0; v < 16; ++v)
        if (v != sol->d025 && v != sol->d026 && v != sol->band_colors[grid.sprite0_band[5]]) {
            broken.picture.pixels[10 * 320 + 3] = v;
            break;
        }
    EXPECT_EQ(test::fli_sprites_rules(broken).substr(0, 8), "sprite 0");
    broken = c;
    for (size_t x = 312; x < 315; ++x) broken.picture.pixels[40 * 320 + x] = uint8_t(x - 311);
    EXPECT_EQ(test::fli_sprites_rules(broken), "cell column 39 line pair 20");
}

TEST(ConvertHiresfli, BestQualityRefinesAndStillObeysTheRules) {
    // In the sanitizer build a best conversion here leaves the later
    // multicolor conversions of this program several times slower (release
    // builds are not affected), which took the program past its time limit:
    // the release build checks it.
    if (sanitized) GTEST_SKIP() << "the release build checks the best hires conversion";
    Settings s = hiresfli(Quality::best);
    const Conversion best = convert_fli_photo(s, 9);
    test::expect_fli_sprites_solved(best, 0);
    const Conversion fast = convert_fli_photo(hiresfli(), 9);
    EXPECT_NE(best.picture.pixels, fast.picture.pixels);
    EXPECT_LE(score_indices(best.target, best.picture.pixels, best.palette, 1, 1),
              score_indices(fast.target, fast.picture.pixels, fast.palette, 1, 1));
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(convert_fli_photo(s, 9).picture.pixels, best.picture.pixels);
}

}  // namespace
}  // namespace zentaril
