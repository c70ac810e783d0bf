#include "core/flispr/fli_sprites_solve.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>

#include "flispr_fixtures.h"
#include "../convert/photo_fixtures.h"
#include "../convert/warm_refinement.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "core/fli/fli_pair_costs.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/fli_sprites_mc.h"
#include "core/flispr/fli_sprites_solution.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/prg/program.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using test::convert_fli_photo;
using testing::sanitized;

Settings koalafli(Quality quality = Quality::fast) { return test::fli_sprites_settings(Format::koalafli, quality); }

TEST(FliSpritesPairCosts, PenaltyOnlyWhereAColourIsNotAllowed) {
    const RgbImage target = testing::photo_like(160, 200, 4);
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const PaletteLab pal = palette_to_lab(colodore_palette());
    const Dither dither;
    const PairCostTable all = fli_sprites_pair_costs({lab, pal, dither, {2, 1}, 0xFFFF}, DitherMethod::pair2);
    EXPECT_EQ(std::count(all.begin(), all.end(), disallowed_pair_cost), 0);
    const PairCostTable one = fli_sprites_pair_costs({lab, pal, dither, {2, 1}, fli_sprites_bit(5)}, DitherMethod::pair2);
    for (size_t i = 0; i < lab.size(); i += 997)
        for (size_t p = 0; p < pair_count; ++p) {
            if (p == pair_index(5, 5))
                EXPECT_EQ(one[i * pair_count + p], all[i * pair_count + p]);
            else
                EXPECT_EQ(one[i * pair_count + p], disallowed_pair_cost);
        }
    const std::array<uint8_t, pair_count> flags = allowed_pairs(0b0110);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 3);
    EXPECT_EQ(flags[pair_index(1, 2)], 1);
    EXPECT_EQ(flags[pair_index(0, 1)], 0);
}

TEST(SolveFliSprites, RunsOfOrderedAndOtherMethods) {
    const RgbImage target = testing::photo_like(160, 200, 12);
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const PaletteRgb palette = colodore_palette();
    const PaletteLab pal = palette_to_lab(palette);
    const std::optional<EdgeMask> edges;
    // One search as the solve entry makes it; six colours keep the final
    // pass's backgrounds few.
    const uint16_t six = 0b1001'0000'1100'1011;
    const auto search = [&](const Dither& dither, DitherMethod method, bool final_pass) {
        const PairCostTable rows = fli_sprites_pair_costs({lab, pal, dither, {2, 1}, six}, method);
        const FliSpritesParams params{{2, 1}, edges, lab, rows, 160, target, pal, palette,
                                      dither, Fli{}, six, final_pass, false};
        return fli_sprites_search_mc(params, std::nullopt);
    };
    const auto solve = [&](const Dither& dither, Quality quality, uint16_t allowed) {
        return solve_fli_sprites(1, target, palette, allowed, dither, Fli{}, std::nullopt, edges, quality);
    };

    // A target of the wrong size for its kind is an internal error.
    Dither floyd;
    floyd.method = DitherMethod::floyd;
    EXPECT_THROW((void)solve_fli_sprites(0, testing::photo_like(160, 200, 1), palette, 0, floyd, Fli{},
                                         std::nullopt, edges, Quality::fast),
                 std::logic_error);
    EXPECT_THROW((void)solve_fli_sprites(2, testing::photo_like(160, 200, 1), palette, 0, floyd, Fli{},
                                         std::nullopt, edges, Quality::fast),
                 std::logic_error);
    EXPECT_THROW((void)solve_fli_sprites(1, testing::photo_like(150, 200, 1), palette, 0, floyd, Fli{},
                                         std::nullopt, edges, Quality::fast),
                 std::logic_error);
    // An ordered method runs beside method none; the better scoring run
    // wins, the ordered one on equal scores.
    Dither ordered;
    ordered.method = DitherMethod::bayer4;
    const FliSpritesSearchResult a = search(ordered, DitherMethod::bayer4, false);
    const FliSpritesSearchResult b = search(ordered, DitherMethod::none, false);
    const bool none_wins = score_indices(target, b.pixels, palette, 2, 1) < score_indices(target, a.pixels, palette, 2, 1);
    EXPECT_EQ(solve(ordered, Quality::fast, six).pixels, none_wins ? b.pixels : a.pixels);
    // The rest is slow under the sanitizer.
    if (sanitized) return;
    // Best quality runs the winning method once more as the final pass and
    // returns that run.
    EXPECT_EQ(solve(ordered, Quality::best, six).pixels,
              search(ordered, none_wins ? DitherMethod::none : DitherMethod::bayer4, true).pixels);
    // Any other method runs once.
    EXPECT_EQ(solve(floyd, Quality::fast, six).pixels, search(floyd, DitherMethod::floyd, false).pixels);
    // No allowed colour counts as all sixteen.
    EXPECT_EQ(solve(floyd, Quality::fast, 0).pixels, solve(floyd, Quality::fast, 0xFFFF).pixels);
}

