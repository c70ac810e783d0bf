#include "api/command_helpers.h"

#include <gtest/gtest.h>

#include "core/convert/colour/palette.h"

namespace zentaril_api {
namespace {

const zentaril::PaletteLab& lab() {
    static const zentaril::PaletteLab table = zentaril::palette_to_lab(zentaril::colodore_palette());
    return table;
}

// The nearest of the candidates by Lab distance, the lower number on a tie,
// found the slow way.
uint8_t nearest(uint8_t c, std::vector<uint8_t> candidates) {
    std::sort(candidates.begin(), candidates.end());
    uint8_t best = candidates[0];
    for (uint8_t k : candidates)
        if (zentaril::lab_distance(lab()[c], lab()[k]) < zentaril::lab_distance(lab()[c], lab()[best])) best = k;
    return best;
}

TEST(SpriteLuts, KeepTheColumnsColoursAndMapTheRestToTheirRoles) {
    const std::array<uint8_t, 4> colors{4, 0, 12, 1};
    std::array<uint8_t, 8> all_12;
    all_12.fill(12);
    const auto one = sprite_luts(colors, all_12, lab(), 0, 1);
    ASSERT_EQ(one.size(), 1u);
    for (uint8_t c = 0; c < 16; ++c) {
        SCOPED_TRACE(int(c));
        if (c == 4 || c == 0 || c == 12 || c == 1) EXPECT_EQ(one[0][c], c);
        else EXPECT_EQ(one[0][c], nearest(c, {4, 0, 12, 1}));
    }

    const std::array<uint8_t, 8> owns{2, 5, 12, 12, 12, 12, 12, 12};
    const auto two = sprite_luts(colors, owns, lab(), 0, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0][5], 2);
    EXPECT_EQ(two[1][2], 5);

    // Role colour 2 is no colour of a sprite by itself.
    std::array<uint8_t, 8> all_7;
    all_7.fill(7);
    EXPECT_EQ(sprite_luts(colors, all_7, lab(), 0, 1)[0][12], nearest(12, {4, 0, 7, 1}));
    // Columns past the eighth take the eighth's own colour.
    const std::array<uint8_t, 8> last{2, 2, 2, 2, 2, 2, 2, 9};
    EXPECT_EQ(sprite_luts(colors, last, lab(), 10, 11)[0][9], 9);
    EXPECT_TRUE(sprite_luts(colors, last, lab(), 3, 3).empty());
}

TEST(F32Values, WholeGroupsLittleEndian) {
    const std::vector<uint8_t> bytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0xBB};
    EXPECT_EQ(f32_values(bytes), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_TRUE(f32_values(std::vector<uint8_t>{1, 2, 3}).empty());
}

}  // namespace
}  // namespace zentaril_api
