/*
 * Feeds hand-built byte vectors to the .chr and .spr readers and to the sprite sheet builder, then
 * compares pixels, sizes, color settings and note or error texts with literal expectations. The
 * sprite cases start from a list of color bytes, one per sprite, joined into file bytes for the
 * reader or cut into 64-byte blocks for the builder. The texts are matched whole, so any change of
 * wording in the readers has to be repeated here. The cases share no state and can run in any
 * order.
 */
#include "core/export/sprite_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64_file_bytes.h"
#include "core/sprites/sheet_roles.h"

namespace zentaril {
namespace {

using testing::sprite_block;

// The color byte carries two things the tests rely on: the low four bits are the sprite's own
// color, and a clear bit 7 marks it hires, so 0x82 is multicolor with color 2 and 0x02 is hires.
std::vector<uint8_t> sprites_file(const std::vector<uint8_t>& color_bytes) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < color_bytes.size(); ++i) {
        const auto s = sprite_block(uint8_t(i), color_bytes[i]);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Goes through the same bytes as the file tests, so both see identical sprites. The fixed 64-byte
// stride needs each generated sprite to be exactly 64 bytes long.
std::vector<SpriteBlock> blocks(const std::vector<uint8_t>& color_bytes) {
    std::vector<SpriteBlock> out(color_bytes.size());
    const auto bytes = sprites_file(color_bytes);
    for (size_t i = 0; i < out.size(); ++i) std::copy_n(bytes.begin() + long(64 * i), 64, out[i].begin());
    return out;
}

TEST(ChrCharset, ShowsTheGlyphsInOrderAsALogo) {
    struct Case {
        const char* name;
        size_t size;
        size_t width, height;
        const char* note;
    };
    // The sizes cover both forms of file: 10 is a 2-byte load address and 8 bytes of glyph, 2050
    // is 2 + 256 * 8, and 328 is 41 * 8 with no address. Rows round up: 256 glyphs at 40 across
    // need 7 rows, 56 pixels high, and 41 need 2.
    const Case cases[] = {
        {"one glyph after a load address", 10, 8, 8, "A .chr has no screen map: its 1 glyph shown in order, 1 across."},
        {"a full charset", 2050, 320, 56, "A .chr has no screen map: its 256 glyphs shown in order, 40 across."},
        {"41 glyphs", 328, 320, 16, "A .chr has no screen map: its 41 glyphs shown in order, 40 across."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(c.size, 0xFF);
        const auto opened = read_chr_charset(bytes);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->read_as, "a charset (.chr)");
        EXPECT_EQ(opened->format, Format::ecm);
        EXPECT_EQ(opened->width, c.width);
        EXPECT_EQ(opened->height, c.height);
        EXPECT_EQ(opened->note, c.note);
        // Compared as a whole, so a setting the reader changes beyond the limit and the mode fails
        // here too.
        Ecm ecm;
        ecm.limit = 256;
        ecm.mode = EcmMode::charset;
        EXPECT_EQ(opened->ecm, ecm);
        // Set bits are ink; the places past the last glyph stay white.
        EXPECT_EQ(opened->pixels.front(), 0);
        // The last pixel belongs to a glyph only in the one-glyph case; 256 glyphs fill 16 of the
        // seventh row's 40 places, and 41 fill one of the second row's.
        EXPECT_EQ(opened->pixels.back(), c.size == 10 ? 0 : 1);
    }
    // The bit order: bit 7 is the leftmost pixel, byte 0 the top row.
    std::vector<uint8_t> one{0x80, 0, 0, 0, 0, 0, 0, 0x01};
    const auto glyph = read_chr_charset(one);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->pixels[0], 0);
    EXPECT_EQ(glyph->pixels[1], 1);
    EXPECT_EQ(glyph->pixels[63], 0);
    // In turn: a load address with no glyph after it, a size that is no multiple of 8 with or
    // without an address, 257 glyphs, and an empty file.
    for (const size_t size : {size_t(2), size_t(12), size_t(2056), size_t(0)})
        EXPECT_EQ(read_chr_charset(std::vector<uint8_t>(size)).error(),
                  "A .chr is a charset of 1 to 256 glyphs, 8 bytes each: " + std::to_string(size) + " bytes isn't.");
}

TEST(SprSprites, LaysOutTheSheetByNameOrEightAcross) {
    struct Case {
        const char* name;
        size_t count;
        const char* name_part;
        size_t width, height;
    };
    // A sprite is 12 wide multicolor pixels by 21 lines, so nine sprites wrap to 8 across and 2
    // down, 96 x 42. A 3 x 2 grid keeps its full 36 x 42 with only five sprites in it. A name part
    // that doesn't parse as a grid is no error: the five go in one row, 60 x 21.
    const Case cases[] = {
        {"nine", 9, "", 96, 42},
        {"72", 72, "", 96, 189},
        {"grid", 5, "spr-3x2", 36, 42},
        {"grid with plus signs", 5, "spr-+3x+2", 36, 42},
        {"no grid: trailing text", 5, "spr-3x2a", 60, 21},
        {"no grid: missing rows", 5, "spr-3x", 60, 21},
        {"no grid: missing columns", 5, "spr-x2", 60, 21},
        {"no grid: minus", 5, "spr--3x2", 60, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = read_spr_sprites(sprites_file(std::vector<uint8_t>(c.count, 0x82)), c.name_part);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->read_as, "sprites (.spr)");
        EXPECT_EQ(opened->format, Format::sprites);
        EXPECT_EQ(opened->width, c.width);
        EXPECT_EQ(opened->height, c.height);
    }
    struct Refusal {
        size_t count;
        const char* name_part;
        std::string error;
    };
    // A grid that parses but can't be used is refused instead of ignored: too wide, too few places
    // (2 * 2 < 5), or a zero side. The last one has sides beyond 32 bits and a product beyond 64,
    // so a wrapped number must not pass as a fit, and the message must still quote the digits as
    // given.
    const Refusal refusals[] = {
        {73, "", "73 sprites: a sprite sheet holds at most 72 (8 across, 9 down)."},
        {5, "spr-9x1", "The file name's grid (spr-9x1) doesn't fit its 5 sprites (at most 8 across, 9 down)."},
        {5, "spr-2x2", "The file name's grid (spr-2x2) doesn't fit its 5 sprites (at most 8 across, 9 down)."},
        {5, "spr-0x9", "The file name's grid (spr-0x9) doesn't fit its 5 sprites (at most 8 across, 9 down)."},
        {5, "spr-99999999999x99999999999",
         "The file name's grid (spr-99999999999x99999999999) doesn't fit its 5 sprites (at most 8 across, 9 down)."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name_part);
        EXPECT_EQ(read_spr_sprites(sprites_file(std::vector<uint8_t>(r.count, 0x82)), r.name_part).error(), r.error);
    }
    EXPECT_EQ(read_spr_sprites({}, "").error(), "A .spr is sprites of 64 bytes each: 0 bytes isn't.");
    EXPECT_EQ(read_spr_sprites(std::vector<uint8_t>(65), "").error(),
              "A .spr is sprites of 64 bytes each: 65 bytes isn't.");
}

// The hires sentence comes first and appears only when there is such a sprite; the second file,
// all multicolor, gets just the layout and the shared colors.
TEST(SprSprites, NotesTheDefaultsAndEveryHiresSprite) {
    const auto opened = read_spr_sprites(sprites_file({0x02, 0x82}), "");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->note,
              "1 hires sprite(s) read as multicolor: Zentaril's sprite sheets are multicolor. Read as 2 "
              "sprites 2 across; a .spr keeps no shared colors, so $D025 and $D026 are the defaults (Format "
              "panel).");
    const auto one = read_spr_sprites(sprites_file({0x82}), "");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->note,
              "Read as 1 sprite 1 across; a .spr keeps no shared colors, so $D025 and $D026 are the defaults "
              "(Format panel).");
}

