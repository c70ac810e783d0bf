#include <gtest/gtest.h>

#include <algorithm>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/bitmapspr/sprite_parts.h"
#include "core/convert/colour/palette.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

using testing::lab;

uint8_t& px(Picture& p, size_t x, size_t y) { return p.pixels[y * 320 + x]; }

// The colour of `from` nearest to v by squared Lab distance, the first on ties.
uint8_t nearest(uint8_t v, std::initializer_list<uint8_t> from) {
    uint8_t best = *from.begin();
    for (const uint8_t c : from)
        if (lab_distance(lab()[v], lab()[c]) < lab_distance(lab()[v], lab()[best])) best = c;
    return best;
}

TEST(KoalaSpriteParts, WithoutSpritesOnlyCrowdedCellsAreReduced) {
    Picture p = Picture::filled(320, 200, 0);
    // Cell 0: colours 1, 2, 3 and 4 besides the background 0, 4 the rarest.
    const uint8_t colours[] = {1, 1, 1, 2, 2, 3, 3, 4};
    for (size_t i = 0; i < 8; ++i) px(p, 2 * i % 8, i / 4) = px(p, 2 * i % 8 + 1, i / 4) = colours[i];
    // Cell 1: three colours and halves that differ.
    px(p, 8, 0) = 5;
    px(p, 9, 0) = 6;
    px(p, 10, 0) = 7;
    px(p, 11, 0) = 7;

    const SpriteParts parts = solve_koala_sprite_parts(p, {}, 1, 2, 0, std::nullopt, lab());
    EXPECT_TRUE(parts.sprites.empty());
    const auto& layer = std::get<KoalaLayer>(parts.layer).pixels;
    EXPECT_EQ(layer[163], nearest(4, {1, 2, 3, 0}));
    EXPECT_EQ(layer[0], 1);
    EXPECT_EQ(layer[4], 5);
    EXPECT_EQ(parts.shown.pixels[9], 5);  // the left half, doubled
    EXPECT_EQ(parts.unshown[9], 1);
    EXPECT_EQ(parts.unshown[8], 0);
    EXPECT_EQ(layer_picture(parts), parts.shown);

    // With a reserve colour every cell keeps two colours of its own.
    const SpriteParts reserved = solve_koala_sprite_parts(p, {}, 1, 2, 0, uint8_t(9), lab());
    const auto& kept = std::get<KoalaLayer>(reserved.layer).pixels;
    EXPECT_EQ(kept[161], nearest(3, {1, 2, 0, 9}));
    EXPECT_EQ(kept[163], nearest(4, {1, 2, 0, 9}));
    EXPECT_EQ(kept[4], 5);  // cell 1 has only 5 and 7
}

TEST(KoalaSpriteParts, SpritesTakeWhatTheyCanShow) {
    Picture p = Picture::filled(320, 200, 0);
    const PlacedSprite sprites[] = {{16, 8, true, 7, std::nullopt}, {64, 8, false, 9, std::nullopt}};
    // The multicolor sprite: d025 1, d026 2, own 7, and one split pair.
    px(p, 16, 8) = px(p, 17, 8) = 1;
    px(p, 18, 8) = px(p, 19, 8) = 2;
    px(p, 20, 8) = px(p, 21, 8) = 7;
    px(p, 22, 8) = 1;
    px(p, 23, 8) = 2;
    // The hires sprite: own then another colour, and a whole pair of own.
    px(p, 64, 8) = 9;
    px(p, 65, 8) = 5;
    px(p, 66, 8) = px(p, 67, 8) = 9;

    const SpriteParts parts = solve_koala_sprite_parts(p, sprites, 1, 2, 0, std::nullopt, lab());
    ASSERT_EQ(parts.sprites.size(), 2u);
    const auto& mcode = parts.sprites[0];
    ASSERT_EQ(mcode.size(), 12u * 21u);
    EXPECT_EQ((std::vector<uint8_t>(mcode.begin(), mcode.begin() + 5)), (std::vector<uint8_t>{1, 3, 2, 0, 0}));
    const auto& hcode = parts.sprites[1];
    ASSERT_EQ(hcode.size(), 24u * 21u);
    EXPECT_EQ((std::vector<uint8_t>(hcode.begin(), hcode.begin() + 5)), (std::vector<uint8_t>{1, 0, 1, 1, 0}));

    const auto& layer = std::get<KoalaLayer>(parts.layer).pixels;
    const size_t row = 8 * 160;
    EXPECT_EQ(layer[row + 8], 0);   // taken: the background
    EXPECT_EQ(layer[row + 11], 1);  // the split pair stays, as its left half
    EXPECT_EQ(layer[row + 32], 5);  // the hires sprite leaves the other half
    EXPECT_EQ(layer[row + 33], 0);
    for (const size_t x : {16, 17, 18, 19, 20, 21, 64, 65, 66, 67})
        EXPECT_EQ(parts.shown.pixels[8 * 320 + x], p.pixels[8 * 320 + x]) << x;
    EXPECT_EQ(parts.shown.pixels[8 * 320 + 23], 1);
    EXPECT_EQ(std::count(parts.unshown.begin(), parts.unshown.end(), 1), 1);
}

