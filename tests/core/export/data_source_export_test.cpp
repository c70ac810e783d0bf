/*
 * Checks the assembler source that export_data_source writes from settings, raw bytes, a layout
 * name and a dialect. Two tests compare a whole text in one piece; the others break the output up
 * with lines_of or parse, or search it for a phrase, so that they can work with thousands of
 * bytes. settings_of and counting build the inputs. The expected offsets, labels and line counts
 * follow from the picture format, while the tests vary the byte count, the reserved glyphs and the
 * sprite count. The last test calls append_source_line directly.
 */
#include "core/export/data_source_export.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

namespace zentaril {
namespace {

// Starts from default_settings, so fields that a test doesn't name keep their defaults. A test
// that depends on the ECM mode or the reserved glyphs has to set them on the result.
Settings settings_of(Format format, uint64_t w, uint64_t h) {
    Settings s = default_settings();
    s.format = format;
    s.w = w;
    s.h = h;
    return s;
}

// getline drops the line feeds and gives no extra empty line after a final one. A text with and
// without its last line feed therefore gives the same lines, and a test that cares must look at
// the text itself.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> out(n);
    // Multiplying by 7 alone would repeat every 256 bytes; adding i / 256 shifts each page by one.
    // Byte 0 is 0, byte 1 is 7, byte 2 is $0e, and byte 256 is 1792 + 1, cut to 1.
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + i / 256);
    return out;
}

// The lines of the header's block table, the labels and the data lines.
struct Parsed {
    std::vector<std::string> table;
    // Kept as written, so they include the colon in the dialects that use one.
    std::vector<std::string> labels;
    size_t data_lines = 0;
    size_t headings = 0;
};

// The first empty line ends the header for good; later ones merely separate blocks. The marker
// must be the dialect's own comment sign, or the table comes back empty and headings count as data
// lines.
Parsed parse(const std::string& text, std::string_view marker) {
    Parsed out;
    // Three spaces after the marker tell a block's row from the header's prose lines, which have
    // one.
    const std::string table_start = std::string(marker) + "   ";
    bool header = true;
    for (const std::string& line : lines_of(text)) {
        if (line.empty()) {
            header = false;
            continue;
        }
        // Headings are indented by four spaces like data lines, so the test for the marker has to
        // come first. Any unindented line is taken as a label, so stray text after the header
        // shows up as an unexpected label.
        if (header) {
            if (line.starts_with(table_start)) out.table.push_back(line);
        } else if (line.starts_with("    " + std::string(marker))) {
            ++out.headings;
        } else if (line.starts_with("    ")) {
            ++out.data_lines;
        } else {
            out.labels.push_back(line);
        }
    }
    return out;
}

// The whole text of a small charset logo, checked by hand against the
// KickAssembler dialect: "//" comments, labels with a colon, ".byte".
TEST(DataSource, KickAssemblerTextOfASmallLogo) {
    // 16 x 8 pixels are 2 x 1 cells, hence the two map bytes after the charset.
    Settings s = settings_of(Format::ecm, 16, 8);
    s.ecm.mode = EcmMode::ecm;
    // An ECM charset has 64 glyphs of 8 bytes, so the map starts at offset 512. Byte 8 is the top
    // row of glyph 1, which puts $ff first under that heading.
    std::vector<uint8_t> data(64 * 8 + 2, 0);
    data[8] = 0xFF;
    data[512] = 1;
    data[513] = 0x0A;
    const std::string text = export_data_source(s, data, "ecm-2x1", AsmSyntax::kickass);
    std::string expected =
        "// Charset logo (ECM), 16 x 8: exported by Zentaril for KickAssembler\n"
        "// Zentaril layout: ecm-2x1\n"
        "// 514 bytes in all, no load address:\n"
        "//   charset          +0         512 bytes  64 glyphs, 8 bytes each (a byte a row, bit 7 "
        "the leftmost pixel): 1 ink (color RAM), 0 a hole (the letter: $D021 in ECM); glyph 0 "
        "blank, 1 full\n"
        "//   map              +512         2 bytes  the screen map: a glyph number a cell, 2 "
        "across, 1 down, row by row\n"
        "// Colors are C64 color numbers 0-15.\n"
        "// Zentaril's viewer: VIC bank 1, screen $4000, charset $4800 ($D018 = $02), the logo "
        "centered, the cells around it the full glyph; color RAM all ink (0, black), $D021 the "
        "letters (1, white), $D011 = $5B (ECM).\n"
        "\n"
        "charset:\n"
        "    // glyph 0\n"
        "    .byte $00,$00,$00,$00,$00,$00,$00,$00\n"
        "    // glyph 1\n"
        "    .byte $ff,$00,$00,$00,$00,$00,$00,$00\n";
    // Glyphs 2 to 63 are blank, and their headings count in decimal although the bytes are in hex.
    for (int g = 2; g < 64; ++g)
        expected +=
            "    // glyph " + std::to_string(g) + "\n    .byte $00,$00,$00,$00,$00,$00,$00,$00\n";
    // The map gets no headings, and its one line holds the two cells of the row.
    expected += "\nmap:\n    .byte $01,$0a\n";
    EXPECT_EQ(text, expected);
}

