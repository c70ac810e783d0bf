// The first step and the two bitmap layers of the bitmap-with-sprites
// solve: small hand-made tables where the arithmetic shows, the photo-like
// picture where the pieces must fit together.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <tbb/global_control.h>

#include "../convert/photo_fixtures.h"
#include "core/bitmapspr/hires_layer.h"
#include "core/bitmapspr/koala_layer.h"
#include "core/bitmapspr/screen_sizes.h"
#include "core/bitmapspr/sprite_first_step.h"
#include "core/bitmapspr/sprite_placement.h"
#include "core/convert/cells/cell_choice.h"
#include "core/convert/dither/dither.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

const PaletteRgb palette = colodore_palette();
const PaletteLab palette_lab = palette_to_lab(palette);

struct Job {
    RgbImage target;
    Settings settings;
    SpriteSettings sprites;
    uint16_t allowed;
    [[nodiscard]] KoalaSpritesInput input() const {
        return {target, settings, palette, palette_lab, allowed, sprites, settings.format != Format::hiresspr};
    }
};

Job job(Format format, uint16_t allowed = 0xFFFF, uint32_t seed = 3) {
    Settings s = testing::sprite_test_settings(format);
    return {testing::photo_like(320, 200, seed), s, normalize_sprite_settings(s.ks), allowed};
}

TEST(FirstStep, ColourDistancesBarPairsAndSplitHalves) {
    const Lab pixels[] = {palette_lab[3], {50.0f, 0.0f, 0.0f}};
    const std::vector<float> d = color_distances(pixels, palette_lab, 0xFFFF & ~(1 << 5));
    EXPECT_EQ(d[3], 0.0f);
    EXPECT_EQ(d[5], barred_distance);
    EXPECT_EQ(d[16 + 5], barred_distance);
    EXPECT_FLOAT_EQ(d[16 + 1], std::sqrt(lab_distance(pixels[1], palette_lab[1])));

    std::vector<float> rows(3 * 136, 1.0f);
    const std::vector<size_t> barred = disallowed_pairs(0xFFFF & ~(1 << 15));
    ASSERT_EQ(barred.size(), 16u);
    block_disallowed_pairs(rows, barred);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_TRUE(std::isinf(rows[r * 136 + pair_index(0, 15)]));
        EXPECT_TRUE(std::isinf(rows[r * 136 + pair_index(15, 15)]));
        EXPECT_EQ(rows[r * 136 + pair_index(0, 14)], 1.0f);
    }

    // Halves exactly 20 apart are one colour; 20.01 apart are split.
    std::vector<Lab> full(64000, Lab{50.0f, 0.0f, 0.0f});
    full[1] = {70.0f, 0.0f, 0.0f};
    full[3] = {70.01f, 0.0f, 0.0f};
    const HalfDifferences halves = half_differences(full);
    EXPECT_EQ(halves.split[0], 0);
    EXPECT_EQ(halves.split[1], 1);
    EXPECT_FLOAT_EQ(halves.merge_costs[0], 100.0f);
}

// The distances four colours at a time are the one-colour formula's bit for
// bit, at one thread and at many.
TEST(FirstStep, ColourDistancesAreThePlainFormulasBitForBit) {
    const Job j = job(Format::koalaspr);
    std::vector<Lab> pixels = colors_to_lab(j.target.pixels);
    pixels[7] = {std::nanf(""), 0.0f, 0.0f};
    pixels[8] = {-0.0f, 1e30f, -1e-30f};
    const uint16_t allowed = 0xFFFF & ~(1 << 5) & ~(1 << 12);
    std::vector<uint32_t> plain(pixels.size() * 16);
    for (size_t p = 0; p < pixels.size(); ++p)
        for (size_t v = 0; v < 16; ++v)
            plain[16 * p + v] = std::bit_cast<uint32_t>(
                (allowed >> v & 1) ? std::sqrt(lab_distance(pixels[p], palette_lab[v])) : barred_distance);
    for (const size_t threads : {size_t(1), size_t(8)}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const std::vector<float> d = color_distances(pixels, palette_lab, allowed);
        ASSERT_EQ(d.size(), plain.size());
        for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(std::bit_cast<uint32_t>(d[i]), plain[i]) << i << " " << threads;
    }
}

