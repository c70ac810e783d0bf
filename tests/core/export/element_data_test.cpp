/*
 * Checks how raw .bin data becomes a picture again. open_data_file takes the kind and grid from
 * the file name, while read_logo_data and read_chars_data are given the grid directly. The tests
 * build each file byte by byte, then check the pixels, which are color numbers, and the settings
 * derived from the bytes, such as the reserved glyphs. The refusals cover grids, sizes and map
 * entries that don't fit.
 */
#include "core/export/element_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/export/data_file.h"

namespace zentaril {
namespace {

// Turns the three outcomes into one text: a refusal, a picture, or success without a picture. The
// last two are in parentheses and match no expected error, so a file that is wrongly accepted
// fails with a message that says what it was opened as.
std::string data_file_error(const std::vector<uint8_t>& data, const std::string& name) {
    const auto opened = open_data_file(data, name);
    if (!opened) return opened.error();
    return *opened ? "(opened as " + (*opened)->read_as + ")" : "(nothing)";
}

TEST(ElementData, RefusesGridsAndSizesTheNameDoesNotFit) {
    struct Case {
        const char* name;
        size_t size;
        std::string error;
    };
    const std::string logo_size = "the charset logo's data isn't the size its name says";
    const std::string chars_size = "the characters' data isn't the size its name says";
    const std::string sheet_size = "the sprite sheet's data isn't the size its name says";
    // Where the grid is at fault, the size mostly fits it, so the size can't be the reason: 41 +
    // 2048 for ecm-41x1, or 64 * 9 + 2 + 9 for spr-9x1. Where the size is at fault, the grid is
    // fine: spr-3x2 needs 64 * 6 + 2 + 3 = 389 bytes, and 388 and 390 miss it on either side.
    // hchars-2x2 needs 2048 + 4 + 4 + 4 = 2060, which is in turn wrong for echars with its
    // 512-byte charset. The largest 64-bit number must be refused as a grid and quoted in full.
    const Case cases[] = {
        {"ecm-40x25", 1000 + 1024, logo_size},
        {"ecm-41x1", 41 + 2048, "The file name's map (41x1) isn't a charset logo's (at most 40 × 25 cells)."},
        {"ecm-0x1", 2048, "The file name's map (0x1) isn't a charset logo's (at most 40 × 25 cells)."},
        {"hchars-2x2", 2059, chars_size},
        {"echars-2x2", 2060, chars_size},
        {"mchars-1x26", 2 * 26 + 2052, "The file name's map (1x26) isn't a screen's (at most 40 × 25 cells)."},
        {"spr-3x2", 388, sheet_size},
        {"spr-3x2", 390, sheet_size},
        {"spr-9x1", 64 * 9 + 11, "The file name's grid (9x1) isn't a sprite sheet's (at most 8 across, 9 down)."},
        {"spr-1x10", 64 * 10 + 3, "The file name's grid (1x10) isn't a sprite sheet's (at most 8 across, 9 down)."},
        {"spr-18446744073709551615x1", 3,
         "The file name's grid (18446744073709551615x1) isn't a sprite sheet's (at most 8 across, 9 down)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(data_file_error(std::vector<uint8_t>(c.size), c.name), c.error);
    }
    // The size is right for an ECM logo of 2 x 1 cells, so the refusal comes from the content:
    // glyphs run from 0 to 63, and the second cell names 64.
    std::vector<uint8_t> ecm(512 + 2, 0);
    ecm[513] = 64;
    EXPECT_EQ(data_file_error(ecm, "ecm-2x1"), "the charset logo's map names glyph 64: an ECM charset has 64");
}

TEST(ElementData, ReadsLogoDataWithItsModeAndReservedGlyphs) {
    struct Case {
        const char* name;
        size_t charset;
        size_t solid;  // the first glyph with every bit set; 99 for none
        EcmMode mode;
        uint64_t limit, reserved;
    };
    // The charset's size decides the mode: 2048 bytes for 256 glyphs, 512 for 64. The solid glyph
    // follows the blank one, so reserved is its number less one: solid glyph 2 gives 1. With glyph
    // 0 solid, or none, it is 0 and doesn't go below.
    const Case cases[] = {
        {"plain, glyph 2 solid", 2048, 2, EcmMode::charset, 256, 1},
        {"ECM, glyph 1 solid", 512, 1, EcmMode::ecm, 64, 0},
        {"ECM, glyph 0 solid", 512, 0, EcmMode::ecm, 64, 0},
        {"plain, none solid", 2048, 99, EcmMode::charset, 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every cell shows the blank glyph 3 but the first, which shows the
        // solid one.
        std::vector<uint8_t> data(c.charset + 40 * 25, 3);
        // The buffer was filled with 3 for the map's sake, so the charset part has to be cleared
        // before the solid glyph is set in it.
        std::fill_n(data.begin(), c.charset, 0);
        if (c.solid != 99) std::fill_n(data.begin() + long(8 * c.solid), 8, 0xFF);
        data[c.charset] = uint8_t(c.solid == 99 ? 3 : c.solid);
        const auto opened = read_logo_data(data, 40, 25);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->read_as, "charset logo data (.bin)");
        EXPECT_EQ(opened->format, Format::ecm);
        EXPECT_EQ(opened->width, 320u);
        EXPECT_EQ(opened->height, 200u);
        ASSERT_TRUE(opened->ecm);
        EXPECT_EQ(opened->ecm->mode, c.mode);
        EXPECT_EQ(opened->ecm->limit, c.limit);
        EXPECT_EQ(opened->ecm->reserved, c.reserved);
        // A set bit is ink, pixel 0, and a clear bit is 1, so the solid first cell gives 0. Pixel
        // 8 is the start of the second cell, which is blank.
        EXPECT_EQ(opened->pixels[0], c.solid == 99 ? 1 : 0);
        EXPECT_EQ(opened->pixels[8], 1);
        EXPECT_FALSE(opened->note);
    }
}

TEST(ElementData, ReadsCharacterDataOfEachKind) {
    // 2 x 1 cells: glyph 1 in both cells, the second's code with ECM
    // background bits 01; colours 3 and 13; shared colours 0, 6, 7, 8.
    struct Case {
        const char* name;
        uint8_t kind;
        size_t charset;
        Format format;
        size_t width;
        std::vector<uint8_t> top_left;  // pixel 0 of each cell's top row, and pixel 1 of the first
        std::optional<std::string> note;
    };
    // Multicolor cells are 4 pixels wide instead of 8, so two of them make 8. There the color's
    // bit 3 is a flag: 13 is 8 + 5 and shows color 5, while 3 has no flag, which makes the first
    // cell the one hires cell in the note.
    const Case cases[] = {
        {"hires", 0, 2048, Format::hireschars, 16, {3, 13, 0}, {}},
        {"multicolor", 1, 2048, Format::mcchars, 8, {3, 5, 3},
         "1 hires cell(s) read as multicolor (their pixels in pairs): Zentaril's multicolor characters are all "
         "multicolor."},
        {"ECM", 2, 512, Format::ecmchars, 16, {3, 13, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The charset, then two map bytes, two color bytes and the four shared colors at the very
        // end.
        std::vector<uint8_t> data(c.charset + 2 * 2 + 4, 0);
        data[8] = 0xC0;  // glyph 1, top row: the two leftmost pixels
        data[c.charset] = 1;
        // 0x41 is background 01 in bits 6-7 and glyph 1 in bits 0-5; the other kinds use the whole
        // byte as the glyph number.
        data[c.charset + 1] = c.kind == 2 ? 0x41 : 1;
        data[c.charset + 2] = 3;
        data[c.charset + 3] = 13;
        std::copy_n(std::vector<uint8_t>{0, 6, 7, 8}.begin(), 4, data.end() - 4);
        const auto opened = read_chars_data(data, c.kind, 2, 1);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->read_as, "characters data (.bin)");
        EXPECT_EQ(opened->format, c.format);
        ASSERT_EQ(opened->width, c.width);
        // The width of one cell, so pixels[cw] is the first pixel of the second cell.
        const size_t cw = c.width / 2;
        EXPECT_EQ(opened->pixels[0], c.top_left[0]);
        EXPECT_EQ(opened->pixels[cw], c.top_left[1]);
        // 0xC0 sets two bits. In hires these are pixels 0 and 1, so pixel 2 is the first
        // background one; in multicolor they are one pair, so it is pixel 1.
        EXPECT_EQ(opened->pixels[c.kind == 1 ? 1 : 2], c.kind == 1 ? 0 : c.top_left[2]);
        if (c.kind == 2) {
            EXPECT_EQ(opened->pixels[cw + 2], 6);  // the second cell's background, $D022
        }
        EXPECT_EQ(opened->note, c.note);
        ASSERT_TRUE(opened->chars);
        EXPECT_EQ(opened->chars->limit, c.kind == 2 ? 64u : 256u);
        EXPECT_EQ(opened->chars->reserved, 0u);
        EXPECT_FALSE(opened->chars->per_char);
        EXPECT_EQ(opened->chars->colors[0], 0);
        // The shared colors are in the file for each kind, but they are set just where the kind
        // uses them: the second for multicolor and ECM, the fourth for ECM alone.
        EXPECT_EQ(opened->chars->colors[1].has_value(), c.kind != 0);
        EXPECT_EQ(opened->chars->colors[3].has_value(), c.kind == 2);
    }
}

TEST(ElementData, DerivesReservedAndPerCharFromTheCharset) {
    std::vector<uint8_t> data(2048 + 2 * 4 + 4, 0);
    // Blank glyphs only: reserved is the smallest map byte.
    std::copy_n(std::vector<uint8_t>{9, 7, 8, 12}.begin(), 4, data.begin() + 2048);
    auto opened = read_chars_data(data, 0, 2, 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->chars->reserved, 7u);
    EXPECT_FALSE(opened->chars->per_char);
    // Two equal non-blank glyphs: colours per character.
    data[8 * 5] = 0x18;
    data[8 * 9] = 0x18;
    // Glyph 5 is now the first that isn't blank, so reserved is 4, one below it, and the smallest
    // map byte no longer counts. Glyph 5 isn't in the map, so the equal pair is found in the
    // charset itself.
    opened = read_chars_data(data, 0, 2, 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->chars->reserved, 4u);
    EXPECT_TRUE(opened->chars->per_char);
}

TEST(ElementData, ReadsSheetDataWithTheTransparentNote) {
    std::vector<uint8_t> data(64 * 6 + 2 + 3, 0);
    // The four pairs 00, 01, 10 and 11 in order, so the first four pixels show each color source
    // once.
    data[0] = 0b00011011;
    // The two shared colors follow the six blocks, then one own color for each of the three
    // columns; the two rows share them.
    const size_t at = 64 * 6;
    data[at] = 5;
    data[at + 1] = 5;
    data[at + 2] = 2;
    data[at + 3] = 3;
    data[at + 4] = 6;
    const auto opened = open_data_file(data, "spr-3x2");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(*opened);
    const OpenedPicture& sheet = **opened;
    EXPECT_EQ(sheet.read_as, "sprite sheet data (.bin)");
    EXPECT_EQ(sheet.format, Format::sprites);
    EXPECT_EQ(sheet.width, 36u);
    EXPECT_EQ(sheet.height, 42u);
    EXPECT_EQ(sheet.note,
              "Its two multicolors were the same color: $D026 shows 0 here. A .bin keeps no transparent color: "
              "the sheet's default shows (Format panel).");
    ASSERT_TRUE(sheet.sprites);
    // In the order of the bit pairs: transparent, $D025, own, $D026. Both multicolors are 5 in the
    // file; as pixels are color numbers, pairs 01 and 11 would look alike, so $D026 is changed to
    // 0. The 4 isn't in the file but is the default that the note speaks of.
    EXPECT_EQ(sheet.sprites->colors, (std::array<uint8_t, 4>{4, 5, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(sheet.sprites->owns.begin(), sheet.sprites->owns.begin() + 3),
              (std::vector<uint8_t>{2, 3, 6}));
    EXPECT_EQ(std::vector<uint8_t>(sheet.pixels.begin(), sheet.pixels.begin() + 4),
              (std::vector<uint8_t>{4, 5, 2, 0}));
}

}  // namespace
}  // namespace zentaril
