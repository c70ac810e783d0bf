#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bitmapspr/placed_sprite.h"
#include "core/bitmapspr/sprite_settings.h"

namespace zentaril {
namespace {

KoalaSprites with_pin(int32_t x, int32_t y) {
    KoalaSprites ks;
    ks.pins.push_back(Pin{x, y, PinKind::automatic, std::nullopt, 0});
    return ks;
}

TEST(NormalizeSpriteSettings, PinsComeOntoTheSpritesRoom) {
    struct Case {
        int32_t x, y, want_x, want_y;
    };
    for (const Case c : {Case{301, 250, 296, 179}, Case{7, 0, 6, 0}, Case{-3, -8, 0, 0},
                         Case{-2, 5, 0, 5}, Case{296, 179, 296, 179}, Case{295, 12, 294, 12}}) {
        const SpriteSettings s = normalize_sprite_settings(with_pin(c.x, c.y));
        ASSERT_EQ(s.pins.size(), 1u);
        EXPECT_EQ(s.pins[0].x, c.want_x) << c.x;
        EXPECT_EQ(s.pins[0].y, c.want_y) << c.y;
    }
    EXPECT_EQ(clamp_sprite_x(-3), 0);
    EXPECT_EQ(clamp_sprite_x(-1), 0);
    EXPECT_EQ(clamp_sprite_x(std::numeric_limits<int32_t>::min()), 0);
    EXPECT_EQ(clamp_sprite_x(std::numeric_limits<int32_t>::max()), 296);
}

TEST(NormalizeSpriteSettings, SeventyPinsKeepTheFirstSixtyFourAfterRenumbering) {
    KoalaSprites ks;
    for (int32_t i = 0; i < 70; ++i) ks.pins.push_back(Pin{i * 4, i, PinKind::mc, uint8_t(i % 20), 0});
    // The last pin's id counts although the pin is dropped: the fresh ids
    // count up from above it, as they do for the whole list.
    ks.pins[69].id = 100;
    ks.pins[3].id = 7;
    const SpriteSettings s = normalize_sprite_settings(ks);
    ASSERT_EQ(s.pins.size(), 64u);
    for (size_t i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.pins[i].y, int32_t(i));
        EXPECT_EQ(s.pins[i].kind, PinKind::mc);
        EXPECT_EQ(s.pins[i].own, i % 20 < 16 ? std::optional<uint8_t>(uint8_t(i % 20)) : std::nullopt);
    }
    EXPECT_EQ(s.pins[0].id, 101u);
    EXPECT_EQ(s.pins[3].id, 7u);
    EXPECT_EQ(s.pins[4].id, 104u);
    EXPECT_EQ(s.pins[63].id, 163u);
}

TEST(NormalizeSpriteSettings, BlendAutoAndSharedColours) {
    struct Case {
        float blend, want;
    };
    for (const Case c : {Case{std::numeric_limits<float>::quiet_NaN(), 0.5f},
                         Case{std::numeric_limits<float>::infinity(), 0.5f},
                         Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{0.25f, 0.25f}}) {
        KoalaSprites ks;
        ks.blend = c.blend;
        EXPECT_EQ(normalize_sprite_settings(ks).blend, c.want) << c.blend;
    }
    KoalaSprites ks;
    ks.auto_ = 100;
    EXPECT_EQ(normalize_sprite_settings(ks).auto_, 64u);
    ks.auto_ = 0;
    EXPECT_EQ(normalize_sprite_settings(ks).auto_, 0u);

    ks.d025 = 5;
    ks.d026 = 5;
    SpriteSettings s = normalize_sprite_settings(ks);
    EXPECT_EQ(s.d025, std::optional<uint8_t>(5));
    EXPECT_EQ(s.d026, std::nullopt);
    ks.d025 = 20;
    s = normalize_sprite_settings(ks);
    EXPECT_EQ(s.d025, std::nullopt);
    EXPECT_EQ(s.d026, std::optional<uint8_t>(5));
}

TEST(NormalizeSpriteSettings, AvoidPointsAreClampedAsPins) {
    KoalaSprites ks;
    ks.avoid = {{301, 250}, {-3, 40}, {7, 7}};
    const SpriteSettings s = normalize_sprite_settings(ks);
    EXPECT_EQ(s.avoid, (std::vector<SpritePoint>{{296, 179}, {0, 40}, {6, 7}}));
}

}  // namespace
}  // namespace zentaril