TEST(FirstStep, SharedColoursFallBackAndStayApart) {
    const auto flat = [](std::array<double, 16> t) { return [t](std::optional<uint8_t>) { return t; }; };
    std::array<double, 16> totals{};
    totals[4] = totals[9] = 3.0;
    totals[12] = 2.0;
    // The lower colour wins equal totals; the second slot can't repeat it.
    EXPECT_EQ(choose_shared_colors(std::nullopt, std::nullopt, 0xFFFF, 0, flat(totals), {}),
              (std::array<uint8_t, 2>{4, 9}));
    // A given colour stays; NaN never wins.
    totals[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(choose_shared_colors(uint8_t(9), std::nullopt, 0xFFFF, 0, flat(totals), {}),
              (std::array<uint8_t, 2>{9, 4}));
    // Everything excluded: the fallback, then apart.
    const uint8_t background[] = {0};
    EXPECT_EQ(choose_shared_colors(std::nullopt, std::nullopt, 0x0003, 0xFFFF, flat(totals), background),
              (std::array<uint8_t, 2>{1, 0}));
    // A single allowed colour: both take it.
    EXPECT_EQ(choose_shared_colors(std::nullopt, std::nullopt, 0x0040, 0xFFBF, flat(totals), {}),
              (std::array<uint8_t, 2>{6, 6}));
}

// The hires shared-colour totals, four colours at a time, are the plain
// loop's colour by colour, bit for bit, with NaN, infinities, signed zeros
// and gains below the other colour's among them. Those are in colours 0-5
// alone, so that the others' sums stay numbers unless the other colour is
// one of them.
TEST(FirstStep, HiresSharedTotalsAreThePlainLoopsBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::array<float, 8> specials = {nan, inf, -inf, -0.0f, 0.0f, 1e-30f, -2.5f, 3e7f};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> spread(-40.0f, 60.0f);
    std::vector<float> gains(16 * 3001);
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = i % 16 < 6 && rng() % 50 == 0 ? specials[rng() % specials.size()] : spread(rng);
    for (const std::optional<uint8_t> other : {std::optional<uint8_t>{}, std::optional<uint8_t>{0},
                                               std::optional<uint8_t>{7}, std::optional<uint8_t>{0x1F}}) {
        std::array<double, 16> plain{};
        for (size_t e = 0; e < gains.size() / 16; ++e) {
            const float* g = gains.data() + 16 * e;
            for (size_t c = 0; c < 16; ++c)
                plain[c] += other ? double(std::max(g[c] - g[*other & 15], 0.0f)) : double(g[c]);
        }
        // Which NaN a sum of two NaNs keeps is the compiler's choice of
        // operand order, so any NaN stands for any other.
        const auto bits = [](double v) { return std::isnan(v) ? uint64_t(0x7FF8) << 48 : std::bit_cast<uint64_t>(v); };
        const std::array<double, 16> fast = hires_shared_totals(gains, other);
        for (size_t c = 0; c < 16; ++c) ASSERT_EQ(bits(fast[c]), bits(plain[c])) << c;
    }
}

TEST(FirstStep, KoalaVariantChoosesBackgroundReserveAndSharedColours) {
    Job j = job(Format::koalaspr);
    j.settings.cells.bg = 6;
    const MetricReference ref = metric_reference(j.target, palette);
    KoalaFirstStep step = koala_first_step(j.input(), ref);
    EXPECT_EQ(step.first.background, 6);
    EXPECT_EQ(step.context.fixed, std::vector<uint8_t>{6});
    EXPECT_EQ(step.context.free_colors, 3u);
    EXPECT_NE(step.first.d025, step.first.d026);
    EXPECT_NE(step.first.d025, 6);
    for (const uint16_t set : step.context.cell_sets) EXPECT_TRUE(set & (1 << 6));
    // The first step's picture is the halved target quantised under its
    // cells, each wide pixel doubled.
    EXPECT_EQ(step.context.pair_costs.size(), 32000u * 136);
    for (size_t p = 0; p < 64000; p += 2) ASSERT_EQ(step.first.picture.pixels[p], step.first.picture.pixels[p + 1]);

    // A reserve equal to the background adds nothing to the fixed colours
    // but still takes a place.
    j.settings.cells.reserve = 6;
    step = koala_first_step(j.input(), ref);
    EXPECT_EQ(step.context.fixed, std::vector<uint8_t>{6});
    EXPECT_EQ(step.context.free_colors, 2u);
    EXPECT_EQ(step.first.reserve, std::optional<uint8_t>(6));

    // With colours 0 and 1 only and background 0, $D025 takes 1 and $D026
    // falls back to 0.
    Job two = job(Format::koalaspr, 0x0003);
    two.settings.cells.bg = 0;
    step = koala_first_step(two.input(), ref);
    EXPECT_EQ(step.first.d025, 1);
    EXPECT_EQ(step.first.d026, 0);
    EXPECT_TRUE(std::isinf(step.context.pair_costs[pair_index(0, 2)]));

    // Given shared colours stay.
    Job fixed = job(Format::koalaspr);
    fixed.sprites.d025 = 5;
    step = koala_first_step(fixed.input(), ref);
    EXPECT_EQ(step.first.d025, 5);
    EXPECT_NE(step.first.d026, 5);
}

// The Koala layer alone under the cells a method's pair costs choose,
// quantised with the settings' own dither, and its score.
std::pair<Picture, double> koala_pass(const Job& j, DitherMethod method) {
    const RgbImage halved = halve_width(j.target);
    const std::vector<Lab> lab = colors_to_lab(halved.pixels);
    const PairCostTable costs =
        cell_pair_costs_for_method(lab, 160, 200, palette_lab, 4, 8, method, j.settings.dither.spread);
    const BackgroundChoice choice =
        best_background(costs, 32, 3, std::nullopt, j.allowed, candidate_colors(lab, palette_lab, j.allowed, 4));
    const std::vector<uint8_t> wide = quantize(halved, palette_lab, j.settings.dither,
                                               expand_cell_masks(choice.masks, 160, 200, 4, 8), std::nullopt, 2, 1);
    Picture p = Picture::filled(320, 200);
    for (size_t i = 0; i < 64000; ++i) p.pixels[i] = wide[(i / 320) * 160 + (i % 320) / 2];
    double score = 0.0;
    for (float e : pixel_errors(metric_reference(j.target, palette), p.pixels)) score += e;
    return {p, score};
}

TEST(FirstStep, OrderedDitherAlsoTriesMethodNoneAndKeepsTheLowerScore) {
    Job j = job(Format::koalaspr);
    j.settings.dither.method = DitherMethod::bayer4;
    const auto [ordered, ordered_score] = koala_pass(j, DitherMethod::bayer4);
    const auto [plain, plain_score] = koala_pass(j, DitherMethod::none);
    ASSERT_NE(ordered.pixels, plain.pixels);
    const Picture& better = plain_score < ordered_score ? plain : ordered;
    const MetricReference ref = metric_reference(j.target, palette);
    EXPECT_EQ(koala_first_step(j.input(), ref).first.picture.pixels, better.pixels);

    // Diffusion runs one pass, its own.
    j.settings.dither.method = DitherMethod::floyd;
    EXPECT_EQ(koala_first_step(j.input(), ref).first.picture.pixels, koala_pass(j, DitherMethod::floyd).first.pixels);
}

TEST(FirstStep, HiresVariantWithTwoColoursAndOne) {
    const Job j = job(Format::hiresspr, 0x0003);
    const MetricReference ref = metric_reference(j.target, palette);
    const HiresFirstStep step = hires_first_step(j.input(), ref);
    std::array<double, 2> total{};
    for (size_t e = 0; e < 32000; ++e)
        for (size_t c = 0; c < 2; ++c) total[c] += step.gains[16 * e + c];
    EXPECT_EQ(step.first.d025, total[1] > total[0] ? 1 : 0);
    EXPECT_EQ(step.first.d026, 1 - step.first.d025);
    for (uint8_t p : step.first.picture.pixels) ASSERT_LT(p, 2);

    const Job one = job(Format::hiresspr, 0x0100);
    const HiresFirstStep single = hires_first_step(one.input(), ref);
    EXPECT_EQ(single.first.d025, 8);
    EXPECT_EQ(single.first.d026, 8);
}

// The first step leaves every cell's prices for the re-solves when they are
// the prices of the context it hands on, bit for bit, and none when an
// ordered method won over the trial with no dithering, which came last.
TEST(FirstStep, HiresKeepsTheCellPricesOfTheContextItHandsOn) {
    const Job reference_job = job(Format::hiresspr);
    const MetricReference ref = metric_reference(reference_job.target, palette);
    for (DitherMethod method : {DitherMethod::pair2, DitherMethod::floyd, DitherMethod::bayer4}) {
        SCOPED_TRACE(int(method));
        Job j = job(Format::hiresspr);
        j.settings.dither.method = method;
        HiresCellPrices prices;
        prices.mark_priced(7);  // a stale mark, cleared first
        const HiresFirstStep step = hires_first_step(j.input(), ref, &prices);
        EXPECT_EQ(step.first.picture.pixels, hires_first_step(j.input(), ref).first.picture.pixels);
        const HiresLayerContext& ctx = step.context;
        const bool none_won = ctx.dither_context.kind == DitherContext::Kind::none;
        const bool kept = !is_ordered(method) || none_won;
        const PairPricer pricer(ctx.dither_context, ctx.palette_lab, ctx.dither.spread);
        std::array<float, 136> want;
        for (size_t cell = 0; cell < 1000; ++cell) {
            ASSERT_EQ(prices.priced(cell), kept) << cell;
            if (!kept || cell % 97 != 0) continue;
            for (size_t k = 0; k < 64; ++k) {
                pricer.price_all(ctx.target_lab[((cell / 40) * 8 + k / 8) * 320 + (cell % 40) * 8 + k % 8], want.data());
                for (size_t i = 0; i < 136; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(prices.cell(cell)[136 * k + i]), std::bit_cast<uint32_t>(want[i]));
            }
        }
    }
}

TEST(HiresLayer, PairChoiceAndGainsOfBarredColours) {
    std::vector<double> sums(136, 5.0);
    sums[pair_index(2, 7)] = 1.0;
    sums[pair_index(3, 4)] = 1.0;
    EXPECT_EQ(hires_pair_choice(sums, allowed_pairs(0xFFFF)), (1 << 2) | (1 << 7));
    EXPECT_EQ(hires_pair_choice(sums, allowed_pairs(0xFFFF & ~(1 << 7))), (1 << 3) | (1 << 4));
    EXPECT_EQ(hires_pair_choice(sums, allowed_pairs(0)), 1);

    const Job j = job(Format::hiresspr, 0x0FFF);
    const HiresFirstStep step = hires_first_step(j.input(), metric_reference(j.target, palette));
    for (size_t e = 0; e < 32000; ++e)
        for (size_t c = 12; c < 16; ++c) ASSERT_EQ(step.gains[16 * e + c], 0.0f);
    const std::vector<float> mc = multicolor_gains_from_hires(step.gains, 1, 2);
    for (size_t e = 0; e < 32000; e += 37)
        for (size_t v = 0; v < 16; ++v)
            ASSERT_EQ(mc[16 * e + v], std::max({step.gains[16 * e + v], step.gains[16 * e + 1], step.gains[16 * e + 2]}));
    std::vector<float> nan_row(16, std::numeric_limits<float>::quiet_NaN());
    nan_row[1] = 3.0f;
    EXPECT_EQ(multicolor_gains_from_hires(nan_row, 1, 2)[5], 3.0f);

    // Rows of NaNs, signed zeros and ties, four colours at a time as the
    // plain loop colour by colour, bit for bit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 6> values = {nan, -0.0f, 0.0f, 1.0f, 2.0f, -1.0f};
    std::mt19937 rng(5);
    std::vector<float> rows(16 * 500);
    for (float& v : rows) v = values[rng() % values.size()];
    for (const auto& [d025, d026] : {std::pair{1, 2}, std::pair{0, 15}, std::pair{7, 7}}) {
        const std::vector<float> fast = multicolor_gains_from_hires(rows, uint8_t(d025), uint8_t(d026));
        for (size_t e = 0; e < 500; ++e)
            for (size_t v = 0; v < 16; ++v) {
                const float* g = rows.data() + 16 * e;
                float best = g[v];
                for (const int shared : {d025, d026})
                    if (std::isnan(best) || g[shared] > best) best = g[shared];
                ASSERT_EQ(std::bit_cast<uint32_t>(fast[16 * e + v]), std::bit_cast<uint32_t>(best)) << e << " " << v;
            }
    }
}

// The hires gains belong to picture pixels but are read on the wide grid:
// the table's producer and its readers (the colour choice, the placement's
// box sums, the shared-colour totals) must all count the same two pixels.
TEST(HiresLayer, TheGainGridAgreesWithEveryReader) {
    const Job j = job(Format::hiresspr);
    const HiresFirstStep step = hires_first_step(j.input(), metric_reference(j.target, palette));
    const HiresLayerContext& ctx = step.context;
    const PairPricer pricer(ctx.dither_context, ctx.palette_lab, ctx.dither.spread);
    const auto pixel = [&](size_t x, size_t y) { return hires_pixel_gains(ctx, pricer, ctx.cell_pairs, y * 320 + x); };

    for (size_t e = 0; e < 32000; e += 211) {
        const auto left = pixel(2 * (e % 160), e / 160), right = pixel(2 * (e % 160) + 1, e / 160);
        for (size_t v = 0; v < 16; ++v) ASSERT_EQ(step.gains[16 * e + v], left[v] + right[v]);
    }

    // A sprite's box sum over its 24 x 21 picture pixels, for every colour.
    const int32_t x = 120, y = 60;
    std::array<double, 16> by_pixel{};
    for (int32_t r = 0; r < 21; ++r)
        for (int32_t c = 0; c < 24; ++c) {
            const auto g = pixel(size_t(x + c), size_t(y + r));
            for (size_t v = 0; v < 16; ++v) by_pixel[v] += g[v];
        }
    SpriteGains gains{step.gains, multicolor_gains_from_hires(step.gains, step.first.d025, step.first.d026)};
    SpriteSettings blend0;
    blend0.blend = 0.0f;
    const SpritePlacer placer(blend0, gains, 0xFFFF, step.first.d025, step.first.d026);
    size_t best = 0;
    for (uint8_t v = 0; v < 16; ++v) {
        EXPECT_NEAR(placer.base_score(0, v, size_t(y) * placement_columns + size_t(x) / 2), by_pixel[v],
                    1e-3 * std::max(1.0, std::abs(by_pixel[v])));
        if (by_pixel[v] > by_pixel[best]) best = v;
    }
    std::vector<PlacedSprite> sprites = {{x, y, false, 0, std::nullopt}};
    choose_sprite_colors({}, sprites, gains, 0xFFFF, step.first.d025, step.first.d026);
    EXPECT_EQ(sprites[0].own, best);
}

TEST(HiresLayer, WithoutSpritesTheLayerIsTheFirstStepQuantised) {
    const Job j = job(Format::hiresspr);
    const HiresFirstStep step = hires_first_step(j.input(), metric_reference(j.target, palette));
    std::vector<PlacedSprite> none;
    const Picture shown = solve_hires_layer_with_sprites(step.context, none, step.first.d025, step.first.d026);
    EXPECT_EQ(shown.pixels, step.first.picture.pixels);
}

// The first step prices each pixel once for its cell's sums and its gains:
// both must be what the cell sums and the gain table make on their own,
// the gains worked out four colours at a time those of the plain loop over
// each pixel's prices, bit for bit, at one thread and at many.
TEST(HiresLayer, FirstStepSumsAndGainsAreThoseOfTheirOwnProducers) {
    const Job j = job(Format::hiresspr, 0x7FFE);
    const HiresFirstStep step = hires_first_step(j.input(), metric_reference(j.target, palette));
    {
        const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        const HiresFirstStep alone = hires_first_step(j.input(), metric_reference(j.target, palette));
        ASSERT_EQ(alone.gains.size(), step.gains.size());
        EXPECT_EQ(std::memcmp(alone.gains.data(), step.gains.data(), 4 * step.gains.size()), 0);
    }
    HiresLayerContext ctx = step.context;
    const PairPricer pricer(ctx.dither_context, ctx.palette_lab, ctx.dither.spread);
    // The plain sums, pixel by pixel and pair by pair, for some cells.
    std::array<float, 136> costs;
    for (size_t cell = 0; cell < 1000; cell += 53) {
        std::array<double, 136> plain{};
        for (size_t k = 0; k < 64; ++k) {
            pricer.price_all(ctx.target_lab[((cell / 40) * 8 + k / 8) * 320 + (cell % 40) * 8 + k % 8], costs.data());
            for (size_t i = 0; i < 136; ++i) plain[i] += double(costs[i]);
        }
        for (size_t i = 0; i < 136; ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(ctx.cell_sums[136 * cell + i]), std::bit_cast<uint64_t>(plain[i]));
    }
    for (size_t cell = 0; cell < 1000; ++cell) {
        const std::array<double, 136> sums = hires_cell_pair_sums(ctx.target_lab, pricer, cell);
        ASSERT_TRUE(std::equal(sums.begin(), sums.end(), ctx.cell_sums.begin() + std::ptrdiff_t(136 * cell)))
            << "cell " << cell;
        ASSERT_EQ(ctx.cell_pairs[cell], hires_pair_choice(sums, ctx.pair_allowed)) << "cell " << cell;
    }
    ctx.first_gains.clear();
    const std::vector<float> plain = hires_gain_table(ctx, ctx.cell_pairs);
    ASSERT_EQ(plain.size(), step.gains.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(step.gains[i]), std::bit_cast<uint32_t>(plain[i])) << i;
}

// Prices kept from one re-solve serve the next on the same context, whose
// sprites cover some of the same cells and some others.
TEST(HiresLayer, KeptCellPricesSolveAsFreshOnes) {
    const Job j = job(Format::hiresspr);
    const HiresFirstStep step = hires_first_step(j.input(), metric_reference(j.target, palette));
    const uint8_t d025 = step.first.d025, d026 = step.first.d026;
    std::vector<PlacedSprite> first = {{40, 30, false, 1, std::nullopt}, {200, 120, true, 5, std::nullopt}};
    std::vector<PlacedSprite> second = {{40, 30, false, 1, std::nullopt}, {120, 90, false, 7, std::nullopt}};
    HiresCellPrices kept;
    (void)solve_hires_layer_with_sprites(step.context, first, d025, d026, kept);
    std::vector<PlacedSprite> again = second;
    const Picture from_kept = solve_hires_layer_with_sprites(step.context, again, d025, d026, kept);
    const Picture fresh = solve_hires_layer_with_sprites(step.context, second, d025, d026);
    EXPECT_EQ(from_kept.pixels, fresh.pixels);
    EXPECT_EQ(again, second);
    // A second store made while the first lives has storage of its own.
    HiresCellPrices other;
    EXPECT_NE(other.cell(0), kept.cell(0));
}

// The pairs and colour sums a re-solve keeps serve the next only where what
// they were worked out from is the same. Through a run of sprite lists on one
// store: each cell's pair is the pair worked out with no store, each
// sprite's colour sums are those a fresh store works out, and whole solves
// give what fresh ones give. Sprite 0 keeps its own colour by its pin, so a
// change of it reaches the cells it shows in.
TEST(HiresLayer, KeptAnswersAreTheWorkItself) {
    const Job j = job(Format::hiresspr);
    const HiresFirstStep step = hires_first_step(j.input(), metric_reference(j.target, palette));
    HiresLayerContext ctx = step.context;
    ctx.settings.pins = {SpritePin{120, 90, 1, PinKind::automatic, 1}};
    const uint8_t d025 = step.first.d025, d026 = step.first.d026;
    const PairPricer pricer(ctx.dither_context, ctx.palette_lab, ctx.dither.spread);
    const auto sprite = [](int32_t x, int32_t y, bool mc, uint8_t own, bool pinned = false) {
        return PlacedSprite{x, y, mc, own, pinned ? std::optional<size_t>(0) : std::nullopt};
    };
    const std::vector<std::vector<PlacedSprite>> lists = {
        {sprite(120, 90, false, 1, true), sprite(120, 111, false, 5), sprite(200, 120, true, 5)},
        // one dropped
        {sprite(120, 90, false, 1, true), sprite(120, 111, false, 5)},
        // the pinned one in another colour
        {sprite(120, 90, false, 9, true), sprite(120, 111, false, 5)},
        // another kind
        {sprite(120, 90, true, 9, true), sprite(120, 111, false, 5)},
        // moved by a wide pixel and by a line
        {sprite(122, 90, true, 9, true), sprite(120, 112, false, 5)},
        // back where they were
        {sprite(120, 90, true, 9, true), sprite(120, 111, false, 5)},
    };
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        const std::optional<tbb::global_control> one =
            threaded ? std::nullopt
                     : std::make_optional<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
        HiresCellPrices kept, solves;
        std::vector<uint16_t> sets = ctx.cell_pairs;
        for (size_t i = 0; i < lists.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<PlacedSprite> sprites = lists[i];
            const std::vector<SpriteCover> cover =
                sprite_owner_map(sprites, sprite_edge_masks(sprites, ctx.settings.blend));
            const HiresCellJob with{ctx, pricer, cover, sprites, d025, d026, &kept};
            const HiresCellJob without{ctx, pricer, cover, sprites, d025, d026, nullptr};
            std::vector<uint16_t> plain(1000);
            tbb::parallel_for(size_t(0), size_t(1000), [&](size_t cell) {
                sets[cell] = solve_hires_cell_with_sprites(with, cell);
                plain[cell] = solve_hires_cell_with_sprites(without, cell);
            });
            ASSERT_EQ(sets, plain);

            // The colour choice on these pairs, then on them with one pair
            // under sprite 1 changed.
            std::vector<uint16_t> other = sets;
            other[16 + 40 * 15] = other[16 + 40 * 15] == 0x3 ? 0xC : 0x3;
            for (const std::vector<uint16_t>* pairs : {&sets, &other}) {
                std::vector<PlacedSprite> chosen = sprites, from_fresh = sprites;
                HiresCellPrices fresh;
                choose_hires_sprite_colors(ctx, pricer, *pairs, chosen, d025, d026, kept);
                choose_hires_sprite_colors(ctx, pricer, *pairs, from_fresh, d025, d026, fresh);
                ASSERT_EQ(chosen, from_fresh);
                ASSERT_EQ(kept.last_sums().size(), fresh.last_sums().size());
                for (size_t k = 0; k < fresh.last_sums().size(); ++k)
                    for (size_t v = 0; v < 16; ++v)
                        ASSERT_EQ(std::bit_cast<uint64_t>(kept.last_sums()[k].sums[v]),
                                  std::bit_cast<uint64_t>(fresh.last_sums()[k].sums[v]))
                            << k << " " << v;
            }

            std::vector<PlacedSprite> again = lists[i], alone = lists[i];
            const Picture from_kept = solve_hires_layer_with_sprites(ctx, again, d025, d026, solves);
            EXPECT_EQ(from_kept.pixels, solve_hires_layer_with_sprites(ctx, alone, d025, d026).pixels);
            EXPECT_EQ(again, alone);
        }
    }
}