TEST(ConvertKoalafli, ObeysTheRulesAndMatchesAtOneThread) { test::expect_solved_at_any_thread_count(koalafli(), 1); }

TEST(ConvertKoalafli, FixedSharedColoursBackgroundsAndSafeForms) {
    // Fixed $D025 and $D026 are the picture's; a background outside the
    // allowed colours is ignored.
    Settings s = koalafli();
    s.fli.d025 = 1;
    s.fli.d026 = 11;
    s.allowed.fill(false);
    for (size_t c : {0, 1, 6, 11, 14}) s.allowed[c] = true;
    s.cells.bg = 3;
    const Conversion c = convert_fli_photo(s);
    test::expect_fli_sprites_solved(c, 1);
    const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(sol->d025, 1);
    EXPECT_EQ(sol->d026, 11);
    EXPECT_NE(c.background, 3);
    for (uint8_t p : c.picture.pixels) EXPECT_TRUE(s.allowed[p]) << int(p);
    // An allowed background is the picture's.
    s.cells.bg = 6;
    EXPECT_EQ(convert_fli_photo(s).background, 6);
    // Colours above 15 count as unset.
    Settings wild = koalafli();
    wild.fli.d025 = 200;
    wild.fli.d026 = 16;
    wild.cells.bg = 99;
    const Conversion w = convert_fli_photo(wild);
    test::expect_fli_sprites_solved(w, 1);
    const FliSpritesSolution* ws = solution_cast<FliSpritesSolution>(w.solution);
    ASSERT_NE(ws, nullptr);
    EXPECT_LT(ws->d025, 16);
    EXPECT_LT(ws->d026, 16);
    EXPECT_NE(ws->d025, ws->d026);
}

TEST(ConvertKoalafli, FixedSharedColoursOutsideTheAllowedOnes) {
    // Fixed $D025 and $D026 are used even when not allowed: the sprites and
    // sprite 0 may show them, nothing else outside the allowed colours
    // appears, and the picture keeps to the rules at best quality too.
    for (Quality q : sanitized ? std::vector{Quality::fast} : std::vector{Quality::fast, Quality::best}) {
        SCOPED_TRACE(int(q));
        Settings s = koalafli(q);
        s.allowed.fill(false);
        for (size_t c : {0, 6, 11, 12, 15}) s.allowed[c] = true;
        s.fli.d025 = 1;
        s.fli.d026 = 7;
        const Conversion c = convert_fli_photo(s, 5);
        const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
        ASSERT_NE(sol, nullptr);
        EXPECT_EQ(sol->d025, 1);
        EXPECT_EQ(sol->d026, 7);
        for (uint8_t p : c.picture.pixels) EXPECT_TRUE(s.allowed[p] || p == 1 || p == 7) << int(p);
        for (uint8_t b : sol->band_colors) EXPECT_TRUE(s.allowed[b]) << int(b);
        if (test::have_peer_python()) {
            EXPECT_EQ(test::fli_sprites_rules(c), "ok");
        }
    }
}

