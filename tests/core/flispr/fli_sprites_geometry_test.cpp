#include "core/flispr/fli_sprites_geometry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zentaril {
namespace {

TEST(FliSpritesGeometry, PairIndexIsTheUnorderedPairTableIndex) {
    const PairIndex& index = pair_index_table();
    EXPECT_EQ(index[3][3], 45);
    EXPECT_EQ(index[15][15], 135);
    EXPECT_EQ(index[0][15], 15);
    EXPECT_EQ(index[15][0], 15);
    EXPECT_EQ(index[1][2], 17);
    EXPECT_EQ(index[2][1], 17);
}

TEST(FliSpritesGeometry, BandsStartEvery42LinesFromEachSpritesFirstLine) {
    const SpriteBands& bands = sprite_bands();
    const std::vector<int> first{-2, 0, -4, -6, -8, -10, -12};
    size_t id = 0;
    for (size_t s = 0; s < 7; ++s)
        for (size_t n = 0; n < (s == 6 ? 6u : 5u); ++n, ++id) {
            EXPECT_EQ(bands[id].sprite, s);
            EXPECT_EQ(bands[id].number, n);
            EXPECT_EQ(bands[id].first_line, first[s] + 42 * int(n)) << id;
        }
    EXPECT_EQ(id, 36u);
}

TEST(FliSpritesGeometry, BandOfFloorsLinesAboveThePicture) {
    const BandGrid& grid = band_grid();
    struct Case {
        size_t row, column;
        uint8_t band;
    };
    for (const Case& c : {Case{0, 0, 5}, Case{0, 12, 10}, Case{21, 12, 11}, Case{99, 71, 35},
                          Case{99, 0, 9}, Case{20, 11, 5}, Case{21, 0, 6}, Case{14, 60, 30},
                          Case{15, 60, 31}})
        EXPECT_EQ(grid.band_of[c.row * 72 + c.column], c.band) << c.row << "," << c.column;
    // Every band of sprites 1-6 is used, none of sprite 0's.
    std::vector<int> used(36, 0);
    for (uint8_t b : grid.band_of) ++used.at(b);
    for (size_t b = 0; b < 36; ++b) EXPECT_EQ(used[b] > 0, b >= 5) << b;
}

TEST(FliSpritesGeometry, OwnColourUnusableAtExactlyTenSpritePixels) {
    const BandGrid& grid = band_grid();
    std::vector<size_t> zero;
    for (size_t k = 0; k < 7200; ++k)
        if (!grid.own_usable[k]) zero.push_back(k);
    std::vector<size_t> want;
    for (size_t r : {14, 35, 56, 77, 98})
        for (size_t c : {70, 71}) want.push_back(r * 72 + c);
    EXPECT_EQ(zero, want);
}

TEST(FliSpritesGeometry, SpriteZeroBandsOverLinePairs) {
    const BandGrid& grid = band_grid();
    for (size_t p = 0; p < 100; ++p) {
        const uint8_t want = p < 20 ? 0 : p <= 40 ? 1 : p <= 61 ? 2 : p <= 82 ? 3 : 4;
        EXPECT_EQ(grid.sprite0_band[p], want) << p;
    }
}

TEST(FliSpritesGeometry, TablesBuiltOnceForEveryThread) {
    std::vector<const BandGrid*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &band_grid(); });
    for (auto& t : threads) t.join();
    for (const BandGrid* g : seen) EXPECT_EQ(g, &band_grid());
}

}  // namespace
}  // namespace zentaril