// A shown pixel's prices lowered by the sprite's colours, four pairs at a
// time, are the plain loop's over the pair table bit for bit: ties of
// signed zeros and infinities keep the operand the plain loop keeps.
TEST(HiresLayer, PricesWithASpriteAreThePlainLoops) {
    using bitmap_screen::lower;
    const PairTable& table = build_pair_table();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float zero_share;  // of prices that are a zero, of either sign
        bool infinite;     // some prices and lowest ones infinite
    };
    for (const Case& c : {Case{"spread", 0.0f, false}, Case{"zeros", 0.5f, false}, Case{"infinities", 0.2f, true}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto value = [&] {
            const float u = unit(rng);
            if (u < c.zero_share) return u < c.zero_share / 2 ? -0.0f : 0.0f;
            if (c.infinite && u > 0.9f) return inf;
            return std::floor(unit(rng) * 8.0f) * 0.25f;  // ties are common
        };
        for (size_t trial = 0; trial < 200; ++trial) {
            std::array<float, 136> cost;
            std::array<float, 16> with;
            for (float& v : cost) v = value();
            for (float& v : with) v = value();
            const float with_sprite = value();
            std::array<double, 136> fast, plain;
            // Sums from -0 show which zero each pair kept.
            for (size_t i = 0; i < 136; ++i) fast[i] = plain[i] = trial % 2 ? -0.0 : double(trial) * 0.125 + double(i);
            add_prices_with_sprite(cost.data(), with.data(), with_sprite, fast.data());
            for (size_t i = 0; i < 136; ++i) {
                float v = lower(cost[i], with[table.pairs[i][0]]);
                v = lower(v, with[table.pairs[i][1]]);
                plain[i] += double(lower(v, with_sprite));
            }
            for (size_t i = 0; i < 136; ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(fast[i]), std::bit_cast<uint64_t>(plain[i])) << trial << " " << i;
        }
    }
}