// A one-sprite sheet in KickAssembler, checked by hand: the sprite under
// its heading as 21 lines of 3 bytes and a line of 1, then the colours.
TEST(DataSource, KickAssemblerTextOfOneSprite) {
    // One 64-byte sprite block, then one byte each for $D025, $D026 and the single column's own
    // color.
    std::vector<uint8_t> data(64 + 3);
    // Each byte holds its own offset, so a wrong split or order is visible in the text: row 20
    // starts at 60 and must read $3c,$3d,$3e. The 64th byte is outside the 21 rows and gets a line
    // to itself.
    for (size_t i = 0; i < 63; ++i) data[i] = uint8_t(i);
    data[63] = 0;
    data[64] = 0x0B;
    data[65] = 0x01;
    data[66] = 0x0C;
    const std::string text = export_data_source(settings_of(Format::sprites, 12, 21), data,
                                                "spr-1x1", AsmSyntax::kickass);
    // X 172 is the centered place of one sprite 24 wide: 24 + (320 - 24) / 2. Y 139 comes the same
    // way from 50 + (200 - 21) / 2, rounded down.
    std::string expected =
        "// Sprite sheet (multicolor), 12 x 21: exported by Zentaril for KickAssembler\n"
        "// Zentaril layout: spr-1x1\n"
        "// 67 bytes in all, no load address:\n"
        "//   sprites          +0          64 bytes  1 sprites' 64-byte blocks (1 across, 1 down, "
        "row by row): 21 rows of 3 bytes (4 pixels a byte, bits 7-6 the leftmost: 00 transparent, "
        "01 $D025, 10 its own color, 11 $D026), then a 0\n"
        "//   sprite_mc1       +64          1 bytes  $D025 (01 pixels)\n"
        "//   sprite_mc2       +65          1 bytes  $D026 (11 pixels)\n"
        "//   own_colors       +66          1 bytes  each sprite column's own color ($D027 on: 10 "
        "pixels)\n"
        "// Colors are C64 color numbers 0-15.\n"
        "// Zentaril's viewer: VIC bank 1, the sprite rows' pointers in 1 screens from $4000 (one a "
        "row, $D018 switched between rows), 15 blocks a 1 KB; X from 172, Y from 139, 24 and 21 "
        "apart.\n"
        "\n"
        "sprites:\n"
        "    // sprite 0\n"
        "    .byte $00,$01,$02\n"
        "    .byte $03,$04,$05\n"
        "    .byte $06,$07,$08\n"
        "    .byte $09,$0a,$0b\n"
        "    .byte $0c,$0d,$0e\n"
        "    .byte $0f,$10,$11\n"
        "    .byte $12,$13,$14\n"
        "    .byte $15,$16,$17\n"
        "    .byte $18,$19,$1a\n"
        "    .byte $1b,$1c,$1d\n"
        "    .byte $1e,$1f,$20\n"
        "    .byte $21,$22,$23\n"
        "    .byte $24,$25,$26\n"
        "    .byte $27,$28,$29\n"
        "    .byte $2a,$2b,$2c\n"
        "    .byte $2d,$2e,$2f\n"
        "    .byte $30,$31,$32\n"
        "    .byte $33,$34,$35\n"
        "    .byte $36,$37,$38\n"
        "    .byte $39,$3a,$3b\n"
        "    .byte $3c,$3d,$3e\n"
        "    .byte $00\n"
        "\n"
        "sprite_mc1:\n"
        "    .byte $0b\n"
        "\n"
        "sprite_mc2:\n"
        "    .byte $01\n"
        "\n"
        "own_colors:\n"
        "    .byte $0c\n";
    EXPECT_EQ(text, expected);
}

