#include "core/export/charpad_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64_file_bytes.h"
#include "core/export/open_file.h"

namespace zentaril {
namespace {

using testing::CharPadV7;
using testing::put_word;

const std::vector<uint8_t> blank(8, 0);
const std::vector<uint8_t> diagonal{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
const std::vector<uint8_t> box{0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
const std::vector<uint8_t> solid(8, 0xFF);

std::vector<uint8_t> glyphs(std::initializer_list<std::vector<uint8_t>> list) {
    std::vector<uint8_t> out;
    for (const auto& g : list) out.insert(out.end(), g.begin(), g.end());
    return out;
}

// A version 7 file with tiles: the header says so in byte 11, and the tile
// block (count - 1, width, height, codes), the tags and the names stand
// between the character colours and the map.
std::vector<uint8_t> charpad_v7_tiles(uint8_t mode, uint8_t method, size_t tw, size_t th,
                                      const std::vector<uint16_t>& tile_codes, const std::vector<uint8_t>& tile_colors,
                                      size_t width, const std::vector<uint16_t>& tile_map) {
    std::vector<uint8_t> f = testing::text_bytes("CTM");
    f.insert(f.end(), {7, 0, 11, 12, 0, 9, method, mode, 1, 0xDA, 0xB0, 1, 0});
    const auto chars = glyphs({diagonal, box});
    f.insert(f.end(), chars.begin(), chars.end());
    f.insert(f.end(), {0xDA, 0xB1, 9, 10});
    const size_t count = tw * th == 0 ? 1 : tile_codes.size() / (tw * th);
    f.insert(f.end(), {0xDA, 0xB3});
    put_word(f, count - 1);
    f.push_back(uint8_t(tw));
    f.push_back(uint8_t(th));
    for (const uint16_t c : tile_codes) put_word(f, c);
    if (method == 1) {
        f.insert(f.end(), {0xDA, 0xB4});
        f.insert(f.end(), tile_colors.begin(), tile_colors.end());
    }
    f.insert(f.end(), {0xDA, 0xB5});
    f.insert(f.end(), count, 0);
    f.insert(f.end(), {0xDA, 0xB6});
    f.insert(f.end(), count, 0);
    f.insert(f.end(), {0xDA, 0xB2});
    put_word(f, width);
    put_word(f, tile_map.size() / width);
    for (const uint16_t t : tile_map) put_word(f, t);
    return f;
}

std::string charpad_error(const std::vector<uint8_t>& bytes) {
    const auto opened = read_charpad_picture(bytes);
    return opened ? "(opened as " + opened->read_as + ")" : opened.error();
}

TEST(CharPadRead, RefusesFilesItCannotReadWithTheReason) {
    CharPadV7 base{.charset = box, .attributes = {1}, .map = {0}};
    std::vector<uint8_t> v7 = base.bytes();
    std::vector<uint8_t> v4 = v7, v8 = v7, cut(v7.begin(), v7.begin() + 10), no_marker = v7;
    v4[3] = 4;
    v8[3] = 8;
    no_marker[12] = 0xDB;
    std::vector<uint8_t> short_map(v7.begin(), v7.end() - 1);
    // A character count of 65,536 in a file of a few bytes.
    std::vector<uint8_t> many_chars = v7;
    many_chars[14] = many_chars[15] = 0xFF;
    std::vector<uint8_t> wrong_map_marker = v7;
    wrong_map_marker[16 + 8 + 2 + 1] = 0xA2;
    const std::string too_soon = "This CharPad file ends too soon.";
    const std::string misplaced = "This CharPad file's blocks aren't where its version puts them.";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"signature alone", testing::text_bytes("CTM"), "Not a CharPad file."},
        {"another signature", testing::text_bytes("CTX\x07"), "Not a CharPad file."},
        {"version 4", v4, "This is a CharPad file of version 4: Zentaril reads versions 5 to 7 (CharPad 2.0 on). "
                          "Save it as one of those."},
        {"version 8", v8, "This is a CharPad file of version 8: Zentaril reads versions 5 to 7 (CharPad 2.0 on). "
                          "Save it as one of those."},
        {"header cut after byte 9", cut, too_soon},
        {"no marker before the characters", no_marker, misplaced},
        {"no marker before the map", wrong_map_marker, misplaced},
        {"map cut short", short_map, too_soon},
        {"more characters than bytes", many_chars, too_soon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(charpad_error(c.bytes), c.error);
    }
}

TEST(CharPadRead, ReadsAHiresPictureWithItsCharacterSettings) {
    // Character 0 blank, so character 1 decides reserved (0); characters 1
    // and 3 repeat a pattern, so the colours are per character.
    CharPadV7 file{.colors = {6, 0, 0, 0}, .char_color = 5, .method = 2,
                   .charset = glyphs({blank, diagonal, box, diagonal}), .attributes = {0, 5, 7, 2},
                   .width = 2, .height = 1, .map = {1, 2}};
    auto opened = read_charpad_picture(file.bytes());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->read_as, "CharPad (version 7)");
    EXPECT_EQ(opened->format, Format::hireschars);
    ASSERT_EQ(opened->width, 16u);
    ASSERT_EQ(opened->height, 8u);
    const auto at = [&](size_t x, size_t y) { return opened->pixels[y * 16 + x]; };
    EXPECT_EQ(at(0, 0), 5);
    EXPECT_EQ(at(1, 0), 6);
    EXPECT_EQ(at(1, 1), 5);
    EXPECT_EQ(at(8, 0), 7);
    EXPECT_EQ(at(9, 1), 6);
    ASSERT_TRUE(opened->chars);
    Chars expected;
    expected.colors = {6, std::nullopt, std::nullopt, std::nullopt};
    expected.limit = 256;
    expected.reserved = 0;
    expected.per_char = true;
    EXPECT_EQ(*opened->chars, expected);
    EXPECT_FALSE(opened->note);

    // Without the repeat the colours are not per character; with the first
    // non-blank character at 2, one character is kept free.
    file.charset = glyphs({blank, blank, diagonal, box});
    file.map = {2, 3};
    opened = read_charpad_picture(file.bytes());
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->chars->per_char);
    EXPECT_EQ(opened->chars->reserved, 1u);
}

TEST(CharPadRead, ReadsMulticolorHiresCellsInPairsAndMissingCodesAsBlank) {
    // Mode 1: colour 3 is a hires cell (bit 3 clear), shown in pairs in
    // colour 3; colour 11 shows 11 AND 7 = 3 as well.
    // The character colour 8 (multicolor) serves the code without a character.
    CharPadV7 file{.mode = 1, .colors = {0, 1, 2, 0}, .char_color = 8, .method = 2,
                   .charset = glyphs({diagonal, diagonal}), .attributes = {3, 11},
                   .width = 3, .height = 1, .map = {0, 1, 300}};
    const auto opened = read_charpad_picture(file.bytes());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->format, Format::mcchars);
    ASSERT_EQ(opened->width, 12u);
    const auto at = [&](size_t x, size_t y) { return opened->pixels[y * 12 + x]; };
    // Row 0 of the diagonal is 10 00 00 00: made into pairs, 11 00 00 00.
    EXPECT_EQ(at(0, 0), 3);
    EXPECT_EQ(at(1, 0), 0);
    // Row 0 read as multicolor codes: 10 selects $D023 = 2.
    EXPECT_EQ(at(4, 0), 2);
    // Row 1 of the diagonal is 01 00 00 00: $D022 = 1 in the multicolor cell.
    EXPECT_EQ(at(4, 1), 1);
    EXPECT_EQ(at(0, 1), 3);
    EXPECT_EQ(at(8, 0), 0);  // code 300 names no character: blank
    EXPECT_EQ(opened->note,
              "1 map cell(s) named a character the file doesn't have: read as blank. 1 hires cell(s) read "
              "as multicolor (their pixels in pairs): Zentaril's multicolor characters are all multicolor.");
    EXPECT_EQ(opened->chars->colors, (std::array<std::optional<uint8_t>, 4>{0, 1, 2, std::nullopt}));
}