TEST(KoalaLayer, SharedGainsOfAHandMadeLine) {
    // Every pixel of line 0 has a cell of colour 0 alone, costing 100; colour
    // 3 alone costs 25 and every other pair 100.
    PairCostTable costs(32000 * 136, 100.0f);
    for (size_t c = 0; c < 160; ++c) costs[koala_pair_row(c) + pair_index(3, 3)] = 25.0f;
    const std::vector<uint16_t> sets(1000, 1);
    std::array<double, 16> g = shared_color_gains(sets, costs, std::nullopt, 0);
    EXPECT_DOUBLE_EQ(g[3], 160 * 5.0);
    EXPECT_DOUBLE_EQ(g[4], 0.0);
    // With 3 already there it gains nothing more.
    g = shared_color_gains(sets, costs, uint8_t(3), 0);
    EXPECT_DOUBLE_EQ(g[3], 0.0);
}

// A hand-made Koala cost table: every `nan_every`th cost not a number
// among costs of every size, cells of one or two colours, and the cheapest
// costs over each pixel's cell set.
struct HandMadeCosts {
    PairCostTable costs = PairCostTable(32000 * 136);
    std::vector<uint16_t> sets = std::vector<uint16_t>(1000);
    std::vector<float> bests;

    explicit HandMadeCosts(size_t nan_every) {
        for (size_t i = 0; i < costs.size(); ++i)
            costs[i] = i % nan_every == 0 ? std::nanf("") : float((i * 2654435761u) % 100000) / 7.0f;
        for (size_t cell = 0; cell < 1000; ++cell)
            sets[cell] = uint16_t((1u << cell % 16) | (cell % 3 ? 1u << (cell * 7 % 16) : 0u));
        bests = cell_set_bests(sets, costs);
    }
};