TEST(HiresSpriteParts, WithoutSpritesEachPixelTakesTheNearerCellColour) {
    Picture p = Picture::filled(320, 200, 6);
    for (size_t x = 0; x < 8; ++x) px(p, x, 0) = 1;
    px(p, 0, 1) = 14;
    px(p, 1, 1) = 0;
    const SpriteParts parts = solve_hires_sprite_parts(p, {}, 1, 2, palette_distances(lab()));
    const auto& layer = std::get<HiresLayer>(parts.layer);
    EXPECT_EQ(layer.cells[0], (std::array<uint8_t, 2>{6, 1}));
    EXPECT_EQ(layer.cells[1], (std::array<uint8_t, 2>{6, 6}));
    const auto near = [](uint8_t v) {
        const PaletteDistances d = palette_distances(lab());
        return d.table[v * 16 + 6] <= d.table[v * 16 + 1] ? 6 : 1;
    };
    EXPECT_EQ(parts.shown.pixels[320], near(14));
    EXPECT_EQ(parts.shown.pixels[321], near(0));
    EXPECT_EQ(parts.shown.pixels[0], 1);
    EXPECT_EQ(parts.shown.pixels[8 * 320], 6);
    EXPECT_EQ(layer_picture(parts), parts.shown);
}

TEST(HiresSpriteParts, ForegroundStaysAndMulticolorPairsNeverSplit) {
    Picture p = Picture::filled(320, 200, 6);
    const PlacedSprite sprites[] = {{8, 16, true, 7, std::nullopt}, {48, 16, false, 7, std::nullopt}};
    // Under the multicolor sprite: own colour pairs, d025 pairs and a pair
    // with one d026 half.
    for (size_t x = 8; x < 32; ++x) px(p, x, 16) = 7;
    px(p, 12, 16) = px(p, 13, 16) = 1;
    px(p, 14, 16) = 2;
    px(p, 15, 16) = 6;
    // Under the hires sprite: own colour on a cell whose colours are 6 and 3.
    for (size_t x = 48; x < 56; ++x) px(p, x, 17) = 3;
    px(p, 50, 16) = 7;
    px(p, 51, 16) = 3;
    const SpriteParts parts = solve_hires_sprite_parts(p, sprites, 1, 2, palette_distances(lab()));
    ASSERT_EQ(parts.sprites.size(), 2u);
    const auto& mcode = parts.sprites[0];
    // Where the bitmap's foreground does not cover it, each half of a pair
    // shows the one colour of the pair's code.
    const auto& bits = std::get<HiresLayer>(parts.layer).bits;
    for (size_t k = 0; k < 21; ++k)
        for (size_t j = 0; j < 12; ++j) {
            const uint8_t code = mcode[k * 12 + j];
            if (code == 0) continue;
            const uint8_t colour = code == 1 ? 1 : code == 3 ? 2 : 7;
            for (size_t h = 0; h < 2; ++h) {
                const size_t at = (16 + k) * 320 + 8 + 2 * j + h;
                if (!bits[at]) {
                    EXPECT_EQ(parts.shown.pixels[at], colour) << j << " " << h;
                }
            }
        }
    EXPECT_EQ(mcode[3], 3);   // the d026 half beside the foreground
    EXPECT_EQ(parts.shown.pixels[16 * 320 + 14], 2);
    EXPECT_EQ(mcode[0], 2);   // own colour
    EXPECT_EQ(mcode[2], 1);   // d025
    EXPECT_EQ(parts.shown.pixels[16 * 320 + 8], 7);
    EXPECT_EQ(parts.shown.pixels[16 * 320 + 12], 1);
    // The foreground 6 stays the foreground inside the sprite box.
    EXPECT_EQ(parts.shown.pixels[16 * 320 + 15], 6);
    EXPECT_EQ(parts.shown.pixels[20 * 320 + 10], 6);
    // The hires sprite shows its own colour where the cell can't.
    EXPECT_EQ(parts.sprites[1][2], 1);
    EXPECT_EQ(parts.shown.pixels[16 * 320 + 50], 7);
    EXPECT_EQ(parts.shown.pixels[16 * 320 + 51], 3);
}

TEST(BitmapLayerOnly, HidesEverySpriteOfEitherVariant) {
    Picture p = Picture::filled(320, 200, 0);
    for (size_t x = 0; x < 24; ++x)
        for (size_t y = 0; y < 21; ++y) px(p, 100 + x, 50 + y) = 7;
    KoalaSpritesResult r;
    r.picture = p;
    r.sprites = {{100, 50, true, 7, std::nullopt}};
    r.palette_lab = lab();
    r.background = 0;
    r.d025 = 1;
    r.d026 = 2;
    r.multicolor = true;
    const KoalaSpritesSolution koala(r);
    const Picture koala_layer = bitmap_layer_only(koala, p);
    EXPECT_EQ(koala_layer, Picture::filled(320, 200, 0));
    EXPECT_EQ(koala.view(p).picture, p);
    EXPECT_TRUE(koala.view(p).cells.empty());
    EXPECT_EQ(koala.background(), std::optional<uint8_t>(0));

    r.multicolor = false;
    r.hires = true;
    const KoalaSpritesSolution hires(r);
    EXPECT_EQ(hires.background(), std::nullopt);
    const Picture hires_layer = bitmap_layer_only(hires, p);
    // The own-colour pixels are the sprite's; the cells show 0 alone.
    EXPECT_EQ(hires_layer.pixels[55 * 320 + 110], 0);
    // The hires layer, the three sprite bytes and one record and block.
    EXPECT_EQ(hires.c64_data(p.pixels)->size(), 9000u + 3 + 70);
}

}  // namespace
}  // namespace zentaril
