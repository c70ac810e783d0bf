#include "core/text/builtin_fonts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/text/text_lines.h"

namespace zentaril {
namespace {

std::vector<std::u32string> lines_of(std::string_view text) { return split_text_lines(text); }

// The canvas as rows of "#" (255) and "." (0), anything else as "?".
std::vector<std::string> picture(const CoverageCanvas& canvas) {
    std::vector<std::string> rows;
    for (size_t y = 0; y < canvas.h; ++y) {
        std::string row;
        for (size_t x = 0; x < canvas.w; ++x) {
            const uint8_t v = canvas.pixels[y * canvas.w + x];
            row += v == 255 ? '#' : v == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(BuiltinFonts, IdsAndNames) {
    EXPECT_EQ(builtin_font("builtin:8x8"), BuiltinFont::c64_8x8);
    EXPECT_EQ(builtin_font("builtin:3x5"), BuiltinFont::tiny_3x5);
    EXPECT_EQ(builtin_font("Builtin:3x5"), std::nullopt);
    EXPECT_EQ(builtin_font("builtin:3x5 "), std::nullopt);
    EXPECT_EQ(builtin_8x8_name, "8 \u00d7 8 C64 style (built in)");
    EXPECT_EQ(builtin_3x5_name, "3 \u00d7 5 pixels (built in)");
}

TEST(BuiltinFonts, TinyTableHoldsItsCharactersOnce) {
    std::set<char32_t> seen;
    for (const Glyph3x5& glyph : glyphs_3x5) {
        EXPECT_TRUE(seen.insert(glyph.character).second) << uint32_t(glyph.character);
        ASSERT_EQ(glyph.rows.size(), 19u);
        for (size_t i = 0; i < 19; ++i)
            EXPECT_EQ(glyph.rows[i] == ' ', i % 4 == 3) << uint32_t(glyph.character);
    }
    EXPECT_EQ(glyphs_3x5.front().character, U' ');
    EXPECT_EQ(glyphs_3x5.back().character, U'\u00a9');
    const auto plus = std::find_if(glyphs_3x5.begin(), glyphs_3x5.end(),
                                   [](const Glyph3x5& g) { return g.character == U'+'; });
    for (char32_t arrow : {U'\u2192', U'\u2190'}) {
        const auto found = std::find_if(glyphs_3x5.begin(), glyphs_3x5.end(),
                                        [&](const Glyph3x5& g) { return g.character == arrow; });
        ASSERT_NE(found, glyphs_3x5.end());
        EXPECT_EQ(found->rows, plus->rows);
    }
}

TEST(BuiltinFonts, C64TableFollowsItsOrderAndShapeRules) {
    std::u32string order = U" ";
    for (char32_t c = U'A'; c <= U'Z'; ++c) order += c;
    for (char32_t c = U'a'; c <= U'z'; ++c) order += c;
    for (char32_t c = U'0'; c <= U'9'; ++c) order += c;
    for (char32_t c = 33; c < 127; ++c)
        if (!(c >= U'0' && c <= U'9') && !(c >= U'A' && c <= U'Z') && !(c >= U'a' && c <= U'z'))
            order += c;
    order += U'\u2665';
    ASSERT_EQ(order.size(), 96u);
    const std::u32string descenders = U"gjpqy,_|";
    for (size_t i = 0; i < glyphs_8x8.size(); ++i) {
        const Glyph8x8& glyph = glyphs_8x8[i];
        EXPECT_EQ(glyph.character, order[i]);
        const std::u32string wide = U"MWmw";
        const size_t width = wide.find(glyph.character) != std::u32string::npos ? 7 : 6;
        for (std::string_view row : glyph.rows) {
            EXPECT_EQ(row.size(), width) << uint32_t(glyph.character);
            EXPECT_EQ(row.find_first_not_of("#."), std::string_view::npos);
        }
        const bool eighth = glyph.rows[7].find('#') != std::string_view::npos;
        EXPECT_EQ(eighth, descenders.find(glyph.character) != std::u32string::npos)
            << uint32_t(glyph.character);
    }
    struct Fixed {
        size_t index;
        std::array<std::string_view, 8> rows;
    };
    const Fixed fixed[] = {
        {1, {"..##..", ".####.", "##..##", "##..##", "######", "##..##", "##..##", "......"}},
        {13,
         {"##...##", "###.###", "#######", "##.#.##", "##...##", "##...##", "##...##", "......."}},
        {33, {"......", "......", ".#####", "##..##", "##..##", ".#####", "....##", ".####."}},
        {83, {".####.", "##..##", "....##", "...##.", "..##..", "......", "..##..", "......"}},
        {95, {".##.##", "######", "######", ".####.", "..##..", "......", "......", "......"}},
    };
    for (const Fixed& f : fixed) EXPECT_EQ(glyphs_8x8[f.index].rows, f.rows) << f.index;
}

TEST(BuiltinFonts, LookUp) {
    // The tiny font has capitals only; the C64 font has both cases.
    EXPECT_EQ(draw_builtin_3x5(lines_of("abc"), 5, 0).pixels,
              draw_builtin_3x5(lines_of("ABC"), 5, 0).pixels);
    EXPECT_NE(draw_builtin_8x8(lines_of("abc"), 8, 0).pixels,
              draw_builtin_8x8(lines_of("ABC"), 8, 0).pixels);
    // Characters a font lacks, a carriage return among them, are its "?".
    for (const char* missing : {"\xC3\xA9", "\t", "\r"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(draw_builtin_3x5(lines_of(missing), 5, 0).pixels,
                  draw_builtin_3x5(lines_of("?"), 5, 0).pixels);
        EXPECT_EQ(draw_builtin_8x8(lines_of(missing), 8, 0).pixels,
                  draw_builtin_8x8(lines_of("?"), 8, 0).pixels);
    }
    EXPECT_EQ(draw_builtin_3x5(lines_of("A\r\nB"), 5, 0).w, 8u);  // "A?" is two wide
}

TEST(BuiltinFonts, TinyScaleAndGap) {
    struct Case {
        int size, spacing;
        size_t w;  // two characters
    };
    // k = size / 5 (at least 1); advance 3k + max(k + spacing, 0).
    const Case cases[] = {{4, 0, 8},   {9, 0, 8},   {10, 0, 16}, {14, 0, 16},
                          {5, -4, 6},  {5, 16, 40}, {10, -4, 12}, {200, 16, 2 * (120 + 56)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " " << c.spacing);
        const CoverageCanvas canvas = draw_builtin_3x5(lines_of("HH"), c.size, c.spacing);
        EXPECT_EQ(canvas.w, c.w);
        EXPECT_EQ(canvas.h, size_t(6 * std::max(c.size / 5, 1)));
    }
    // With no gap the two H touch: columns 2 and 3 are both lit on row 2.
    EXPECT_EQ(picture(draw_builtin_3x5(lines_of("HH"), 5, -4))[2], "######");
}

TEST(BuiltinFonts, TwoLinesAndEmptyLines) {
    const CoverageCanvas two = draw_builtin_3x5(lines_of("A\nBB"), 5, 0);
    EXPECT_EQ(picture(two), (std::vector<std::string>{
                                ".#......", "#.#.....", "###.....", "#.#.....", "#.#.....",
                                "........", "##..##..", "#.#.#.#.", "##..##..", "#.#.#.#.",
                                "##..##..", "........"}));
    const CoverageCanvas gap = draw_builtin_3x5(lines_of("A\n\nA"), 5, 0);
    EXPECT_EQ(gap.h, 18u);
    for (size_t y = 6; y < 12; ++y)
        for (size_t x = 0; x < gap.w; ++x) EXPECT_EQ(gap.pixels[y * gap.w + x], 0);
}

TEST(BuiltinFonts, C64Geometry) {
    const CoverageCanvas hi = draw_builtin_8x8(lines_of("Hi"), 16, 0);
    EXPECT_EQ(hi.w, 48u);
    EXPECT_EQ(hi.h, 16u);
    // k = 2: the H's first column of blocks is cell column 1, pixels 2 and 3.
    EXPECT_EQ(picture(hi)[0].substr(0, 16), "..####....####..");
    // Glyphs overlapping at spacing -4 stay fully covered, never more.
    const CoverageCanvas tight = draw_builtin_8x8(lines_of("MMM"), 8, -4);
    EXPECT_EQ(tight.w, 3u * 4 + 8);
    for (uint8_t v : tight.pixels) EXPECT_TRUE(v == 0 || v == 255);
    EXPECT_EQ(picture(tight)[2], "###############.....");
}

// Drawing only the ink's box must give exactly the ink of the whole canvas.
TEST(BuiltinFonts, InkBoxDrawingMatchesTheWholeCanvas) {
    struct Case {
        BuiltinFont font;
        const char* text;
        int size, spacing;
    };
    const Case cases[] = {{BuiltinFont::tiny_3x5, "  Hello,\n\n World! \xE2\x99\xA5 ", 13, -2},
                          {BuiltinFont::c64_8x8, "\n gjpqy|_\nMW mw ", 20, -4},
                          {BuiltinFont::c64_8x8, "The quick {fox} ~ 42%", 9, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto lines = lines_of(c.text);
        const PixelBox whole = builtin_canvas(c.font, lines, c.size, c.spacing);
        const CoverageCanvas full = draw_builtin(c.font, lines, c.size, c.spacing, whole);
        const auto box = builtin_ink_box(c.font, lines, c.size, c.spacing);
        ASSERT_TRUE(box);
        const CoverageCanvas part = draw_builtin(c.font, lines, c.size, c.spacing, *box);
        size_t lit_outside = 0, lit = 0;
        for (size_t y = 0; y < full.h; ++y)
            for (size_t x = 0; x < full.w; ++x) {
                const uint8_t v = full.pixels[y * full.w + x];
                lit += v != 0;
                const bool inside = int64_t(x) >= box->left && int64_t(x) < box->right &&
                                    int64_t(y) >= box->top && int64_t(y) < box->bottom;
                if (!inside) {
                    lit_outside += v != 0;
                    continue;
                }
                EXPECT_EQ(part.pixels[size_t(int64_t(y) - box->top) * part.w +
                                      size_t(int64_t(x) - box->left)],
                          v);
            }
        EXPECT_EQ(lit_outside, 0u);
        EXPECT_GT(lit, 0u);
    }
    EXPECT_FALSE(builtin_ink_box(BuiltinFont::c64_8x8, lines_of("   \n "), 8, 0));
}

}  // namespace
}  // namespace zentaril