// `shared_color_gains` as the plain loop gives it, colour by colour, from
// the cheapest costs over each pixel's cell set.
std::array<double, 16> plain_shared_gains(std::span<const uint16_t> sets, std::span<const float> costs,
                                          std::span<const float> bests, std::optional<uint8_t> chosen,
                                          size_t line) {
    using bitmap_screen::lower;
    const PairIndex& idx = pair_index_table();
    std::array<double, 16> sums{};
    for (size_t c = 0; c < 160; ++c) {
        const size_t wide = line * 160 + c;
        const float* row = costs.data() + koala_pair_row(wide);
        const float* best = bests.data() + 16 * wide;
        const uint16_t set = sets[c / 4 + 40 * (line / 8)];
        float e = std::numeric_limits<float>::infinity();
        for (size_t v = 0; v < 16; ++v)
            if (set >> v & 1) e = lower(e, best[v]);
        if (chosen) e = lower(lower(e, best[*chosen]), row[idx[*chosen][*chosen]]);
        for (size_t j = 0; j < 16; ++j) {
            float with = lower(best[j], row[idx[j][j]]);
            if (chosen) with = lower(with, row[idx[*chosen][j]]);
            sums[j] += double(std::sqrt(e) - std::sqrt(lower(e, with)));
        }
    }
    return sums;
}

// `sprite_color_gains` as the plain loop gives it, colour by colour, for a
// wide pixel whose halves are not split.
PixelSpriteGains plain_sprite_gains(std::span<const float> costs, std::span<const float> bests, uint16_t set,
                                    uint8_t d025, uint8_t d026, size_t wide) {
    using bitmap_screen::lower;
    const PairIndex& idx = pair_index_table();
    const float* row = costs.data() + koala_pair_row(wide);
    const float* best = bests.data() + 16 * wide;
    const auto diag = [&](size_t i) { return row[idx[i][i]]; };
    float b = std::numeric_limits<float>::infinity();
    for (size_t v = 0; v < 16; ++v)
        if (set >> v & 1) b = lower(b, best[v]);
    float shared = lower(b, best[d025]);
    shared = lower(shared, best[d026]);
    shared = lower(shared, row[idx[d025][d026]]);
    shared = lower(shared, diag(d025));
    shared = lower(shared, diag(d026));
    PixelSpriteGains out;
    for (size_t i = 0; i < 16; ++i) {
        float m = lower(shared, best[i]);
        m = lower(m, diag(i));
        m = lower(m, row[idx[d025][i]]);
        m = lower(m, row[idx[d026][i]]);
        out.multicolor[i] = std::max(0.0f, 2.0f * (std::sqrt(b) - std::sqrt(m)));
        out.hires[i] = std::max(0.0f, 2.0f * (std::sqrt(b) - std::sqrt(lower(lower(b, best[i]), diag(i)))));
    }
    return out;
}