TEST(CharPadRead, ColourMethodsGiveTheCellColours) {
    struct Case {
        const char* name;
        uint8_t method;
        std::vector<uint8_t> expected;  // the first pixel of each cell
    };
    // Characters: 0 diagonal (attribute 9), 1 box (attribute 10); the
    // character colour is 9 (byte 8 of the header below), tile colours 4
    // and 5.
    const Case cases[] = {
        {"global", 0, {9, 9, 9, 9}},
        {"per tile", 1, {4, 4, 5, 5}},
        {"per character", 2, {9, 10, 10, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two 2 x 1 tiles: tile 0 = characters 0, 1; tile 1 = 1, 0.
        const auto bytes = charpad_v7_tiles(0, c.method, 2, 1, {0, 1, 1, 0}, {4, 5}, 2, {0, 1});
        const auto opened = read_charpad_picture(bytes);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_EQ(opened->width, 32u);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(opened->pixels[8 * k], c.expected[k]) << k;
    }
    // Method 1 without tiles: every cell the character colour.
    CharPadV7 plain{.colors = {0, 0, 0, 0}, .char_color = 13, .method = 1, .charset = solid,
                    .attributes = {2}, .width = 2, .height = 1, .map = {0, 0}};
    const auto opened = read_charpad_picture(plain.bytes());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->pixels, std::vector<uint8_t>(128, 13));
}

TEST(CharPadRead, RefusesMapsLargerThanAScreenBeforeExpandingThem) {
    const std::string too_big = "The CharPad map is {} × {} characters: Zentaril opens up to 40 × 25 (a screen).";
    CharPadV7 wide{.colors = {0, 0, 0, 0}, .charset = box, .attributes = {1}, .width = 41, .height = 1,
                   .map = std::vector<uint16_t>(41, 0)};
    EXPECT_EQ(charpad_error(wide.bytes()),
              "The CharPad map is 41 × 1 characters: Zentaril opens up to 40 × 25 (a screen).");
    // 20 x 5 tiles of 2 x 5 characters make exactly a screen.
    const auto screen = charpad_v7_tiles(0, 0, 2, 5, std::vector<uint16_t>(10, 1), {}, 20,
                                         std::vector<uint16_t>(100, 0));
    const auto opened = read_charpad_picture(screen);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->width, 320u);
    EXPECT_EQ(opened->height, 200u);
    // One tile of 200 x 200 in a map of 200 x 200 tiles would expand to 1.6
    // billion cells: the size is refused before any is made.
    const auto huge = charpad_v7_tiles(0, 0, 200, 200, std::vector<uint16_t>(40000, 1), {}, 200,
                                       std::vector<uint16_t>(40000, 0));
    const auto project = parse_charpad_file(huge);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->map_width, 40000u);
    EXPECT_TRUE(project->map.empty());
    EXPECT_EQ(charpad_error(huge),
              "The CharPad map is 40000 × 40000 characters: Zentaril opens up to 40 × 25 (a screen).");
}

