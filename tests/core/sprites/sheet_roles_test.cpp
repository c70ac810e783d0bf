#include "core/sprites/sheet_roles.h"

#include <gtest/gtest.h>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

SpriteSheet sheet(std::array<uint8_t, 4> colors, std::vector<uint8_t> owns = std::vector<uint8_t>(8, 12)) {
    SpriteSheet s;
    s.colors = colors;
    s.owns = std::move(owns);
    return s;
}

TEST(SheetColorRoles, FallsBackGroupByGroup) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> colors;
        std::array<uint8_t, 4> want;
    };
    const Case cases[] = {{"valid", {4, 0, 12, 1}, {4, 0, 12, 1}},
                          {"repeated", {4, 4, 12, 1}, {4, 0, 12, 1}},
                          {"over 15", {4, 0, 16, 1}, {4, 0, 12, 1}},
                          {"other valid", {6, 3, 9, 14}, {6, 3, 9, 14}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheet_color_roles(sheet(c.colors, std::vector<uint8_t>(8, c.want[2]))).colors, c.want);
    }
    SpriteSheet s = sheet({4, 0, 12, 1}, {2});
    const SheetRoles one = sheet_color_roles(s);
    EXPECT_EQ(one.owns, (std::array<uint8_t, 8>{2, 12, 12, 12, 12, 12, 12, 12}));
    EXPECT_EQ(one.colors, (std::array<uint8_t, 4>{4, 0, 2, 1}));
    // An own colour equal to $D025 or above 15 becomes colors[2]; equal to
    // colors[2] it stays.
    EXPECT_EQ(sheet_color_roles(sheet({4, 0, 12, 1}, {0, 16, 12})).owns[0], 12);
    EXPECT_EQ(sheet_color_roles(sheet({4, 0, 12, 1}, {0, 16, 12})).owns[1], 12);
    s.clear = 3;
    EXPECT_EQ(sheet_color_roles(s).clear, 3);
    s.clear = 4;
    EXPECT_EQ(sheet_color_roles(s).clear, 0);
    s.matches = {" #FF00ff\t", "#000000", "#808080", "#ffffff"};
    EXPECT_EQ(sheet_color_roles(s).matches[0], (Rgb8{255, 0, 255}));
    s.matches = {"#00ff00", "#000000", "808080", "#ffffff"};  // one without its "#"
    EXPECT_EQ(sheet_color_roles(s).matches[0], (Rgb8{255, 0, 255}));
}

TEST(SheetRoleChange, ARoleTradesPlacesWithTheColourItTakes) {
    const SheetRoles old = sheet_color_roles(sheet({4, 0, 12, 1}));
    // $D025 from 0 to 2.
    const RoleRemap one = sheet_role_change(old, sheet_color_roles(sheet({4, 2, 12, 1})));
    for (const auto& table : one.tables) {
        EXPECT_EQ(table[0], 2);
        EXPECT_EQ(table[2], 0);
        for (uint8_t c : {1, 3, 4, 5, 12, 15}) EXPECT_EQ(table[c], c);
    }
    // $D025 0 to 2 and $D026 1 to 5 at once.
    const RoleRemap two = sheet_role_change(old, sheet_color_roles(sheet({4, 2, 12, 5})));
    EXPECT_EQ(two.tables[3][0], 2);
    EXPECT_EQ(two.tables[3][1], 5);
    EXPECT_EQ(two.tables[3][2], 0);
    EXPECT_EQ(two.tables[3][5], 1);
}

TEST(RemapEditsToRoles, UsesEachPixelsSpriteColumn) {
    RoleRemap remap;
    for (size_t k = 0; k < 8; ++k)
        for (size_t c = 0; c < 16; ++c) remap.tables[k][c] = uint8_t((c + k) & 15);
    EditLayer layer = EditLayer::blank(120, 1);
    layer.bytes[0] = 3;
    layer.bytes[13] = 0x13;  // column 1, low four bits 3
    layer.bytes[100] = 1;    // column 8 counts as 7
    layer.bytes[101] = 255;
    remap_edits_to_roles(remap, layer);
    EXPECT_EQ(layer.bytes[0], 3);
    EXPECT_EQ(layer.bytes[13], 4);
    EXPECT_EQ(layer.bytes[100], 8);
    EXPECT_EQ(layer.bytes[101], 255);
}

TEST(SheetSettingsFromRoles, ReopensTheSameRoles) {
    SpriteSheet s = sheet({6, 3, 9, 14}, {9, 2, 5, 5, 7, 8, 10, 11});
    s.clear = 2;
    s.matches = {"#FFAA00", " #102030", "#808080", "#ffffff"};
    const SheetRoles roles = sheet_color_roles(s);
    const SpriteSheet back = sheet_settings_from_roles(roles);
    EXPECT_EQ(back.matches[0], "#ffaa00");
    EXPECT_EQ(back.matches[1], "#102030");
    EXPECT_FALSE(back.auto_);
    EXPECT_EQ(back.owns, (std::vector<uint8_t>{9, 2, 5, 5, 7, 8, 10, 11}));
    EXPECT_EQ(sheet_color_roles(back), roles);
}

TEST(SpriteLut, ShowsEachColourAsItsColumnCan) {
    const PaletteLab lab = palette_to_lab(choose_palette("colodore", nullptr));
    const SheetRoles roles = sheet_color_roles(sheet({4, 0, 12, 1}, {2, 5, 12, 12, 12, 12, 12, 12}));
    ASSERT_EQ(roles.colors, (std::array<uint8_t, 4>{4, 0, 2, 1}));
    const auto lut = sprite_lut(roles, 0, lab);
    for (uint8_t c : {4, 0, 2, 1}) EXPECT_EQ(lut[c], c);
    EXPECT_EQ(lut[5], 2);   // column 1's own colour shows as this column's own
    EXPECT_EQ(lut[12], 2);  // so does the fill colour of the columns 2-7
    // Any other colour: the nearest of the four by Lab distance.
    for (uint8_t c : {3, 6, 7, 8, 9, 10, 11, 13, 14, 15}) {
        uint8_t best = 0;
        for (uint8_t k : {0, 1, 2, 4})
            if (lab_distance(lab[c], lab[k]) < lab_distance(lab[c], lab[best])) best = k;
        EXPECT_EQ(lut[c], best) << int(c);
    }
    // Column 1 and a column past the eighth (counted as 7).
    EXPECT_EQ(sprite_lut(roles, 1, lab)[2], 5);
    EXPECT_EQ(sprite_lut(roles, 11, lab), sprite_lut(roles, 7, lab));
}

TEST(SheetRolesToPixels, RoleTwoIsTheColumnsOwn) {
    const SheetRoles roles = sheet_color_roles(sheet({4, 0, 12, 1}, {2, 5, 6, 7, 8, 9, 10, 11}));
    // 108 pixels wide: column 8 (x 96-107) uses column 7's colour.
    std::vector<uint8_t> role(108, 2);
    role[0] = 0;
    role[1] = 1;
    role[2] = 3;
    role[3] = 6;  // taken modulo 4
    const Picture p = sheet_roles_to_pixels(role, 108, 1, roles);
    EXPECT_EQ(p.width, 108u);
    EXPECT_EQ(p.at(0, 0), 4);
    EXPECT_EQ(p.at(1, 0), 0);
    EXPECT_EQ(p.at(2, 0), 1);
    EXPECT_EQ(p.at(3, 0), 2);
    EXPECT_EQ(p.at(12, 0), 5);
    EXPECT_EQ(p.at(95, 0), 11);
    EXPECT_EQ(p.at(100, 0), 11);
}

}  // namespace
}  // namespace zentaril