// The shared colours' gains of lines, and the sprite gains of wide pixels,
// from a photo's first step and from a hand-made table.
TEST(KoalaLayer, GainsAreThePlainLoopsBitForBit) {
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    const KoalaLayerContext& ctx = step.context;
    const HandMadeCosts hand(47);
    const PairCostTable& costs = hand.costs;
    const std::vector<uint16_t>& sets = hand.sets;
    const std::vector<float>& bests = hand.bests;
    for (const std::optional<uint8_t> chosen : {std::optional<uint8_t>(), std::optional<uint8_t>(ctx.d025),
                                                std::optional<uint8_t>(uint8_t(9))})
        for (const size_t line : {size_t(0), size_t(77), size_t(130), size_t(199)}) {
            EXPECT_EQ(shared_color_gains(ctx.cell_sets, ctx.pair_costs, chosen, line, ctx.first_best),
                      plain_shared_gains(ctx.cell_sets, ctx.pair_costs, ctx.first_best, chosen, line))
                << line;
            const std::array<double, 16> made = shared_color_gains(sets, costs, chosen, line);
            const std::array<double, 16> plain = plain_shared_gains(sets, costs, bests, chosen, line);
            for (size_t c = 0; c < 16; ++c)
                EXPECT_EQ(std::bit_cast<uint64_t>(made[c]), std::bit_cast<uint64_t>(plain[c])) << line << " " << c;
        }

    // No pixel of the hand-made table is split.
    const std::vector<uint8_t> unsplit(wide_pixels, 0);
    const auto same = [](const std::array<float, 16>& a, const std::array<float, 16>& b) {
        return std::bit_cast<std::array<uint32_t, 16>>(a) == std::bit_cast<std::array<uint32_t, 16>>(b);
    };
    for (size_t wide = 0; wide < wide_pixels; wide += 13) {
        const uint16_t at = ctx.cell_sets[(wide % 160) / 4 + 40 * (wide / 160 / 8)];
        const PixelSpriteGains photo = sprite_color_gains(ctx.cell_sets, ctx.pair_costs, ctx.d025, ctx.d026,
                                                          ctx.split, ctx.color_distances, wide);
        const PixelSpriteGains plain_photo = plain_sprite_gains(ctx.pair_costs, ctx.first_best, at, ctx.d025, ctx.d026, wide);
        ASSERT_TRUE(same(photo.multicolor, plain_photo.multicolor)) << wide;
        if (!ctx.split[wide]) {
            ASSERT_TRUE(same(photo.hires, plain_photo.hires)) << wide;
        }

        const uint16_t set = sets[(wide % 160) / 4 + 40 * (wide / 160 / 8)];
        const PixelSpriteGains made = sprite_color_gains(sets, costs, 3, 12, unsplit, ctx.color_distances, wide);
        const PixelSpriteGains plain = plain_sprite_gains(costs, bests, set, 3, 12, wide);
        ASSERT_TRUE(same(made.multicolor, plain.multicolor)) << wide;
        ASSERT_TRUE(same(made.hires, plain.hires)) << wide;
    }
}

// The first step works out the cheapest costs over its cell sets once; the
// gains from those are the gains of working them out pixel by pixel.
TEST(KoalaLayer, KeptSetBestsGiveTheGainsBitForBit) {
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    const KoalaLayerContext& ctx = step.context;
    ASSERT_EQ(ctx.first_best, cell_set_bests(ctx.cell_sets, ctx.pair_costs));
    for (const std::optional<uint8_t> chosen : {std::optional<uint8_t>(), std::optional<uint8_t>(ctx.d025)})
        for (const size_t line : {size_t(0), size_t(77), size_t(199)})
            EXPECT_EQ(shared_color_gains(ctx.cell_sets, ctx.pair_costs, chosen, line, ctx.first_best),
                      shared_color_gains(ctx.cell_sets, ctx.pair_costs, chosen, line))
                << line;
    for (size_t wide = 0; wide < wide_pixels; wide += 97) {
        const auto kept = sprite_color_gains(ctx.cell_sets, ctx.pair_costs, ctx.d025, ctx.d026, ctx.split,
                                             ctx.color_distances, wide, ctx.first_best.data() + 16 * wide);
        const auto fresh = sprite_color_gains(ctx.cell_sets, ctx.pair_costs, ctx.d025, ctx.d026, ctx.split,
                                              ctx.color_distances, wide);
        ASSERT_EQ(kept.hires, fresh.hires) << wide;
        ASSERT_EQ(kept.multicolor, fresh.multicolor) << wide;
    }
    // The sprites' gains of the first step's sets, and of sets changed in
    // some cells, where the kept bests must not be read.
    KoalaLayerContext bare = ctx;
    bare.first_best.clear();
    EXPECT_EQ(koala_sprite_gains(ctx, ctx.cell_sets).hires, koala_sprite_gains(bare, ctx.cell_sets).hires);
    std::vector<uint16_t> changed = ctx.cell_sets;
    for (size_t cell = 0; cell < 1000; cell += 7) changed[cell] = uint16_t(changed[cell] ^ 0x0300);
    const SpriteGains a = koala_sprite_gains(ctx, changed), b = koala_sprite_gains(bare, changed);
    EXPECT_EQ(a.hires, b.hires);
    EXPECT_EQ(a.multicolor, b.multicolor);
}

// The whole-picture forms, which read the cost table cell by cell, are the
// per-pixel and per-line forms bit for bit, at one thread and at many.
TEST(KoalaLayer, WholePictureFormsAreThePixelAndLineFormsBitForBit) {
    using bitmap_screen::lower;
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    const HandMadeCosts hand(47);
    const PairIndex& idx = pair_index_table();
    const auto bits = [](std::span<const float> v) {
        std::vector<uint32_t> out(v.size());
        for (size_t i = 0; i < v.size(); ++i) out[i] = std::bit_cast<uint32_t>(v[i]);
        return out;
    };
    for (const auto& [sets, costs] : {std::pair{&step.context.cell_sets, &step.context.pair_costs},
                                      std::pair{&hand.sets, &hand.costs}}) {
        // Each pixel's cheapest cost of a colour with one of its cell's set,
        // the set's colours taken in ascending order.
        std::vector<float> plain_bests(wide_pixels * 16);
        for (size_t wide = 0; wide < wide_pixels; ++wide) {
            const float* row = costs->data() + koala_pair_row(wide);
            const uint16_t set = (*sets)[(wide % 160) / 4 + 40 * (wide / 160 / 8)];
            for (size_t i = 0; i < 16; ++i) {
                float e = std::numeric_limits<float>::infinity();
                for (size_t v = 0; v < 16; ++v)
                    if (set >> v & 1) e = lower(e, row[idx[i][v]]);
                plain_bests[16 * wide + i] = e;
            }
        }
        for (const int threads : {1, 8}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
            const std::vector<float> bests = cell_set_bests(*sets, *costs);
            ASSERT_EQ(bits(bests), bits(plain_bests)) << threads;
            const SetBestsAndTotals both = cell_set_bests_and_totals(*sets, *costs);
            ASSERT_EQ(bits(both.bests), bits(plain_bests)) << threads;
            std::array<double, 16> open{};
            for (size_t line = 0; line < wide_height; ++line) {
                const std::array<double, 16> sums = plain_shared_gains(*sets, *costs, bests, std::nullopt, line);
                for (size_t c = 0; c < 16; ++c) open[c] += sums[c];
            }
            using Bits = std::array<uint64_t, 16>;
            EXPECT_EQ(std::bit_cast<Bits>(both.open_totals), std::bit_cast<Bits>(open)) << threads;
            for (const std::optional<uint8_t> chosen :
                 {std::optional<uint8_t>(), std::optional<uint8_t>(3), std::optional<uint8_t>(9)}) {
                std::array<double, 16> plain{};
                for (size_t line = 0; line < wide_height; ++line) {
                    const std::array<double, 16> sums = plain_shared_gains(*sets, *costs, bests, chosen, line);
                    for (size_t c = 0; c < 16; ++c) plain[c] += sums[c];
                }
                const std::array<double, 16> totals = shared_color_totals(*sets, *costs, chosen, bests);
                EXPECT_EQ(std::bit_cast<Bits>(totals), std::bit_cast<Bits>(plain)) << threads;
            }
        }
    }
}