TEST(SpriteSheetBuilder, FixesColumnColoursAndRolesWithNotes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> color_bytes;
        std::string name_part;
        uint8_t background, d025, d026;
        std::array<uint8_t, 4> colors;  // transparent, $D025, first column, $D026
        std::vector<uint8_t> owns;
        std::vector<std::string> notes;
    };
    // In each clash the replacement is the lowest color not already taken: with $D025 and $D026
    // both 0, background 4 and own color 5, $D026 becomes 1. A background equal to a sprite's
    // color gives way without a note, 6 becoming 2 beside 0, 1 and 6. In the tie, 5 wins although
    // 7 comes first. The expected own colors past the sheet's last column repeat that column's,
    // and a column without sprites has 0.
    const Case cases[] = {
        {"majority colour", {0x85, 0x85, 0x87}, "spr-1x3", 0, 1, 2, {0, 1, 5, 2}, std::vector<uint8_t>(8, 5),
         {"1 sprite column(s) had sprites of different colors: a sheet's column shares one (the one most of "
          "its sprites have)."}},
        {"ties go to the lower colour", {0x87, 0x85}, "spr-1x2", 0, 1, 2, {0, 1, 5, 2},
         std::vector<uint8_t>(8, 5),
         {"1 sprite column(s) had sprites of different colors: a sheet's column shares one (the one most of "
          "its sprites have)."}},
        {"equal multicolors", {0x85}, "", 4, 0, 0, {4, 0, 5, 1}, std::vector<uint8_t>(8, 5),
         {"Its two multicolors were the same color: $D026 shows 1 here."}},
        {"own colour a multicolor", {0x81, 0x83}, "", 4, 1, 0, {4, 1, 2, 0}, {2, 3, 3, 3, 3, 3, 3, 3},
         {"1 sprite column(s) had a multicolor as their own color: they show another here."}},
        {"transparent taken", {0x86}, "", 6, 0, 1, {2, 0, 6, 1}, std::vector<uint8_t>(8, 6), {}},
        {"empty column", {0x83}, "spr-2x1", 9, 1, 2, {9, 1, 3, 2}, {3, 0, 0, 0, 0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = build_sprite_sheet(blocks(c.color_bytes), c.background, c.d025, c.d026, c.name_part, "x");
        ASSERT_TRUE(built) << built.error();
        ASSERT_TRUE(built->opened.sprites);
        EXPECT_EQ(built->opened.sprites->colors, c.colors);
        EXPECT_EQ(built->opened.sprites->owns, c.owns);
        EXPECT_FALSE(built->opened.sprites->auto_);
        EXPECT_EQ(built->notes, c.notes);
        // The builder hands its remarks back in the separate list and leaves the opened picture's
        // own note unset.
        EXPECT_FALSE(built->opened.note);
        // The roles reproduce through the settings.
        EXPECT_EQ(sheet_color_roles(*built->opened.sprites).colors, c.colors);
    }
}

// Uses four different colors, 6, 7, 5 and 8, so that two swapped roles can't go unnoticed.
TEST(SpriteSheetBuilder, ShowsEachBitPairAsItsRole) {
    // One sprite: the first byte holds the pairs 00 01 10 11.
    std::vector<SpriteBlock> one(1);
    one[0][0] = 0b00011011;
    // Byte 63 follows the 63 bytes of pixels (21 lines of 3) and holds the color, here 5, which
    // the pair 10 must show.
    one[0][63] = 0x85;
    const auto built = build_sprite_sheet(one, 6, 7, 8, "", "x");
    ASSERT_TRUE(built);
    const auto& p = built->opened.pixels;
    ASSERT_EQ(p.size(), 12u * 21u);
    EXPECT_EQ(p[0], 6);
    EXPECT_EQ(p[1], 7);
    EXPECT_EQ(p[2], 5);
    EXPECT_EQ(p[3], 8);
    // The first pixel of the second byte, which is zero: the background again, so the pairs run on
    // from byte to byte along the line.
    EXPECT_EQ(p[4], 6);
}

}  // namespace
}  // namespace zentaril
