#include "core/flispr/fli_sprites_colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "../convert/photo_fixtures.h"
#include "core/convert/colour/colour.h"
#include "core/convert/metric/metric.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "core/flispr/fli_sprites_geometry.h"

namespace zentaril {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Params over a 160 x 200 target, its pair rows random but for `rows`.
struct Fixture {
    RgbImage target = testing::photo_like(160, 200, 3);
    std::optional<EdgeMask> edges;
    std::vector<Lab> lab = colors_to_lab(target.pixels);
    std::vector<float> rows;
    PaletteRgb palette = colodore_palette();

    Fixture() : rows(160 * 200 * pair_count) {
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> d(0.0f, 100.0f);
        for (float& v : rows) v = d(gen);
    }
    FliSpritesParams params(Dither dither = {}) const {
        return FliSpritesParams{{2, 1}, edges, lab, rows, 160, target, palette_to_lab(palette), palette,
                                dither, Fli{}, 0xFFFF, false, false};
    }
};

TEST(FliSpritesColors, BestUnusedColourTiesAndFallbacks) {
    std::array<double, 16> v{};
    const std::array<uint8_t, 1> none{};
    // All equal: the lowest allowed colour not excluded.
    const std::array<uint8_t, 2> ex{2, 3};
    EXPECT_EQ(best_unused_color(v, 0b1100, std::span<const uint8_t>(none).first(0)), 2);
    EXPECT_EQ(best_unused_color(v, 0b11100, ex), 4);
    // Every allowed colour excluded: the lowest allowed.
    EXPECT_EQ(best_unused_color(v, 0b1100, ex), 2);
    EXPECT_EQ(best_unused_color(v, 0, ex), 0);
    v[7] = 5.0;
    v[9] = 5.0;
    v[12] = 4.0;
    EXPECT_EQ(best_unused_color(v, 0xFFFF, ex), 7);
    EXPECT_EQ(best_unused_color(v, 0xFF7F, ex), 9);
}

TEST(FliSpritesColors, SharedColoursFixedFreeAndDistinct) {
    // One sprite pixel list whose pixels are cheapest in colour 6, then 3.
    std::vector<float> base(100, 50.0f), costs(1600, 90.0f), base0(12, 50.0f), costs0(192, 90.0f);
    for (size_t i = 0; i < 100; ++i) {
        costs[16 * i + 6] = 1.0f;
        costs[16 * i + 3] = i < 60 ? 0.5f : 80.0f;
    }
    const SpriteCostList sprites{base, costs}, zero{base0, costs0};
    SharedColors c = choose_shared_colors(Fli{}, 0xFFFF, sprites, zero);
    EXPECT_EQ(c.d025, 6);
    // Beside 6, colour 3 still gains where it is cheaper.
    EXPECT_EQ(c.d026, 3);
    // Fixed colours are kept whatever the costs; with one fixed, the other
    // avoids it unless it is the only allowed colour.
    c = choose_shared_colors(Fli{9, 10}, 0xFFFF, sprites, zero);
    EXPECT_EQ(c.d025, 9);
    EXPECT_EQ(c.d026, 10);
    c = choose_shared_colors(Fli{std::nullopt, 6}, 0xFFFF, sprites, zero);
    EXPECT_EQ(c.d026, 6);
    EXPECT_EQ(c.d025, 3);
    c = choose_shared_colors(Fli{6, std::nullopt}, fli_sprites_bit(6), sprites, zero);
    EXPECT_EQ(c.d026, 6);
    // NaN costs count nothing.
    std::vector<float> nan_costs(1600, nan);
    c = choose_shared_colors(Fli{}, 0xFFFF, {base, nan_costs}, zero);
    EXPECT_EQ(c.d025, 0);
    EXPECT_EQ(c.d026, 1);
}

TEST(FliSpritesColors, BandColoursSumUsableGainsAndAvoidSharedColours) {
    std::vector<float> gains(16 * 7200, 0.0f);
    const BandGrid& grid = band_grid();
    for (size_t k = 0; k < 7200; ++k) {
        const uint8_t b = grid.band_of[k];
        gains[16 * k + (b % 14) + 1] = 1.0f;
        gains[16 * k + 2] += 0.5f;  // the shared colour, larger where it wins
    }
    // The two pixels of band 34 that can't show its own colour gain hugely
    // in colour 15, which must not count.
    gains[16 * (98 * 72 + 70) + 15] = 1e6f;
    gains[16 * (98 * 72 + 71) + 15] = 1e6f;
    std::array<uint8_t, 36> bands{};
    bands.fill(99);
    choose_band_colors(0xFFFF, gains, 2, 4, bands);
    for (size_t b = 0; b < 5; ++b) EXPECT_EQ(bands[b], 99) << "sprite 0's bands stay";
    for (size_t b = 5; b < 36; ++b) {
        const uint8_t want = uint8_t((b % 14) + 1);
        EXPECT_EQ(bands[b], want == 2 || want == 4 ? 0 : want) << b;
    }
}

TEST(FliSpritesColors, SpriteZeroRowsCostsAndColours) {
    Fixture f;
    const FliSpritesParams params = f.params();
    const std::vector<float> rows0 = sprite0_pair_rows(params, 1);
    ASSERT_EQ(rows0.size(), 1200 * pair_count);
    // Pixel 13: column 1 of line pair 1, the pixels (1, 2) and (1, 3).
    for (size_t p : {size_t(0), size_t(77), size_t(135)})
        EXPECT_EQ(rows0[13 * pair_count + p], f.rows[(2 * 160 + 1) * pair_count + p] + f.rows[(3 * 160 + 1) * pair_count + p]);

    // Sprite 0's band colours: line pairs 0-19 cheapest in 4, the rest in 11.
    std::vector<float> zero(1200 * pair_count, 50.0f);
    for (size_t k = 0; k < 1200; ++k) {
        const size_t c = k < 240 ? 4 : 11;
        zero[k * pair_count + pair_index(c, c)] = 1.0f;
        zero[k * pair_count + pair_index(1, c)] = 1.0f;  // beside $D025 = 1
    }
    const SpriteZeroCosts costs = sprite_zero_band_costs(0xFFFF, zero);
    EXPECT_EQ(costs.singles[16 * 5 + 4], 1.0f);
    EXPECT_EQ(costs.costs[5], 1.0f);
    EXPECT_EQ(costs.costs[300], 1.0f);
    // Not allowed: the best allowed colour instead.
    EXPECT_EQ(sprite_zero_band_costs(uint16_t(0xFFFF & ~fli_sprites_bit(4)), zero).costs[5], 50.0f);

    // Beside $D025 = 1 and $D026 = 2 each band takes its cheapest own colour.
    std::array<uint8_t, 36> bands{};
    bands.fill(99);
    choose_sprite_zero_colors(0xFFFF, zero, 1, 2, bands);
    EXPECT_EQ(bands[0], 4);
    for (size_t b = 1; b < 5; ++b) EXPECT_EQ(bands[b], 11);
    for (size_t b = 5; b < 36; ++b) EXPECT_EQ(bands[b], 99);
    choose_sprite_zero_colors(fli_sprites_bit(7), zero, 1, 2, bands);
    EXPECT_EQ(bands[0], 7);

    const std::array<uint8_t, 7200> own = expand_band_colors(bands);
    EXPECT_EQ(own[0], bands[5]);
}

TEST(FliSpritesColors, RenderingKeepsSpriteZeroAndPicksTheStrictlyBetter) {
    Fixture f;
    Dither dither;
    dither.method = DitherMethod::floyd;
    const FliSpritesParams params = f.params(dither);
    std::array<uint8_t, 36> bands{};
    for (size_t b = 0; b < 36; ++b) bands[b] = uint8_t(b % 16);
    const std::vector<uint8_t> zero = quantize_sprite_zero(params, 1, 2, bands, 1);
    ASSERT_EQ(zero.size(), 1200u);
    const BandGrid& grid = band_grid();
    for (size_t k = 0; k < 1200; ++k) {
        const uint8_t z = zero[k], own = bands[grid.sprite0_band[k / 12]];
        EXPECT_TRUE(z == 1 || z == 2 || z == own) << k;
    }
    std::vector<uint16_t> masks(160 * 200, 0b1000'0000'0001'0000);  // colours 4 and 15
    const std::vector<uint16_t> before = masks;
    std::optional<std::vector<uint8_t>> plain = render_plain_alternative(params, zero, 1, masks);
    ASSERT_TRUE(plain);
    EXPECT_EQ(masks, before);  // the alternative works on a copy
    const std::vector<uint8_t> full = render_with_masks(params, zero, 1, masks);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 160; ++x) {
            if (x < 12) {
                const uint8_t want0 = zero[x + 12 * (y / 2)];
                EXPECT_EQ(full[y * 160 + x], want0);
                EXPECT_EQ((*plain)[y * 160 + x], want0);
                EXPECT_EQ(masks[y * 160 + x], fli_sprites_bit(want0));
            } else {
                EXPECT_TRUE(full[y * 160 + x] == 4 || full[y * 160 + x] == 15);
                EXPECT_EQ(masks[y * 160 + x], before[y * 160 + x]);
            }
        }
    // Equal scores keep the masked picture; only a strictly better
    // alternative wins. The score given back is the picture's own.
    float score = -1.0f;
    EXPECT_EQ(pick_better_picture(params, full, full, score), full);
    EXPECT_EQ(score, fli_sprites_score(params, full));
    std::vector<uint8_t> worse = full;
    for (uint8_t& p : worse) p = uint8_t((p + 8) % 16);
    EXPECT_EQ(pick_better_picture(params, worse, full, score), full);
    EXPECT_EQ(score, fli_sprites_score(params, full));
    EXPECT_EQ(pick_better_picture(params, full, worse, score), full);
    EXPECT_EQ(score, fli_sprites_score(params, full));
    EXPECT_EQ(pick_better_picture(params, worse, std::nullopt, score), worse);
    EXPECT_EQ(score, fli_sprites_score(params, worse));
    EXPECT_NE(fli_sprites_score(params, worse), fli_sprites_score(params, full));
    FliSpritesParams already_plain = params;
    already_plain.plain_quantizer = true;
    EXPECT_FALSE(render_plain_alternative(already_plain, zero, 1, masks));
}

}  // namespace
}  // namespace zentaril
