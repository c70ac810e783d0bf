#include "core/prg/logo_viewer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_blocks.h"

#include "vic_probe.h"

namespace zentaril {
namespace {

LogoCharsetData logo_data(size_t cols, size_t rows, bool ecm) {
    LogoCharsetData d;
    d.charset.assign(ecm ? 512 : 2048, 0);
    d.map.assign(cols * rows, 3);
    d.cols = cols;
    d.rows = rows;
    d.fill = 1;
    d.ink = 0x10;  // only the low nybble reaches the VIC
    d.letter = 0x21;
    d.border = 0x3E;
    d.ecm_mode = ecm;
    return d;
}

using testing::block_named;
using testing::data_of;

TEST(LogoViewer, RefusesWhatItCannotShow) {
    const char* size_error = "a charset logo viewer shows 1 to 40 cells across, 1 to 25 down";
    const char* charset_error = "a charset is up to 256 glyphs of 8 bytes";
    struct Case {
        const char* name;
        LogoCharsetData data;
        const char* error;  // null: builds
    };
    LogoCharsetData short_map = logo_data(4, 4, true);
    short_map.map.pop_back();
    LogoCharsetData long_charset = logo_data(4, 4, false);
    long_charset.charset.resize(2056);
    LogoCharsetData odd_charset = logo_data(4, 4, false);
    odd_charset.charset.resize(100);
    LogoCharsetData empty_charset = logo_data(4, 4, false);
    empty_charset.charset.clear();
    LogoCharsetData ecm_fill = logo_data(4, 4, true);
    ecm_fill.fill = 64;
    LogoCharsetData plain_fill = ecm_fill;
    plain_fill.ecm_mode = false;
    LogoCharsetData ecm_map = logo_data(4, 4, true);
    ecm_map.map[7] = 64;
    const Case cases[] = {
        {"41 across", logo_data(41, 1, true), size_error},
        {"none down", logo_data(3, 0, true), size_error},
        {"26 down", logo_data(3, 26, false), size_error},
        {"a map byte short", short_map, size_error},
        {"257 glyphs", long_charset, charset_error},
        {"not whole glyphs", odd_charset, charset_error},
        {"an empty charset", empty_charset, nullptr},
        {"ECM fill glyph 64", ecm_fill, "an ECM charset has 64 glyphs"},
        {"the same in character mode", plain_fill, nullptr},
        {"ECM map byte 64", ecm_map, "an ECM charset has 64 glyphs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = build_logo_viewer(c.data);
        if (c.error == nullptr) {
            ASSERT_TRUE(p) << p.error();
            continue;
        }
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.error);
    }
}

TEST(LogoViewer, CentresTheMapOnAScreenOfTheFillGlyph) {
    struct Case {
        size_t cols, rows, x0, y0;
    };
    for (const Case c : {Case{40, 25, 0, 0}, Case{1, 1, 19, 12}, Case{40, 8, 0, 8}, Case{7, 25, 16, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows);
        const auto p = build_logo_viewer(logo_data(c.cols, c.rows, true));
        ASSERT_TRUE(p) << p.error();
        const Block& screen = block_named(*p, "screen");
        EXPECT_EQ(screen.address, 0x4000);
        EXPECT_EQ(screen.description,
                  fmt::format("the screen: the map (a glyph number a cell, {} x {}) centered at "
                              "column {}, row {}; around it glyph 1",
                              c.cols, c.rows, c.x0, c.y0));
        const auto& bytes = data_of(screen);
        ASSERT_EQ(bytes.size(), 1000u);
        for (size_t i = 0; i < 1000; ++i) {
            const size_t x = i % 40, y = i / 40;
            const bool in = x >= c.x0 && x < c.x0 + c.cols && y >= c.y0 && y < c.y0 + c.rows;
            ASSERT_EQ(bytes[i], in ? 3 : 1) << i;
        }
        const Block& charset = block_named(*p, "charset");
        EXPECT_EQ(charset.address, 0x4800);
        EXPECT_EQ(charset.description,
                  "64 glyphs, 8 bytes each (a byte a row, bit 7 the leftmost pixel: 1 ink, 0 the "
                  "letter's color)");
        EXPECT_EQ(std::get<Block::Data>(charset.kind).rows.size(), 64u);
    }
}

TEST(LogoViewer, TellsWhatItUsesInEitherMode) {
    for (const bool ecm : {true, false}) {
        SCOPED_TRACE(ecm);
        const auto p = build_logo_viewer(logo_data(2, 2, ecm));
        ASSERT_TRUE(p) << p.error();
        ASSERT_EQ(p->uses().size(), 5u);
        EXPECT_EQ(p->uses()[2],
                  fmt::format("VIC bank 1 ($DD00 bits 0-1 %10): the screen at $4000, the charset at "
                              "$4800 ($D018 = $02); {}.",
                              ecm ? "extended color mode ($D011 = $5B)" : "character mode ($D011 = $1B)"));
        ASSERT_EQ(p->written().size(), 1u);
        EXPECT_EQ(p->written()[0].start, 0xFFFA);
        EXPECT_EQ(p->written()[0].end, 0xFFFF);
        EXPECT_EQ(p->notes(),
                  "the screen and charset blocks; the colors and the mode are immediates in the "
                  "code (the same code for any logo of the same mode and colors)");
    }
}

// What the VIC shows, by the probe that knows only the chip: the letter
// colour on every 0 bit, the ink on every 1 bit, the fill glyph around the
// map, the border colour outside, in ECM and in plain character mode.
TEST(LogoViewer, TheVicShowsTheMapInBothModesOnPalAndNtsc) {
    for (const bool ecm : {true, false}) {
        LogoCharsetData d = logo_data(3, 2, ecm);
        d.ink = 0x06;
        d.letter = 0x0D;
        d.border = 0x02;
        d.fill = 1;
        std::fill_n(d.charset.begin() + 8, 8, 0xFF);  // glyph 1: all ink
        for (size_t r = 0; r < 8; ++r) d.charset[16 + r] = uint8_t(0x81 >> (r % 4));  // glyph 2
        d.map = {0, 2, 1, 2, 0, 2};
        const auto p = build_logo_viewer(d);
        ASSERT_TRUE(p) << p.error();
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", ecm ? "ECM" : "characters", ntsc ? "NTSC" : "PAL"));
            const auto frame = testing::probe_frame(p->prg(), ntsc, 3);
            ASSERT_TRUE(frame) << frame.error();
            const size_t x0 = 18 * 8, y0 = 11 * 8;
            size_t wrong = 0;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x) {
                    uint8_t want = 6;  // the fill glyph's ink
                    if (x >= x0 && x < x0 + 24 && y >= y0 && y < y0 + 16) {
                        const uint8_t glyph = d.map[(y - y0) / 8 * 3 + (x - x0) / 8];
                        const uint8_t bits = d.charset[glyph * 8 + (y - y0) % 8];
                        want = (bits >> (7 - (x - x0) % 8)) & 1 ? 6 : 13;
                    }
                    if (frame->at(x, y) != want) ++wrong;
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

}  // namespace
}  // namespace zentaril
