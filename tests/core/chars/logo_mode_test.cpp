// The charset logo's mode object: its C64 data (charset then map), the
// report of how many glyphs it needs, the cells it outlines, and all three
// on the edited picture rather than the converted one.
#include "chars_fixtures.h"
#include "core/chars/logo_mode.h"

#include <gtest/gtest.h>

#include "core/chars/cell_pattern.h"

namespace zentaril {
namespace {

using testing::picture_of;

// `n` distinct patterns 0x100 + k, pattern k used by (k mod 3) + 1 cells,
// then blank cells up to the picture's cells.
std::vector<uint64_t> patterns_used(size_t n, size_t cells) {
    std::vector<uint64_t> out;
    for (size_t k = 0; k < n && out.size() < cells; ++k)
        for (size_t u = 0; u <= k % 3 && out.size() < cells; ++u) out.push_back(0x100 + k);
    out.resize(cells, 0);
    return out;
}

EcmLogoSolution logo_solution_of(const Picture& picture, const LogoLimits& limits) {
    EcmLogoSolution s;
    s.picture_ = picture;
    s.limits = limits;
    return s;
}

TEST(EncodeLogoCharset, CharsetThenMapWithTheBlankAndFullGlyphs) {
    const uint64_t half = 0x0F;  // the top row: letter on the left, ink on the right
    const Picture p = picture_of(3, 1, {half, ~uint64_t(0), 0});
    for (const size_t reserved : {size_t(0), size_t(5)}) {
        SCOPED_TRACE(reserved);
        const LogoLimits limits{64, reserved, 64, false};
        const auto data = encode_logo_charset(p, limits);
        ASSERT_TRUE(data) << data.error();
        ASSERT_EQ(data->size(), 512u + 3);
        std::vector<uint8_t> want(512 + 3, 0);
        std::fill_n(want.begin() + long(8 * (reserved + 1)), 8, 0xFF);
        want[8 * (reserved + 2)] = 0x0F;
        want[512] = uint8_t(reserved + 2);
        want[513] = uint8_t(reserved + 1);
        want[514] = uint8_t(reserved);
        EXPECT_EQ(*data, want);
    }
}

TEST(EncodeLogoCharset, FullScreenSizesAndTheGlyphCountError) {
    const Picture screen = Picture::filled(320, 200, 0);
    EXPECT_EQ(encode_logo_charset(screen, {64, 0, 64, false})->size(), 1512u);
    EXPECT_EQ(encode_logo_charset(screen, {256, 0, 100, true})->size(), 3048u);

    // 63 patterns and reserved 0: 65 glyphs in ECM's 64.
    const Picture over = picture_of(40, 25, patterns_used(63, 1000));
    const auto ecm = encode_logo_charset(over, {64, 0, 64, false});
    ASSERT_FALSE(ecm);
    EXPECT_EQ(ecm.error(), "the logo needs 65 glyphs: 1 more than an ECM charset holds");
    const Picture lots = picture_of(40, 25, patterns_used(300, 1000));
    const auto plain = encode_logo_charset(lots, {256, 10, 100, true});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "the logo needs 312 glyphs: 56 more than a charset holds");
    // Over the limit but inside the charset still encodes.
    EXPECT_TRUE(encode_logo_charset(over, {256, 0, 100, true}));
}

TEST(LogoFitReport, CountsGlyphsAgainstTheCharsetAndTheLimit) {
    struct Case {
        const char* name;
        size_t patterns;
        LogoLimits limits;
        size_t glyphs, over;
        const char* warning;  // empty: none
        size_t outlined;
    };
    const Case cases[] = {
        {"62 patterns fill ECM", 62, {64, 0, 64, false}, 64, 0, "", 0},
        {"63 patterns overflow ECM", 63, {64, 0, 64, false}, 65, 1,
         "65 glyphs: 1 more than an ECM charset holds. The outlined cells hold the rarest "
         "patterns: make them like other cells' (Snap) or simplify them.",
         1},
        {"charset mode over its limit", 120, {256, 0, 100, true}, 122, 0,
         "122 glyphs, over the limit of 100.", 0},
        {"reserved glyphs count", 10, {64, 50, 60, false}, 62, 0,
         "62 glyphs, over the limit of 60.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = picture_of(40, 25, patterns_used(c.patterns, 1000));
        const std::vector<std::pair<size_t, size_t>> changed{{3, 1}, {0, 2}};
        const std::vector<std::string> notes{"a note"};
        const nlohmann::json r = logo_fit_report(p, c.limits, changed, EcmShape::dark, notes);
        EXPECT_EQ(r.size(), 13u);
        EXPECT_EQ(r["mode"], c.limits.charset_mode ? "charset" : "ecm");
        EXPECT_EQ(r["max"], c.limits.max);
        EXPECT_EQ(r["glyphs"], c.glyphs);
        EXPECT_EQ(r["patterns"], c.patterns);
        EXPECT_EQ(r["limit"], c.limits.limit);
        EXPECT_EQ(r["reserved"], c.limits.reserved);
        EXPECT_EQ(r["over"], c.over);
        EXPECT_EQ(r["cells"], nlohmann::json::array({40, 25}));
        EXPECT_EQ(r["letter_cells"], 1000);
        EXPECT_EQ(r["changed"], nlohmann::json::parse("[[3,1],[0,2]]"));
        EXPECT_EQ(r["shape"], "dark");
        nlohmann::json warnings = nlohmann::json::array({"a note"});
        if (*c.warning) warnings.push_back(c.warning);
        EXPECT_EQ(r["warnings"], warnings);
        // Pattern k is used (k mod 3) + 1 times: the lone ones are k = 0, 3, 6 ...
        size_t lone = 0;
        for (size_t k = 0; k < c.patterns; k += 3) ++lone;
        EXPECT_EQ(r["lone"].size(), lone);
        EXPECT_EQ(over_charset_cells(p, c.limits).size(), c.outlined);
    }
}

TEST(LogoFitReport, AllInkAndAllLetter) {
    const LogoLimits limits{64, 4, 64, false};
    const nlohmann::json ink = logo_fit_report(Picture::filled(24, 16, 0), limits, {}, EcmShape::light, {});
    EXPECT_EQ(ink["glyphs"], 6);
    EXPECT_EQ(ink["letter_cells"], 0);
    EXPECT_EQ(ink["lone"], nlohmann::json::array());
    EXPECT_EQ(ink["warnings"], nlohmann::json::array());
    EXPECT_EQ(ink.dump().substr(0, 10), "{\"cells\":[");  // keys in byte order
    const auto ink_data = encode_logo_charset(Picture::filled(24, 16, 0), limits);
    EXPECT_EQ(std::vector<uint8_t>(ink_data->begin() + 512, ink_data->end()), std::vector<uint8_t>(6, 5));
    const nlohmann::json letter = logo_fit_report(Picture::filled(24, 16, 1), limits, {}, EcmShape::alpha, {});
    EXPECT_EQ(letter["letter_cells"], 6);
    const auto letter_data = encode_logo_charset(Picture::filled(24, 16, 1), limits);
    EXPECT_EQ(std::vector<uint8_t>(letter_data->begin() + 512, letter_data->end()),
              std::vector<uint8_t>(6, 4));
}

TEST(OverCharsetCells, OutlinesTheRarestPatternsLowerIndexFirst) {
    // 64 patterns in ECM: two do not fit. Patterns 0x100 and 0x103 are used
    // once (the rarest, in pattern order); 0x106 is used once too but comes
    // later, so it fits.
    const Picture p = picture_of(40, 25, patterns_used(64, 1000));
    const auto cells = over_charset_cells(p, {64, 0, 64, false});
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cell_pattern(p, cells[0].first, cells[0].second), 0x100u);
    EXPECT_EQ(cell_pattern(p, cells[1].first, cells[1].second), 0x103u);
    EXPECT_TRUE(over_charset_cells(p, {256, 0, 64, true}).empty());
}

TEST(EcmLogoSolution, WorksOnTheEditedPictureWhereAnyColourIsLetter) {
    const Picture converted = Picture::filled(16, 8, 0);
    const EcmLogoSolution s = logo_solution_of(converted, {64, 0, 64, false});
    Picture edited = converted;
    edited.at(4, 0) = 7;  // painted in a colour: a letter pixel
    const ModeView view = s.view(edited);
    Picture want = converted;
    want.at(4, 0) = 1;
    EXPECT_EQ(view.picture, want);
    EXPECT_EQ(view.report["patterns"], 1);
    EXPECT_TRUE(view.cells.empty());
    EXPECT_EQ(s.background(), std::nullopt);
    const auto data = s.c64_data(edited.pixels);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)[16], 0xF7);  // glyph 2, top row: every pixel ink but the fifth
    EXPECT_EQ(std::vector<uint8_t>(data->begin() + 512, data->end()), (std::vector<uint8_t>{2, 1}));
    EXPECT_THROW((void)s.c64_data(std::vector<uint8_t>(10, 0)), std::logic_error);

    // Edits that overflow the charset: the view outlines, the data refuses.
    const Picture busy = picture_of(40, 25, patterns_used(70, 1000));
    const EcmLogoSolution big = logo_solution_of(Picture::filled(320, 200, 0), {64, 0, 64, false});
    EXPECT_FALSE(big.view(busy).cells.empty());
    EXPECT_FALSE(big.c64_data(busy.pixels));
    const auto program = big.viewer_program(busy.pixels);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), "the logo needs 72 glyphs: 8 more than an ECM charset holds");
}

}  // namespace
}  // namespace zentaril
