// The whole bitmap-with-sprites solve over the real stages, on the
// photo-like picture: both variants, at one thread and at many.
#include <gtest/gtest.h>

#include <algorithm>

#include <tbb/global_control.h>

#include "../convert/photo_fixtures.h"
#include "core/bitmapspr/koala_sprites_stages.h"
#include "core/bitmapspr/multiplex_plan.h"
#include "core/convert/palette.h"
#include "sanitized.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

void expect_sound(const KoalaSpritesResult& r) {
    ASSERT_EQ(r.picture.pixels.size(), 64000u);
    EXPECT_LE(r.sprites.size(), most_placed_sprites);
    for (size_t i = 0; i < r.sprites.size(); ++i) {
        const PlacedSprite& a = r.sprites[i];
        EXPECT_EQ(a.x % 2, 0);
        EXPECT_LE(a.x, sprite_x_max);
        EXPECT_LE(a.y, sprite_y_max);
        EXPECT_LT(a.own, 16);
        for (size_t j = i + 1; j < r.sprites.size(); ++j)
            EXPECT_FALSE(sprite_boxes_overlap(a.x, a.y, r.sprites[j].x, r.sprites[j].y)) << i << " " << j;
        if (a.multicolor) {
            EXPECT_NE(a.own, r.d025);
            EXPECT_NE(a.own, r.d026);
        }
    }
    EXPECT_NE(r.d025, r.d026);
    EXPECT_TRUE(r.plan.ok) << r.plan.message;
    EXPECT_EQ(r.plan, plan_multiplex(r.sprites));
    for (uint8_t p : r.picture.pixels) ASSERT_LT(p, 16);
}

TEST(SolveKoalaSpritesStages, BothVariantsPlaceSpritesThatPayAndAgreeAtAnyThreadCount) {
    const RgbImage target = testing::photo_like(320, 200, 7);
    // The sanitizers make a solve many times slower: there the Koala variant
    // alone runs.
    const std::vector<Format> formats =
        testing::sanitized ? std::vector<Format>{Format::koalaspr} : std::vector<Format>{Format::koalaspr, Format::hiresspr};
    for (const Format format : formats) {
        const Settings s = testing::sprite_test_settings(format);
        const auto many = solve_koala_sprites(target, s, colodore_palette(), 0xFFFF);
        ASSERT_TRUE(many) << many.error();
        const KoalaSpritesResult& r = many->result();
        expect_sound(r);
        EXPECT_GE(r.sprites.size(), 4u) << enum_id(format);
        EXPECT_EQ(r.multicolor, format == Format::koalaspr);
        // The multiplexer viewer measures the plan's raster time.
        EXPECT_TRUE(r.usage);

        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        const auto single = solve_koala_sprites(target, s, colodore_palette(), 0xFFFF);
        ASSERT_TRUE(single);
        EXPECT_EQ(single->result().picture.pixels, r.picture.pixels) << enum_id(format);
        EXPECT_EQ(single->result().sprites, r.sprites) << enum_id(format);
        EXPECT_EQ(single->result().d025, r.d025);
        EXPECT_EQ(single->result().d026, r.d026);
    }
}

}  // namespace
}  // namespace zentaril