// With no bytes there are no blocks, so the table rows, the empty line after the header and the
// labels all disappear. The title, layout, size, color and viewer lines remain.
TEST(DataSource, EmptyDataKeepsTheHeaderOnly) {
    const std::string text =
        export_data_source(settings_of(Format::sprites, 24, 21), {}, "spr-2x1", AsmSyntax::ca65);
    const auto lines = lines_of(text);
    // Stops the test here on a wrong count, since the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0],
              "; Sprite sheet (multicolor), 24 x 21: exported by Zentaril for 64tass / ca65");
    EXPECT_EQ(lines[1], "; Zentaril layout: spr-2x1");
    EXPECT_EQ(lines[2], "; 0 bytes in all, no load address:");
    EXPECT_EQ(lines[3], "; Colors are C64 color numbers 0-15.");
    // Two sprites across one row: centred, and six lines below the top at the least.
    EXPECT_EQ(lines[4],
              "; Zentaril's viewer: VIC bank 1, the sprite rows' pointers in 1 screens from $4000 "
              "(one a row, $D018 switched between rows), 15 blocks a 1 KB; X from 160, Y from "
              "139, 24 and 21 apart.");
    // lines_of can't show whether the last line was ended, so the text is checked for it.
    EXPECT_EQ(text.back(), '\n');
}

TEST(DataSource, HiresBitmapInAcme) {
    // 8,000 bitmap bytes and 1,000 screen bytes, the exact size of the format.
    const auto data = counting(9000);
    const std::string text =
        export_data_source(settings_of(Format::hires, 320, 200), data, "", AsmSyntax::acme);
    const auto lines = lines_of(text);
    // An empty layout name is written as "plain".
    EXPECT_EQ(lines[1], "; Zentaril layout: plain");
    EXPECT_EQ(lines[2], "; 9,000 bytes in all, no load address:");
    // Sizes have a thousands separator but offsets don't: +8000 stands beside 1,000.
    EXPECT_TRUE(lines[3].starts_with(";   bitmap           +0       8,000 bytes  the bitmap, "));
    EXPECT_TRUE(lines[4].starts_with(";   screen           +8000    1,000 bytes  a byte a cell"));
    const Parsed p = parse(text, ";");
    EXPECT_EQ(p.labels, (std::vector<std::string>{"bitmap", "screen"}));
    // The bitmap is written 16 bytes a line and the screen 40, one line a row of cells: 500 + 25
    // lines.
    EXPECT_EQ(p.data_lines, 8000u / 16 + 1000u / 40);
    EXPECT_EQ(p.headings, 0u);
    // ACME labels have no colon, and the bytes are the first three of counting: 0, 7 and 14.
    EXPECT_NE(text.find("\nbitmap\n    !byte $00,$07,$0e,"), std::string::npos);
}

// The blocks always cover the data: a longer tail joins the last block, a
// shorter one cuts the block it ends in and drops the rest.
TEST(DataSource, BlocksAreFittedToTheData) {
    struct Case {
        const char* name;
        Format format;
        uint64_t w, h;
        size_t bytes;
        std::vector<std::string> labels;
        std::string last_row;  // the start of the block table's last line
    };
    // Koala takes 8,000 + 1,000 + 1,000 + 1 bytes, so 10,003 leaves two more for the background,
    // which becomes 3 long. At 8,500 the screen keeps 500 bytes and the two blocks after it
    // vanish. The 9,003 bytes end with the sprite count, so no record or block labels follow,
    // whatever that count says. The last two rows fill or overflow a column of the table.
    const Case cases[] = {
        {"koala and two more",
         Format::koala,
         160,
         200,
         10003,
         {"bitmap", "screen", "colors", "background"},
         ";   background       +10000       3 bytes  "},
        {"koala cut in its screen",
         Format::koala,
         160,
         200,
         8500,
         {"bitmap", "screen"},
         ";   screen           +8000      500 bytes  "},
        {"hires + sprites, none",
         Format::hiresspr,
         320,
         200,
         9003,
         {"bitmap", "screen", "sprite_mc1", "sprite_mc2", "sprite_count"},
         ";   sprite_count     +9002        1 bytes  the sprites"},
        {"fli: a label of 16",
         Format::fli,
         160,
         200,
         17472,
         {"line_backgrounds", "color_ram", "screens", "bitmap"},
         ";   bitmap           +9472    8,000 bytes  "},
        {"a block over 999,999",
         Format::chunky160,
         160,
         200,
         1000001,
         {"picture"},
         ";   picture          +0      1,000,001 bytes  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = export_data_source(settings_of(c.format, c.w, c.h),
                                                    counting(c.bytes), "x", AsmSyntax::acme);
        const Parsed p = parse(text, ";");
        EXPECT_EQ(p.labels, c.labels);
        // back() on an empty table would be undefined, so this has to stop the test first.
        ASSERT_FALSE(p.table.empty());
        EXPECT_TRUE(p.table.back().starts_with(c.last_row)) << p.table.back();
    }
    // The loop looks at the last table row, but the 16-letter label is in the first, so it needs
    // its own check: one space must still separate it from the offset.
    const std::string fli = export_data_source(settings_of(Format::fli, 160, 200), counting(17472),
                                               "fli", AsmSyntax::acme);
    EXPECT_NE(fli.find(";   line_backgrounds +0         256 bytes  "), std::string::npos);
}

