#include <gtest/gtest.h>

#include <algorithm>

#include "core/bitmapspr/edge_masks.h"

namespace zentaril {
namespace {

constexpr uint8_t order[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

PlacedSprite at(int32_t x, int32_t y) { return {x, y, true, 1, std::nullopt}; }

bool all_shown(const SpriteEdgeMask& mask) {
    return std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 1; });
}

TEST(SpriteEdgeMasks, BlendZeroShowsEverything) {
    const PlacedSprite sprites[] = {at(100, 50), at(0, 0), at(296, 179)};
    for (const SpriteEdgeMask& mask : sprite_edge_masks(sprites, 0.0f)) EXPECT_TRUE(all_shown(mask));
}

TEST(SpriteEdgeMasks, HalfBlendFadesTwoColumnsAndThreeRows) {
    // A lone sprite at (100, 51): wide column 50, lines 51-71.
    const PlacedSprite lone[] = {at(100, 51)};
    const SpriteEdgeMask mask = sprite_edge_masks(lone, 0.5f)[0];
    for (size_t k = 3; k <= 17; ++k) {
        SCOPED_TRACE(k);
        const size_t line = 51 + k;
        for (size_t l = 0; l < 12; ++l) {
            const uint8_t t = order[line & 3][(50 + l) & 3];
            // Ramps 0.25 and 0.75 on the two columns of each side.
            const bool want = (l == 0 || l == 11) ? t < 4 : (l == 1 || l == 10) ? t < 12 : true;
            EXPECT_EQ(mask[k * 12 + l], want ? 1 : 0) << l;
        }
    }
    // The top row's ramp is 0.5 / 3 away from the corners.
    for (size_t l = 2; l < 10; ++l)
        EXPECT_EQ(mask[l], order[51 & 3][(50 + l) & 3] < 3 ? 1 : 0) << l;
}

TEST(SpriteEdgeMasks, PictureBordersAndNeighboursDoNotFade) {
    // Each sprite touches the picture's border on one side only.
    const PlacedSprite corners[] = {at(0, 90), at(296, 30), at(150, 0), at(100, 179)};
    const std::vector<SpriteEdgeMask> masks = sprite_edge_masks(corners, 1.0f);
    const auto column_shown = [](const SpriteEdgeMask& m, size_t l) {
        for (size_t k = 6; k < 15; ++k)
            if (!m[k * 12 + l]) return false;
        return true;
    };
    const auto row_shown = [](const SpriteEdgeMask& m, size_t k) {
        for (size_t l = 4; l < 8; ++l)
            if (!m[k * 12 + l]) return false;
        return true;
    };
    EXPECT_TRUE(column_shown(masks[0], 0));
    EXPECT_FALSE(column_shown(masks[0], 11));
    EXPECT_TRUE(column_shown(masks[1], 11));
    EXPECT_FALSE(column_shown(masks[1], 0));
    EXPECT_TRUE(row_shown(masks[2], 0));
    EXPECT_FALSE(row_shown(masks[2], 20));
    EXPECT_TRUE(row_shown(masks[3], 20));
    EXPECT_FALSE(row_shown(masks[3], 0));

    // Side by side on the same lines: the shared side is covered all along.
    const PlacedSprite pair[] = {at(100, 60), at(124, 60)};
    const std::vector<SpriteEdgeMask> both = sprite_edge_masks(pair, 1.0f);
    EXPECT_TRUE(column_shown(both[0], 11));
    EXPECT_TRUE(column_shown(both[1], 0));
    EXPECT_FALSE(column_shown(both[0], 0));

    // A neighbour two lines lower covers only part of the side: it fades.
    const PlacedSprite offset[] = {at(100, 60), at(124, 62)};
    EXPECT_FALSE(column_shown(sprite_edge_masks(offset, 1.0f)[0], 11));
}

TEST(SpriteOwnerMap, LaterSpritesLieOverEarlierOnes) {
    const PlacedSprite sprites[] = {at(100, 60), at(110, 70)};
    SpriteEdgeMask first{}, second{};
    first.fill(1);
    second.fill(0);
    second[0] = 1;
    const SpriteEdgeMask masks[] = {first, second};
    const std::vector<SpriteCover> map = sprite_owner_map(sprites, masks);
    ASSERT_EQ(map.size(), 160u * 200u);
    EXPECT_EQ(map[60 * 160 + 50], (SpriteCover{0, SpriteCover::shown}));
    EXPECT_EQ(map[70 * 160 + 55], (SpriteCover{1, SpriteCover::shown}));
    EXPECT_EQ(map[70 * 160 + 56], (SpriteCover{1, SpriteCover::hidden}));
    EXPECT_EQ(map[69 * 160 + 56], (SpriteCover{0, SpriteCover::shown}));
    EXPECT_EQ(map[59 * 160 + 50].state, SpriteCover::none);
    EXPECT_EQ(map[60 * 160 + 49].state, SpriteCover::none);
    size_t covered = 0;
    for (const SpriteCover& c : map) covered += c.state != SpriteCover::none;
    EXPECT_EQ(covered, 2 * 252u - 7 * 11u);
    // As many sprites as both lists hold.
    EXPECT_EQ(sprite_owner_map(sprites, std::span<const SpriteEdgeMask>(masks, 1))[70 * 160 + 60],
              (SpriteCover{0, SpriteCover::shown}));
}

// A cell asks only after its own 4 x 8 wide pixels, and only after the
// sprites shown there.
TEST(CellShowsFlagged, ReadsTheCellsOwnShownPixels) {
    std::vector<SpriteCover> cover(cover_width * cover_height);
    cover[15 * cover_width + 7] = {2, SpriteCover::shown};   // cell 41's last pixel
    cover[8 * cover_width + 8] = {1, SpriteCover::shown};    // cell 42's first
    cover[9 * cover_width + 5] = {3, SpriteCover::hidden};   // in cell 41, hidden
    cover[16 * cover_width + 4] = {0, SpriteCover::shown};   // cell 81's first
    struct Case {
        std::vector<uint8_t> flagged;
        size_t cell;
        bool shows;
    };
    const Case cases[] = {
        {{0, 0, 1, 0}, 41, true},  {{0, 1, 0, 0}, 41, false}, {{0, 0, 0, 1}, 41, false},
        {{0, 1, 0, 0}, 42, true},  {{1, 0, 0, 0}, 81, true},  {{1, 1, 1, 1}, 0, false},
        {{0, 0}, 41, false},  // a sprite past the flags counts as unflagged
    };
    for (const Case& c : cases)
        EXPECT_EQ(cell_shows_flagged(cover, c.flagged, c.cell), c.shows) << c.cell << " " << c.flagged.size();
}

}  // namespace
}  // namespace zentaril
