#include "core/chars/chars_mode.h"

#include <gtest/gtest.h>

#include "chars_fixtures.h"
#include "core/chars/chars_solver.h"
#include "core/prg/program.h"

namespace zentaril {
namespace {

CharsSolution solution_of(const Picture& picture, uint8_t kind, std::array<uint8_t, 4> shared,
                          CharsetLimits limits, bool per_char = false) {
    CharsSolution s;
    s.picture_ = picture;
    s.kind = kind;
    s.palette = testing::test_palette();
    s.mode = CharsMode{per_char, kind, shared};
    s.limits = limits;
    return s;
}

// A hires picture over colour 0 whose first `distinct` cells each hold a
// glyph of their own (the cell number plus one in its bits, colour 1).
Picture distinct_glyphs(size_t distinct) {
    Picture p = Picture::filled(320, 200, 0);
    for (size_t k = 0; k < distinct; ++k) {
        const size_t x0 = (k % 40) * 8, y0 = (k / 40) * 8;
        for (size_t bit = 0; bit < 16; ++bit)
            if ((k + 1) >> bit & 1) p.at(x0 + bit % 8, y0 + bit / 8) = 1;
    }
    return p;
}

TEST(CharsView, ACleanPictureHasNothingToOutline) {
    const Picture p = distinct_glyphs(20);
    CharsSolution s = solution_of(p, 0, {0, 0, 0, 0}, {256, 0, 256});
    s.notes.push_back("a note");
    s.changed = {{3, 0}};
    const ModeView view = s.view(p);
    EXPECT_TRUE(view.cells.empty());
    EXPECT_EQ(view.picture.pixels, p.pixels);
    const nlohmann::json& r = view.report;
    EXPECT_EQ(r["cells"], nlohmann::json({40, 25}));
    EXPECT_EQ(r["changed"], nlohmann::json::parse("[[3,0]]"));
    EXPECT_EQ(r["clashes"], 0);
    EXPECT_EQ(r["glyphs"], 21);
    EXPECT_EQ(r["kind"], "chars");
    EXPECT_EQ(r["mode"], "hires");
    EXPECT_EQ(r["over"], 0);
    EXPECT_EQ(r["overflow"], 0);
    EXPECT_EQ(r["shared"], nlohmann::json::array({0}));
    EXPECT_EQ(r["lone"].size(), 20u);
    EXPECT_EQ(r["warnings"], nlohmann::json({"a note"}));
    // The keys come out in byte order.
    EXPECT_EQ(r.dump().substr(0, 9), "{\"cells\":");
}

TEST(CharsView, ACharsetTooBigIsOutlinedAndItsDataRefused) {
    const Picture p = distinct_glyphs(300);
    const CharsSolution s = solution_of(p, 0, {0, 0, 0, 0}, {256, 0, 256});
    const ModeView view = s.view(p);
    // 301 glyphs with the empty one: 45 too many, the last 45 single-cell
    // glyphs (no cell is edited, so the later go first).
    EXPECT_EQ(view.report["glyphs"], 301);
    EXPECT_EQ(view.report["over"], 45);
    EXPECT_EQ(view.report["overflow"], 45);
    ASSERT_EQ(view.cells.size(), 45u);
    EXPECT_EQ(view.cells.front(), (std::pair<uint32_t, uint32_t>{15, 6}));
    EXPECT_EQ(view.report["warnings"].back(),
              "301 characters: 45 more than a charset holds. The outlined cells hold the rarest "
              "characters: make them like other cells' (Snap) or simplify them.");
    const std::string error = "the picture needs 301 characters: 45 more than a charset holds";
    const auto data = s.c64_data(p.pixels);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), error);
    const auto program = s.viewer_program(p.pixels);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), error);
    const auto charpad = check_charpad_single_color(s, p);
    ASSERT_FALSE(charpad);
    EXPECT_EQ(charpad.error(), error);
    EXPECT_FALSE(can_write_charpad(s, p));
}

TEST(CharsView, OverTheLimitButWithinTheCharsetIsOnlyAWarning) {
    const Picture p = distinct_glyphs(30);
    const CharsSolution s = solution_of(p, 0, {0, 0, 0, 0}, {256, 0, 16});
    const ModeView view = s.view(p);
    EXPECT_EQ(view.report["warnings"], nlohmann::json({"31 characters, over the limit of 16."}));
    EXPECT_TRUE(s.c64_data(p.pixels).has_value());
}

// Edited cells leave the charset first; a cell both over and repaired is
// outlined once; a picture of another size has no edited cells.
TEST(CharsView, EditedCellsAreTheFirstToGo) {
    const Picture solved = distinct_glyphs(256);
    const CharsSolution s = solution_of(solved, 0, {0, 0, 0, 0}, {256, 0, 256});
    Picture edited = solved;
    // Cell 2 gets a third colour: repaired, and its glyph stays its own.
    edited.at(16 + 7, 7) = 5;
    edited.at(16 + 6, 7) = 6;
    const ModeView view = s.view(edited);
    EXPECT_EQ(view.report["clashes"], 1);
    EXPECT_EQ(view.cells, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}}));

    Picture wider = Picture::filled(328, 200, 0);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x) wider.at(x, y) = solved.at(x, y);
    const ModeView other = s.view(wider);
    EXPECT_EQ(other.cells, (std::vector<std::pair<uint32_t, uint32_t>>{{15, 6}}));
}

TEST(RenderCharsAsShown, RepairedCellsShowTheirRepair) {
    const Picture clean = distinct_glyphs(5);
    const CharsSolution s = solution_of(clean, 0, {0, 0, 0, 0}, {256, 0, 256});
    EXPECT_EQ(render_chars_as_shown(s, clean).pixels, clean.pixels);
    Picture broken = clean;
    for (size_t x = 0; x < 8; ++x) broken.at(x, 5) = 7;   // 8 pixels of 7
    for (size_t x = 0; x < 3; ++x) broken.at(x, 6) = 15;  // 3 of light grey
    const Picture shown = render_chars_as_shown(s, broken);
    const std::vector<uint8_t> repaired = repair_cell(s.mode, s.palette, [&] {
        std::vector<uint8_t> px(64);
        for (size_t i = 0; i < 64; ++i) px[i] = broken.at(i % 8, i / 8);
        return px;
    }());
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(shown.at(i % 8, i / 8), repaired[i]) << i;
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 8; x < 320; ++x) ASSERT_EQ(shown.at(x, y), broken.at(x, y));
}

TEST(CharPad, OneColourACharacterOrNone) {
    Picture p = Picture::filled(16, 8, 0);
    for (size_t y = 0; y < 8; ++y) {
        p.at(0, y) = 3;
        p.at(8, y) = 7;
    }
    const CharsSolution plain = solution_of(p, 0, {0, 0, 0, 0}, {256, 0, 256});
    EXPECT_FALSE(can_write_charpad(plain, p));
    const auto refused = check_charpad_single_color(plain, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "A character shows in more than one color: CharPad's per-character coloring can't "
              "hold the picture (choose one color per character).");
    const CharsSolution per = solution_of(p, 0, {0, 0, 0, 0}, {256, 0, 256}, true);
    EXPECT_TRUE(can_write_charpad(per, p));
}

TEST(CharsSolution, BackgroundIsAlwaysD021) {
    const CharsSolution s = solution_of(Picture::filled(32, 8, 9), 1, {9, 2, 3, 0}, {256, 0, 256});
    EXPECT_EQ(s.background(), uint8_t(9));
    EXPECT_EQ(solution_cast<CharsSolution>(s), &s);
}

}  // namespace
}  // namespace zentaril
