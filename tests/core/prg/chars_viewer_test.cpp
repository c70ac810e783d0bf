#include "core/prg/chars_viewer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_blocks.h"

namespace zentaril {
namespace {

CharsViewerData viewer_data(uint8_t kind, size_t columns, size_t rows) {
    CharsViewerData d;
    d.kind = kind;
    d.columns = columns;
    d.rows = rows;
    d.charset.assign(kind == 2 ? 512 : 2048, 0x55);
    d.map.assign(columns * rows, 7);
    d.colors.assign(columns * rows, kind == 1 ? 0x0D : 0x05);
    d.shared = {0x16, 2, 3, 4};
    d.reserved = 3;
    return d;
}

using testing::block_named;
using testing::data_of;

TEST(CharsViewer, RefusesWhatItCannotShow) {
    struct Case {
        const char* name;
        CharsViewerData data;
        const char* error;
    };
    const char* size_error = "a character viewer shows 1 to 40 cells across, 1 to 25 down";
    CharsViewerData wide = viewer_data(0, 41, 1);
    CharsViewerData no_rows = viewer_data(0, 1, 0);
    CharsViewerData short_colors = viewer_data(1, 4, 4);
    short_colors.colors.pop_back();
    CharsViewerData ecm_full = viewer_data(2, 4, 4);
    ecm_full.charset.assign(2048, 0);
    CharsViewerData hires_small = viewer_data(0, 4, 4);
    hires_small.charset.assign(512, 0);
    const Case cases[] = {
        {"41 across", wide, size_error},
        {"no rows", no_rows, size_error},
        {"a colour short", short_colors, size_error},
        {"ECM with 256 glyphs", ecm_full, "a charset of 64 glyphs is 512 bytes"},
        {"hires with 64 glyphs", hires_small, "a charset of 256 glyphs is 2048 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = build_chars_viewer(c.data);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.error);
    }
}

TEST(CharsViewer, CentresTheMapAndFillsAroundIt) {
    struct Case {
        uint8_t kind;
        size_t columns, rows, x0, y0;
        uint8_t around;
    };
    const Case cases[] = {{0, 40, 25, 0, 0, 0}, {0, 1, 1, 19, 12, 0}, {1, 7, 4, 16, 10, 8},
                          {2, 3, 24, 18, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.kind) << " " << c.columns << "x" << c.rows);
        const auto p = build_chars_viewer(viewer_data(c.kind, c.columns, c.rows));
        ASSERT_TRUE(p) << p.error();
        const auto& screen = data_of(block_named(*p, "screen"));
        const auto& colors = data_of(block_named(*p, "colors"));
        ASSERT_EQ(screen.size(), 1000u);
        ASSERT_EQ(colors.size(), 1000u);
        for (size_t i = 0; i < 1000; ++i) {
            const size_t x = i % 40, y = i / 40;
            const bool in = x >= c.x0 && x < c.x0 + c.columns && y >= c.y0 && y < c.y0 + c.rows;
            ASSERT_EQ(screen[i], in ? 7 : 3) << i;
            ASSERT_EQ(colors[i], in ? (c.kind == 1 ? 0x0D : 0x05) : c.around) << i;
        }
        EXPECT_EQ(block_named(*p, "screen").address, 0x4000);
        EXPECT_EQ(block_named(*p, "charset").address, 0x4800);
        EXPECT_EQ(block_named(*p, "colors").address, 0x5000);
        EXPECT_EQ(std::get<Block::Data>(block_named(*p, "charset").kind).rows.size(),
                  c.kind == 2 ? 64u : 256u);
    }
}

TEST(CharsViewer, SetsTheModeAndOnlyTheColoursItUses) {
    // The low nybble of each colour goes to the VIC; the mode decides how
    // many background registers are set.
    for (uint8_t kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(int(kind));
        const auto p = build_chars_viewer(viewer_data(kind, 2, 2));
        ASSERT_TRUE(p) << p.error();
        const auto& code = std::get<Block::Code>(block_named(*p, "code").kind).bytes;
        // The last immediate stored to the register (the start blanks $D011 first).
        const auto stores = [&](uint16_t reg) {
            int last = -1;
            for (size_t i = 0; i + 4 < code.size(); ++i)
                if (code[i] == 0xA9 && code[i + 2] == 0x8D && code[i + 3] == (reg & 0xFF) &&
                    code[i + 4] == reg >> 8)
                    last = code[i + 1];
            return last;
        };
        EXPECT_EQ(stores(0xD016), kind == 1 ? 0x18 : 0x08);
        EXPECT_EQ(stores(0xD011), kind == 2 ? 0x5B : 0x1B);
        EXPECT_EQ(stores(0xD020), 6);
        EXPECT_EQ(stores(0xD021), 6);
        EXPECT_EQ(stores(0xD022), kind >= 1 ? 2 : -1);
        EXPECT_EQ(stores(0xD024), kind == 2 ? 4 : -1);
        EXPECT_EQ(p->uses()[2],
                  fmt::format("VIC bank 1 ($DD00 bits 0-1 %10): the screen at $4000, the charset "
                              "at $4800 ($D018 = $02); $D011 = {}, $D016 = {}.",
                              kind == 2 ? "$5B" : "$1B", kind == 1 ? "$18" : "$08"));
        ASSERT_EQ(p->written().size(), 1u);
        EXPECT_EQ(p->written()[0].start, 0xFFFA);
    }
}

}  // namespace
}  // namespace zentaril