TEST(CharPadRead, ReadsOlderVersionsByTheirHeaders) {
    // Version 6: three colours, byte 9 bit 0 multicolor and bit 1 tiles.
    for (const uint8_t flags : {uint8_t(1), uint8_t(3)}) {
        SCOPED_TRACE(int(flags));
        std::vector<uint8_t> f = testing::text_bytes("CTM");
        f.insert(f.end(), {6, 0, 11, 12, 9, 2, flags, 0xDA, 0xB0, 0, 0});
        f.insert(f.end(), box.begin(), box.end());
        f.insert(f.end(), {0xDA, 0xB1, 10});
        if (flags & 2) f.insert(f.end(), {0xDA, 0xB3, 0, 0, 2, 1, 0, 0, 0, 0, 0xDA, 0xB5, 0, 0xDA, 0xB6, 0});
        f.insert(f.end(), {0xDA, 0xB2, 1, 0, 1, 0, 0, 0});
        const auto opened = read_charpad_picture(f);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->read_as, "CharPad (version 6)");
        EXPECT_EQ(opened->format, Format::mcchars);
        EXPECT_EQ(opened->width, flags & 2 ? 8u : 4u);
    }
    // Version 5 with expanded tiles of 1 x 2: tile 1 is characters 2 and 3.
    std::vector<uint8_t> v5 = testing::text_bytes("CTM");
    v5.insert(v5.end(), {5, 0, 0, 0, 14, 0, 0b011, 3, 0, 1, 0, 1, 2, 1, 0, 1, 0});
    const auto chars = glyphs({blank, diagonal, box, solid});
    v5.insert(v5.end(), chars.begin(), chars.end());
    v5.insert(v5.end(), {0, 0, 0, 0, 1, 0});
    const auto opened = read_charpad_picture(v5);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->format, Format::hireschars);
    ASSERT_EQ(opened->height, 16u);
    EXPECT_EQ(opened->pixels[0], 14);               // box, top row
    EXPECT_EQ(opened->pixels[8 * 8 + 3], 14);       // solid below it
    EXPECT_EQ(opened->chars->reserved, 0u);
}