TEST(ConvertKoalafli, ColumnsOfSpriteZeroAndTheRightEdge) {
    Settings s = koalafli();
    s.dither.method = DitherMethod::none;
    const Conversion c = convert_fli_photo(s, 11);
    const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
    ASSERT_NE(sol, nullptr);
    const BandGrid& grid = band_grid();
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 12; ++x) {
            const uint8_t p = c.picture.pixels[y * 160 + x];
            EXPECT_TRUE(p == sol->d025 || p == sol->d026 || p == sol->band_colors[grid.sprite0_band[y / 2]])
                << x << "," << y;
        }
    test::expect_fli_sprites_solved(c, 1);
    if (!test::have_peer_python()) return;
    // The checker finds a broken sprite 0 and a broken FLI cell of the
    // columns no sprite covers.
    Conversion broken = c;
    const uint8_t bg = *c.background;
    for (uint8_t v = 0; v < 16; ++v)
        if (v != sol->d025 && v != sol->d026 && v != sol->band_colors[grid.sprite0_band[5]]) {
            broken.picture.pixels[10 * 160 + 3] = v;
            break;
        }
    EXPECT_EQ(test::fli_sprites_rules(broken).substr(0, 8), "sprite 0");
    broken = c;
    std::vector<uint8_t> others;
    for (uint8_t v = 0; v < 16 && others.size() < 4; ++v)
        if (v != bg) others.push_back(v);
    for (size_t x = 156; x < 160; ++x) broken.picture.pixels[40 * 160 + x] = others[x - 156];
    EXPECT_EQ(test::fli_sprites_rules(broken).substr(0, 8), "FLI cell");
}

TEST(ConvertKoalafli, BestQualityRefinesAndStillObeysTheRules) {
    Settings s = koalafli(Quality::best);
    if (sanitized) {
        s.allowed.fill(false);
        for (size_t c : {0, 1, 6, 14}) s.allowed[c] = true;
    }
    // Error diffusion re-diffuses the whole picture under the masks, so
    // sprite 0 and the opaque sprite pixels must be in them.
    Settings diffused = s;
    diffused.dither.method = DitherMethod::floyd;
    test::expect_fli_sprites_solved(convert_fli_photo(diffused, 9), 1);
    const Conversion best = convert_fli_photo(s, 9);
    test::expect_fli_sprites_solved(best, 1);
    if (sanitized) return;
    const Conversion fast = convert_fli_photo(koalafli(), 9);
    EXPECT_LE(score_indices(best.target, best.picture.pixels, best.palette, 2, 1),
              score_indices(fast.target, fast.picture.pixels, fast.palette, 2, 1));
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(convert_fli_photo(s, 9).picture.pixels, best.picture.pixels);
}

// The refinement after a fast conversion of the same target takes that
// conversion's trials again rather than searching them anew: its picture
// must be the one a refinement after another target's conversion makes.
TEST(ConvertFliSprites, BestAfterFastOfTheSameTargetIsBestAfterAnother) {
    for (Format f : {Format::hiresfli, Format::koalafli}) {
        SCOPED_TRACE(enum_id(f));
        const auto [cold, warm] =
            test::cold_and_warm_best(test::fli_sprites_settings(f, Quality::fast), convert_fli_photo);
        EXPECT_EQ(warm.picture.pixels, cold.picture.pixels);
        EXPECT_EQ(warm.background, cold.background);
        const FliSpritesSolution* a = solution_cast<FliSpritesSolution>(warm.solution);
        const FliSpritesSolution* b = solution_cast<FliSpritesSolution>(cold.solution);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->band_colors, b->band_colors);
        EXPECT_EQ(a->d025, b->d025);
        EXPECT_EQ(a->d026, b->d026);
    }
}

TEST(ConvertFliSprites, ViewDataAndViewerOfAConvertedPicture) {
    // Both formats convert, and their view, C64 data and viewer are built
    // on the split of the picture they are given.
    Settings hires = koalafli();
    hires.format = Format::hiresfli;
    hires = normalize_settings(hires);
    for (const Settings& s : {koalafli(), hires}) {
        const Conversion c = convert_fli_photo(s);
        ASSERT_TRUE(c.solution);
        const Result<std::vector<uint8_t>> data = c.solution->c64_data(c.picture.pixels);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), s.format == Format::koalafli ? 15343u : 14342u);
        const auto program = c.solution->viewer_program(c.picture.pixels);
        ASSERT_TRUE(program) << program.error();
        const ModeView v = c.solution->view(c.picture);
        EXPECT_FALSE(v.report.contains("unbuilt"));
        EXPECT_EQ(v.report["bytes"], data->size());
        EXPECT_THROW((void)c.solution->view(Picture::filled(c.picture.width, 199)), std::logic_error);
        EXPECT_THROW((void)c.solution->c64_data(std::vector<uint8_t>(10)), std::logic_error);
    }
}

}  // namespace
}  // namespace zentaril