TEST(KoalaLayer, SplitPixelsPriceHiresSpritesHalfByHalf) {
    PairCostTable costs(32000 * 136, 100.0f);
    const std::vector<uint16_t> sets(1000, 1);  // colour 0 alone
    std::vector<float> distances(64000 * 16, 50.0f);
    distances[0 * 16 + 0] = 10.0f;  // the left half is colour 0
    distances[1 * 16 + 7] = 5.0f;   // the right half is colour 7
    std::vector<uint8_t> split(32000, 0);
    split[0] = 1;
    const PixelSpriteGains g = sprite_color_gains(sets, costs, 1, 2, split, distances, 0);
    // Now 10 + 50; with a hires sprite of 7: min(50, 10) + min(5, 50).
    EXPECT_FLOAT_EQ(g.hires[7], 60.0f - 15.0f);
    EXPECT_FLOAT_EQ(g.hires[0], 0.0f);
    for (float m : g.multicolor) EXPECT_EQ(m, 0.0f);
}

// A split pixel's hires gains as the plain loop gives them, colour by
// colour over the set's colours, on the photo's first step and on every
// pixel of a hand-made table split, its distances of every size and some
// not a number.
TEST(KoalaLayer, SplitPixelsHiresGainsAreThePlainLoopsBitForBit) {
    using bitmap_screen::lower;
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    const KoalaLayerContext& ctx = step.context;
    const HandMadeCosts hand(47);
    std::vector<float> distances(64000 * 16);
    for (size_t i = 0; i < distances.size(); ++i)
        distances[i] = i % 53 == 0 ? std::nanf("") : float((i * 2654435761u) % 20000) / 3.0f;
    const std::vector<uint8_t> all_split(wide_pixels, 1);
    const auto plain = [](const float* left, const float* right, uint16_t set) {
        const float cap = 10000.0f;
        float now = std::numeric_limits<float>::infinity();
        for (size_t s = 0; s < 16; ++s)
            if (set >> s & 1) now = lower(now, left[s] + right[s]);
        now = std::min(cap, now);
        std::array<uint32_t, 16> out{};
        for (size_t i = 0; i < 16; ++i) {
            float with = std::numeric_limits<float>::infinity();
            for (size_t s = 0; s < 16; ++s)
                if (set >> s & 1) with = lower(with, std::min(left[i], left[s]) + std::min(right[i], right[s]));
            out[i] = std::bit_cast<uint32_t>(std::max(0.0f, now - std::min(cap, with)));
        }
        return out;
    };
    using Bits = std::array<uint32_t, 16>;
    size_t split = 0;
    for (size_t wide = 0; wide < wide_pixels; ++wide) {
        const size_t at = ((wide / 160) * 320 + 2 * (wide % 160)) * 16, cell = (wide % 160) / 4 + 40 * (wide / 160 / 8);
        if (ctx.split[wide]) {
            ++split;
            const PixelSpriteGains g = sprite_color_gains(ctx.cell_sets, ctx.pair_costs, ctx.d025, ctx.d026,
                                                          ctx.split, ctx.color_distances, wide);
            const Bits want = plain(ctx.color_distances.data() + at, ctx.color_distances.data() + at + 16,
                                    ctx.cell_sets[cell]);
            ASSERT_EQ(std::bit_cast<Bits>(g.hires), want) << wide;
        }
        if (wide % 7 == 0) {
            const PixelSpriteGains g = sprite_color_gains(hand.sets, hand.costs, 3, 12, all_split, distances, wide);
            const Bits want = plain(distances.data() + at, distances.data() + at + 16, hand.sets[cell]);
            ASSERT_EQ(std::bit_cast<Bits>(g.hires), want) << wide;
        }
    }
    EXPECT_GT(split, 100u);
}

TEST(KoalaLayer, ChooseSpriteColours) {
    SpriteGains g{std::vector<float>(32000 * 16, 0.0f), std::vector<float>(32000 * 16, 0.0f)};
    for (size_t p = 0; p < 32000; ++p) {
        g.hires[16 * p + 9] = g.hires[16 * p + 4] = 1.0f;
        g.multicolor[16 * p + 1] = 5.0f;  // $D025
        g.multicolor[16 * p + 11] = 2.0f;
    }
    std::vector<PlacedSprite> sprites = {{0, 0, false, 0, std::nullopt},
                                         {40, 0, true, 0, std::nullopt},
                                         {80, 0, true, 0, size_t(0)},
                                         {120, 0, true, 0, size_t(1)}};
    const SpritePin pins[] = {{80, 0, 1, PinKind::mc, std::nullopt}, {120, 0, 2, PinKind::mc, uint8_t(13)}};
    sprites[3].own = 13;
    choose_sprite_colors(pins, sprites, g, 0xFFFF, 1, 2);
    EXPECT_EQ(sprites[0].own, 4);   // equal sums: the lower colour
    EXPECT_EQ(sprites[1].own, 11);  // never $D025
    EXPECT_EQ(sprites[2].own, 11);  // a pin without an own colour is chosen for
    EXPECT_EQ(sprites[3].own, 13);  // a pin's own colour stays

    // Only the shared colours allowed: the fallback.
    choose_sprite_colors({}, sprites, g, (1 << 1) | (1 << 2), 1, 2);
    EXPECT_EQ(sprites[1].own, 1);
}