TEST(CharPadRead, ReadsALogoExportsLayoutAsACharsetLogo) {
    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<uint16_t> map;
        EcmMode ecm_mode;
        uint64_t limit;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"plain", 0, {0, 1, 5}, EcmMode::charset, 256,
         "1 map cell(s) named a character the file doesn't have: read as blank."},
        {"ECM", 2, {0, 1, 65}, EcmMode::ecm, 64,
         "Its ECM background colors are left out: the logo is its letters (the 0 bits) and ink."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharPadV7 file{.mode = c.mode, .colors = {1, 1, 1, 1}, .char_color = 0, .method = 0,
                       .charset = glyphs({solid, box}), .attributes = {0, 0}, .width = 3, .height = 1, .map = c.map};
        const auto opened = read_charpad_picture(file.bytes());
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->format, Format::ecm);
        ASSERT_TRUE(opened->ecm);
        EXPECT_EQ(opened->ecm->mode, c.ecm_mode);
        EXPECT_EQ(opened->ecm->limit, c.limit);
        EXPECT_EQ(opened->ecm->reserved, 0u);
        EXPECT_EQ(opened->note, c.note);
        EXPECT_EQ(opened->pixels[0], 0);       // solid: ink
        EXPECT_EQ(opened->pixels[24 + 9], 1);  // inside the box: a letter
    }
    // The same layout with $D021 = 0 is a character picture.
    CharPadV7 other{.colors = {0, 1, 1, 1}, .method = 0, .charset = solid, .attributes = {0}, .map = {0}};
    EXPECT_EQ(read_charpad_picture(other.bytes())->format, Format::hireschars);
    CharPadV7 big{.colors = {1, 1, 1, 1}, .method = 0, .charset = solid, .attributes = {0}, .width = 1,
                  .height = 26, .map = std::vector<uint16_t>(26, 0)};
    EXPECT_EQ(charpad_error(big.bytes()),
              "The CharPad map is 1 × 26 characters: a charset logo is at most 40 × 25 (a screen).");
}

TEST(CharPadRead, OpensThroughTheOpenerWhateverTheName) {
    CharPadV7 file{.charset = box, .attributes = {1}, .map = {0}};
    const auto opened = open_picture_file(file.bytes(), "picture.png");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->read_as, "CharPad (version 7)");
}

}  // namespace
}  // namespace zentaril
