#include "core/sprites/sheet_data.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "core/sprites/sheet_solution.h"

namespace zentaril {
namespace {

using nlohmann::json;

const PaletteLab& lab() {
    static const PaletteLab palette = palette_to_lab(choose_palette("colodore", nullptr));
    return palette;
}

SheetRoles roles_with(std::array<uint8_t, 4> colors, std::vector<uint8_t> owns) {
    SpriteSheet s;
    s.colors = colors;
    s.owns = std::move(owns);
    return sheet_color_roles(s);
}

// A sheet of role indices made from a seed, every role somewhere.
std::vector<uint8_t> noisy_roles(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (uint8_t& r : out) {
        seed = seed * 1664525u + 1013904223u;
        r = uint8_t(seed >> 30);
    }
    return out;
}

TEST(SheetBlocks, LayoutAndSize) {
    const SheetRoles roles = roles_with({4, 0, 12, 1}, {2, 5, 6, 7, 8, 9, 10, 11});
    // 1 x 1: 64 + 2 + 1; the first byte of pixels with roles 1, 2, 3, 0 is $6C.
    std::vector<uint8_t> one(12 * 21, 0);
    one[0] = 1;
    one[1] = 2;
    one[2] = 3;
    const std::vector<uint8_t> small = sheet_blocks(sheet_roles_to_pixels(one, 12, 21, roles), roles);
    ASSERT_EQ(small.size(), 67u);
    EXPECT_EQ(small[0], 0x6C);
    EXPECT_EQ(small[64], 0);   // $D025
    EXPECT_EQ(small[65], 1);   // $D026
    EXPECT_EQ(small[66], 2);   // column 0's own colour

    const std::vector<uint8_t> role = noisy_roles(96 * 189, 3);
    const std::vector<uint8_t> big = sheet_blocks(sheet_roles_to_pixels(role, 96, 189, roles), roles);
    ASSERT_EQ(big.size(), 4618u);
    for (size_t b = 0; b < 72; ++b) EXPECT_EQ(big[64 * b + 63], 0) << b;
    EXPECT_EQ(std::vector<uint8_t>(big.end() - 10, big.end()),
              (std::vector<uint8_t>{0, 1, 2, 5, 6, 7, 8, 9, 10, 11}));
    // Byte j of row l of the sprite in column k, row s covers x = 12k + 4j ..
    // 12k + 4j + 3 of line 21s + l.
    const size_t k = 5, s = 7, l = 13, j = 2;
    const uint8_t* p = role.data() + (21 * s + l) * 96 + 12 * k + 4 * j;
    EXPECT_EQ(big[64 * (8 * s + k) + 3 * l + j], uint8_t(p[0] << 6 | p[1] << 4 | p[2] << 2 | p[3]));

    // Read back: the same roles and the colours [$D025, $D026, owns].
    const Result<DecodedSheet> decoded = decode_sprite_blocks(big, 8, 9);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->roles, role);
    EXPECT_EQ(decoded->colors, (std::vector<uint8_t>{0, 1, 2, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(DecodeSpriteBlocks, OneOwnColourForAllAndTooShort) {
    std::vector<uint8_t> data(64 * 6 + 3, 0);
    data[64 * 6] = 7;
    data[64 * 6 + 1] = 8;
    data[64 * 6 + 2] = 9;
    const Result<DecodedSheet> shared = decode_sprite_blocks(data, 3, 2);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->colors, (std::vector<uint8_t>{7, 8, 9, 9, 9}));
    EXPECT_EQ(shared->roles.size(), 36u * 42);

    const Result<DecodedSheet> short_one = decode_sprite_blocks(std::vector<uint8_t>(65, 0), 1, 1);
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error(), "65 bytes: 1 × 1 sprites need 64 and their colors");
}

TEST(SheetView, PaintedColoursNoRoleHas) {
    const SheetRoles roles = roles_with({4, 0, 12, 1}, {2, 5, 6, 7, 8, 9, 10, 11});
    // 3 x 2 sprites, all role 1 but the middle top sprite, which stays role 0.
    std::vector<uint8_t> role(36 * 42, 1);
    for (size_t y = 0; y < 21; ++y)
        for (size_t x = 12; x < 24; ++x) role[y * 36 + x] = 0;
    Picture picture = sheet_roles_to_pixels(role, 36, 42, roles);
    const SheetSolution solution(picture, lab(), true, roles);

    const ModeView clean = solution.view(picture);
    EXPECT_EQ(clean.report["unshown"], 0);
    EXPECT_EQ(clean.report["warnings"], json::array());
    EXPECT_EQ(clean.report["empty"], json::parse("[[1, 0]]"));
    EXPECT_TRUE(clean.cells.empty());

    // Colour 3 is no role: shown as the nearest of its column's four, one
    // warning without a plural s, its sprite (column 2, row 1) marked.
    picture.pixels[30 * 36 + 30] = 3;
    // Colour 5, column 1's own colour, painted in column 0: shown as column
    // 0's own colour (2) and not counted.
    picture.pixels[2 * 36 + 1] = 5;
    const ModeView painted = solution.view(picture);
    EXPECT_EQ(painted.report["unshown"], 1);
    EXPECT_EQ(painted.report["warnings"],
              json::array({"1 painted pixel in colors no role has: they show as the nearest of "
                           "their column's four."}));
    EXPECT_EQ(painted.cells, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
    EXPECT_EQ(painted.picture.pixels[2 * 36 + 1], 2);
    EXPECT_EQ(painted.picture.pixels[30 * 36 + 30], sprite_lut(roles, 2, lab())[3]);
    picture.pixels[0] = 3;
    EXPECT_EQ(solution.view(picture).report["warnings"][0],
              "2 painted pixels in colors no role has: they show as the nearest of their "
              "column's four.");

    // The 13 keys of the report.
    std::vector<std::string> keys;
    for (const auto& [key, value] : clean.report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"auto", "colors", "cols", "empty", "frame_use",
                                              "matches", "owns", "pixels", "rows", "sprite_use",
                                              "sprites", "unshown", "warnings"}));
    EXPECT_EQ(clean.report["cols"], 3);
    EXPECT_EQ(clean.report["rows"], 2);
    EXPECT_EQ(clean.report["sprites"], 6);
    EXPECT_EQ(clean.report["pixels"], json::array({12 * 21, 36 * 42 - 12 * 21, 0, 0}));
    EXPECT_EQ(clean.report["colors"], json::array({4, 0, 2, 1}));
    EXPECT_EQ(clean.report["owns"], json::array({2, 5, 6}));
    EXPECT_EQ(clean.report["matches"], json::array({"#ff00ff", "#000000", "#808080", "#ffffff"}));
    EXPECT_EQ(clean.report["auto"], true);
    EXPECT_EQ(clean.report["sprite_use"],
              json::parse(R"({"hardware": 3, "placed": 6, "bands": [[0, 41, 3]], "most": 3,
                  "roles": ["the sheet's sprites, multicolor, 3 across",
                            "moved down after each row: 2 rows of 21 lines"]})"));
    EXPECT_TRUE(clean.report["frame_use"].is_object());
    // Its data and view agree: the data's roles give back the shown picture.
    const auto data = solution.c64_data(picture.pixels);
    ASSERT_TRUE(data);
    const Result<DecodedSheet> decoded = decode_sprite_blocks(*data, 3, 2);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(sheet_roles_to_pixels(decoded->roles, 36, 42, roles).pixels,
              solution.view(picture).picture.pixels);
}

TEST(SheetSpriteUsage, OneRowHasOneNote) {
    const SpriteUsage usage = sheet_sprite_usage(8, 1);
    EXPECT_EQ(usage.roles, (std::vector<std::string>{"the sheet's sprites, multicolor, 8 across"}));
    EXPECT_EQ(usage.hardware, 8u);
    EXPECT_EQ(usage.most, 8u);
    EXPECT_EQ(usage.bands, (std::vector<SpriteRun>{{0, 20, 8}}));
}

TEST(SheetFrameUsage, MeasuredOnceASize) {
    const uint64_t before = sheet_frame_measurements();
    const json first = sheet_frame_usage(5, 4);
    EXPECT_EQ(sheet_frame_measurements(), before + 1);
    EXPECT_EQ(sheet_frame_usage(5, 4), first);
    EXPECT_EQ(sheet_frame_measurements(), before + 1);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["clock"], "1 MHz");
    EXPECT_EQ(first["how"].get<std::string>().rfind(
                  "One interrupt at line 40 polls the raster down to the last row's end, the "
                  "sprites' Y and pointers set again between the rows. Counted by",
                  0),
              0u);
    // The CPU loses time to the sprites: the kernel and the VIC take cycles.
    EXPECT_GT(first["pal"]["vic"].get<uint64_t>(), 0u);
    const json other = sheet_frame_usage(4, 5);
    EXPECT_EQ(sheet_frame_measurements(), before + 2);
    EXPECT_NE(other, first);

    // Threads asking for a new size at once all get the one value.
    std::vector<json> got(16);
    tbb::parallel_for(size_t(0), got.size(), [&](size_t i) { got[i] = sheet_frame_usage(7, 7); });
    for (const json& value : got) EXPECT_EQ(value, got[0]);
    EXPECT_EQ(sheet_frame_usage(7, 7), got[0]);
}

}  // namespace
}  // namespace zentaril