TEST(KoalaLayer, WithoutSpritesTheCellsStayAndWithThemOnlyTouchedCellsChange) {
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    std::vector<PlacedSprite> none;
    const KoalaLayerResult plain = solve_koala_layer_with_sprites(step.context, none);
    EXPECT_EQ(plain.cell_sets, step.context.cell_sets);
    EXPECT_EQ(plain.picture.pixels, step.first.picture.pixels);

    std::vector<PlacedSprite> sprites = {{100, 50, false, 1, std::nullopt}, {200, 120, true, 0, std::nullopt}};
    const KoalaLayerResult around = solve_koala_layer_with_sprites(step.context, sprites);
    const std::vector<uint8_t> touched = touched_cells(sprites);
    EXPECT_EQ(touched[6 * 40 + 12], 1);  // x 96-103, y 48-55 under the first
    EXPECT_EQ(touched[6 * 40 + 15], 1);  // x 120-127: the box's last column 123
    EXPECT_EQ(touched[6 * 40 + 16], 0);
    for (size_t c = 0; c < 1000; ++c) {
        if (!touched[c]) {
            EXPECT_EQ(around.cell_sets[c], step.context.cell_sets[c]) << c;
        }
        EXPECT_TRUE(around.cell_sets[c] & (1 << step.first.background));
    }
    EXPECT_NE(sprites[1].own, step.context.d025);
    EXPECT_NE(sprites[1].own, step.context.d026);
    // Halves differ only under the hires sprite, where a wide pixel is split.
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; x += 2)
            if (around.picture.pixels[y * 320 + x] != around.picture.pixels[y * 320 + x + 1]) {
                ASSERT_TRUE(x >= 100 && x < 124 && y >= 50 && y < 71) << x << "," << y;
                ASSERT_EQ(step.context.split[y * 160 + x / 2], 1);
            }

    // Every allowed colour fixed: a touched cell holds just those.
    KoalaLayerContext tight = step.context;
    tight.allowed = uint16_t(1u << step.first.background);
    tight.fixed = {step.first.background};
    const KoalaLayerResult only = solve_koala_layer_with_sprites(tight, sprites);
    EXPECT_EQ(only.cell_sets[6 * 40 + 12], 1u << step.first.background);
}

// A cell's key tells apart everything its set in a re-solve follows from:
// whether it is touched, and each pixel's shown sprite, its kind and its
// own colour; what a hidden sprite or another cell holds leaves it alone.
TEST(KoalaLayer, ACellKeyTellsApartWhatTheCellsSetFollowsFrom) {
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    const size_t cell = 41;  // wide pixels 4-7 of lines 8-15
    const std::vector<uint8_t> touched_one(1000, 1), touched_none(1000, 0);
    const std::vector<uint8_t> candidates = {1, 2, 3};
    const auto key = [&](const std::vector<PlacedSprite>& sprites, const std::vector<SpriteCover>& cover,
                         const std::vector<uint8_t>& touched) {
        return koala_cell_key(KoalaCellJob{step.context, touched, cover, sprites, candidates}, cell);
    };
    const std::vector<PlacedSprite> base = {{0, 0, false, 4, std::nullopt}, {0, 0, true, 4, std::nullopt}};
    std::vector<SpriteCover> cover(wide_pixels);
    cover[9 * 160 + 5] = {0, SpriteCover::shown};
    const KoalaCellKey at = key(base, cover, touched_one);

    struct Case {
        const char* what;
        bool differs;
        std::function<void(std::vector<PlacedSprite>&, std::vector<SpriteCover>&, bool&)> change;
    };
    const Case cases[] = {
        {"the shown sprite's kind", true, [](auto& s, auto&, bool&) { s[0].multicolor = true; }},
        {"the shown sprite's own colour", true, [](auto& s, auto&, bool&) { s[0].own = 5; }},
        {"another sprite shown, of the other kind", true, [](auto&, auto& c, bool&) { c[9 * 160 + 5].sprite = 1; }},
        {"the pixel's sprite hidden", true, [](auto&, auto& c, bool&) { c[9 * 160 + 5].state = SpriteCover::hidden; }},
        {"the cell not touched", true, [](auto&, auto&, bool& t) { t = false; }},
        {"a sprite not shown here changed", false, [](auto& s, auto&, bool&) { s[1].own = 9; }},
        {"a pixel of another cell shown", false, [](auto&, auto& c, bool&) { c[9 * 160 + 8] = {1, SpriteCover::shown}; }},
    };
    for (const Case& c : cases) {
        std::vector<PlacedSprite> sprites = base;
        std::vector<SpriteCover> changed = cover;
        bool touched = true;
        c.change(sprites, changed, touched);
        EXPECT_EQ(key(sprites, changed, touched ? touched_one : touched_none) != at, c.differs) << c.what;
    }
}

// Re-solves of one context that share a memo of cell sets give what each
// gives alone, bit for bit, at one thread and at many, whether a sprite
// between them was dropped, moved, turned to the other kind or given
// another colour.
TEST(KoalaLayer, ReSolvesSharingACellMemoAreTheLoneReSolves) {
    const Job j = job(Format::koalaspr);
    const KoalaFirstStep step = koala_first_step(j.input(), metric_reference(j.target, palette));
    const std::vector<PlacedSprite> first = {{100, 50, false, 1, std::nullopt}, {112, 60, true, 0, std::nullopt},
                                             {200, 120, true, 0, std::nullopt}, {40, 150, false, 7, std::nullopt},
                                             {260, 10, true, 5, std::nullopt},  {52, 160, true, 2, std::nullopt}};
    // Each list after the first is made from the sprites the one before it
    // came back with, as the solve's later passes make theirs.
    const std::vector<std::function<void(std::vector<PlacedSprite>&)>> changes = {
        [](std::vector<PlacedSprite>&) {},
        [](std::vector<PlacedSprite>& s) { s.erase(s.begin() + 2); },
        [](std::vector<PlacedSprite>& s) {
            s[0].multicolor = !s[0].multicolor;
            s[3].multicolor = !s[3].multicolor;
        },
        [](std::vector<PlacedSprite>& s) { s[1].x += 4; },
        [](std::vector<PlacedSprite>& s) { s[3].own = uint8_t((s[3].own + 3) & 15); },
        [&](std::vector<PlacedSprite>& s) { s = first; },
    };
    for (const size_t threads : {size_t(1), size_t(8)}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        KoalaCellMemo memo;
        std::vector<PlacedSprite> sprites = first;
        for (size_t i = 0; i < changes.size(); ++i) {
            changes[i](sprites);
            std::vector<PlacedSprite> alone = sprites;
            const KoalaLayerResult want = solve_koala_layer_with_sprites(step.context, alone);
            const KoalaLayerResult got = solve_koala_layer_with_sprites(step.context, sprites, &memo);
            EXPECT_EQ(got.cell_sets, want.cell_sets) << i << " " << threads;
            EXPECT_EQ(got.picture.pixels, want.picture.pixels) << i << " " << threads;
            EXPECT_EQ(sprites, alone) << i << " " << threads;
        }
    }
}

}  // namespace
}  // namespace zentaril