TEST(DataSource, SpriteRecordsAndBlocksFollowTheCount) {
    // Koala's 10,001 bytes, two shared colors and the count make 10,004; each sprite adds a 6-byte
    // record and a 64-byte block. The count is the last of the 10,004, at 10003, and must be
    // overwritten because counting would put another number there.
    std::vector<uint8_t> data = counting(10004 + 2 * (6 + 64));
    data[10003] = 2;
    const std::string text =
        export_data_source(settings_of(Format::koalaspr, 320, 200), data, "ks-2", AsmSyntax::ca65);
    const Parsed p = parse(text, ";");
    EXPECT_EQ(p.labels, (std::vector<std::string>{
                            "bitmap:", "screen:", "colors:", "background:", "sprite_mc1:",
                            "sprite_mc2:", "sprite_count:", "sprite_records:", "sprite_blocks:"}));
    // Each sprite: a heading, 21 lines of 3 bytes and a line of one.
    EXPECT_EQ(p.headings, 2u);
    EXPECT_NE(text.find("\nsprite_blocks:\n    ; sprite 0\n"), std::string::npos);
    EXPECT_NE(text.find("    ; sprite 1\n"), std::string::npos);
    // In block order: 500 bitmap lines of 16, 25 each for screen and colors, four single bytes,
    // one line a record, and 22 lines a sprite block, 600 in all.
    EXPECT_EQ(p.data_lines, 500u + 25 + 25 + 1 + 1 + 1 + 1 + 2 + 2 * 22);
}

// The blank (and full) glyph the comments name follow the reserved glyphs,
// kept inside the charset.
TEST(DataSource, CharsetCommentsNameTheBlankGlyph) {
    struct Case {
        Format format;
        EcmMode mode;
        uint64_t reserved;
        std::string text;
    };
    // 300 lies beyond every charset. A logo needs two glyphs, blank and full, so it ends at 254
    // and 255; the character formats need one, so they end at 255, or at 63 with the 64 glyphs of
    // ECM. A value that fits, such as 3, is kept. The hireschars row also shows that the logo's
    // ECM mode doesn't shrink a character charset.
    const Case cases[] = {
        {Format::ecm, EcmMode::charset, 300, "256 glyphs, 8 bytes each"},
        {Format::ecm, EcmMode::charset, 300, "(the letter: $D021); glyph 254 blank, 255 full"},
        {Format::ecm, EcmMode::ecm, 0, "glyph 0 blank, 1 full"},
        {Format::hireschars, EcmMode::ecm, 300, "0 $D021; glyph 255 blank"},
        {Format::ecmchars, EcmMode::ecm, 300, "($D021-$D024); glyph 63 blank"},
        {Format::mcchars, EcmMode::ecm, 3, "(color RAM, 0-7); glyph 3 blank"},
        {Format::mcchars, EcmMode::ecm, 3,
         "color RAM: a byte a cell, row by row (bit 3 set: multicolor)"},
        {Format::mcchars, EcmMode::ecm, 3, "$D011 = $1B, $D016 = $18 (multicolor), the border"},
        {Format::ecmchars, EcmMode::ecm, 0,
         "row by row (the glyph in bits 0-5, the background register in bits 6-7)"},
    };
    for (const Case& c : cases) {
        Settings s = settings_of(c.format, 64, 16);
        s.ecm.mode = c.mode;
        // Logos and characters have separate reserved counts; setting both lets one table serve
        // all the formats.
        s.ecm.reserved = c.reserved;
        s.chars.reserved = c.reserved;
        // More bytes than a 2,048-byte charset and its small map and colors need, so no block that
        // a comment belongs to is dropped.
        const std::string text = export_data_source(s, counting(4000), "x", AsmSyntax::kickass);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.text << "\n" << text.substr(0, 900);
    }
}

// A marker followed by a space would leave trailing white space on empty comment lines, so the
// space is written just when there is text.
TEST(DataSource, AnEmptyCommentLineIsTheMarkerAlone) {
    std::string out;
    append_source_line(";", out, "");
    append_source_line("//", out, "x");
    EXPECT_EQ(out, ";\n// x\n");
}

}  // namespace
}  // namespace zentaril
