#include "core/fli/fli_data.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>
#include <stdexcept>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

const PaletteRgb& palette() { return colodore_palette(); }

std::vector<uint8_t> filled(uint8_t kind, uint8_t colour) {
    return std::vector<uint8_t>(fli_picture_width(kind) * 200, colour);
}

TEST(PickCellPair, TriesPairsInOrderAndKeepsTheFirstCheapest) {
    const ColorDistances d = color_distances(palette());
    // One colour: the pair is that colour twice at no cost.
    const std::array<ColorCount, 1> one{{{7, 8}}};
    CellPair p = pick_cell_pair(one, {}, d);
    EXPECT_EQ(p.first, 7);
    EXPECT_EQ(p.second, 7);
    EXPECT_EQ(p.cost, 0.0f);
    // Two colours: both kept, the first of the list first.
    const std::array<ColorCount, 2> two{{{5, 5}, {2, 3}}};
    p = pick_cell_pair(two, {}, d);
    EXPECT_EQ(p.first, 5);
    EXPECT_EQ(p.second, 2);
    EXPECT_EQ(p.cost, 0.0f);
    // Three colours: the cost is the summed distance of the colour left out
    // to its nearest chosen one, and the cheapest pair wins.
    const std::array<ColorCount, 3> three{{{0, 4}, {1, 3}, {11, 1}}};
    p = pick_cell_pair(three, {}, d);
    const float drop11 = std::min(d[11][0], d[11][1]);
    EXPECT_EQ(p.first, 0);
    EXPECT_EQ(p.second, 1);
    EXPECT_EQ(p.cost, drop11);
    // Fixed colours show for free: with 0 and 1 fixed, the pair holds 11.
    const std::array<uint8_t, 2> fixed{0, 1};
    p = pick_cell_pair(three, fixed, d);
    EXPECT_EQ(p.cost, 0.0f);
    EXPECT_EQ(p.first, 0);  // (0, 11) comes before (1, 11) and (11, 11)
    EXPECT_EQ(p.second, 11);
}

TEST(EncodeFli, AfliCellLinesTakeTheMoreFrequentColourAsTheHighByte) {
    std::vector<uint8_t> px = filled(0, 6);
    // Line 10, picture cell 0: five pixels of 2, three of 6 (ties in the
    // next cell: 4 and 9, four each, the lower colour first).
    for (size_t x = 0; x < 5; ++x) px[10 * 296 + x] = 2;
    for (size_t x = 8; x < 12; ++x) px[10 * 296 + x] = 9;
    for (size_t x = 12; x < 16; ++x) px[10 * 296 + x] = 4;
    const FliEncoding e = encode_fli(px, 0, std::nullopt, palette());
    EXPECT_EQ(e.data.cell_colors[10 * 40 + 3], 6 + 256 * 2);
    EXPECT_EQ(e.data.cell_colors[10 * 40 + 4], 9 + 256 * 4);
    EXPECT_EQ(e.data.codes[10 * 320 + 24], 0);  // colour 2, the high byte
    EXPECT_EQ(e.data.codes[10 * 320 + 29], 1);  // colour 6, the low byte
    // One-colour lines: the colour twice, every code 0.
    EXPECT_EQ(e.data.cell_colors[0 * 40 + 5], 6 + 256 * 6);
    EXPECT_EQ(e.data.codes[0 * 320 + 40], 0);
    // The band: 0x0F0F, no codes, light grey, never in `shown`.
    for (size_t y = 0; y < 200; ++y)
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(e.data.cell_colors[y * 40 + i], 0x0F0F);
    const std::vector<uint8_t> full = render_fli(e.data);
    for (size_t x = 0; x < 24; ++x) {
        EXPECT_EQ(e.data.codes[x], 0);
        EXPECT_EQ(full[x], 15);
    }
    EXPECT_EQ(e.shown, px);
    EXPECT_FALSE(e.data.background.has_value());
    EXPECT_FALSE(e.data.color_ram.has_value());
    EXPECT_EQ(std::count(e.unshown.begin(), e.unshown.end(), 1), 0);
}

TEST(EncodeFli, LinesBelow196ShareItsColoursAndMarkThemselves) {
    for (uint8_t kind : {0, 1}) {
        SCOPED_TRACE(int(kind));
        const size_t w = fli_picture_width(kind);
        std::vector<uint8_t> px = filled(kind, 0);
        // Line 196 shows 5 in cell 0; line 198 shows 5 and 3: lines 196-199
        // together hold 0, 5, 3: one of them can't show in AFLI, and in
        // multicolor 0 is the background and two more fit.
        px[196 * w + 0] = 5;
        px[198 * w + 1] = 5;
        px[198 * w + 2] = 3;
        const FliEncoding e = encode_fli(px, kind, uint8_t(0), palette());
        for (size_t y = 197; y < 200; ++y)
            for (size_t i = 0; i < 40; ++i)
                EXPECT_EQ(e.data.cell_colors[y * 40 + i], e.data.cell_colors[196 * 40 + i]);
        const size_t unshown = size_t(std::count(e.unshown.begin(), e.unshown.end(), 1));
        if (kind == 0) {
            // 3 is the rarest colour; it shows as 5 or 0 on line 198.
            EXPECT_EQ(unshown, 1u);
            EXPECT_EQ(e.unshown[198 * w + 2], 1);
        } else {
            EXPECT_EQ(unshown, 0u);
        }
    }
}

TEST(EncodeFli, MulticolorCellsChooseTheColourRamOverAllTheirLines) {
    std::vector<uint8_t> px = filled(1, 0);
    // Cell row 1, picture column 2 (full-width cell 5): every line holds
    // colour 8 and a colour of its own, so 8 belongs in the colour RAM.
    for (size_t j = 0; j < 8; ++j) {
        const size_t y = 8 + j;
        px[y * 148 + 8] = 8;
        px[y * 148 + 9] = uint8_t(1 + j);
        px[y * 148 + 10] = uint8_t(9 + (j % 6));
    }
    // A cell of one colour (not the background): colour RAM 0, the colour
    // twice on every line.
    for (size_t y = 16; y < 24; ++y)
        for (size_t x = 20; x < 24; ++x) px[y * 148 + x] = 13;
    const FliEncoding e = encode_fli(px, 1, uint8_t(0), palette());
    ASSERT_TRUE(e.data.color_ram.has_value());
    EXPECT_EQ((*e.data.color_ram)[1 * 40 + 5], 8);
    EXPECT_EQ((*e.data.color_ram)[2 * 40 + 8], 0);
    EXPECT_EQ(e.data.cell_colors[16 * 40 + 8], 13 + 256 * 13);
    EXPECT_EQ(e.data.background, 0);
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ((*e.data.color_ram)[c], 0);
    EXPECT_EQ(std::count(e.unshown.begin(), e.unshown.end(), 1), 0);
    EXPECT_EQ(e.shown, px);
    // The band shows the background for code 0.
    const std::vector<uint8_t> full = render_fli(e.data);
    for (size_t x = 0; x < 12; ++x) EXPECT_EQ(full[x], 0);
}

TEST(EncodeFli, MulticolorWithoutBackgroundUsesBlack) {
    const std::vector<uint8_t> px = filled(1, 0);
    const FliEncoding e = encode_fli(px, 1, std::nullopt, palette());
    EXPECT_EQ(e.data.background, 0);
    EXPECT_EQ(e.data.codes[160 * 5 + 50], 0);
}

TEST(EncodeFli, OnlyTheLowFourBitsCount) {
    for (uint8_t kind : {0, 1}) {
        std::vector<uint8_t> px = filled(kind, 0x27);
        const FliEncoding e = encode_fli(px, kind, uint8_t(0x31), palette());
        EXPECT_EQ(std::count(e.unshown.begin(), e.unshown.end(), 1), 0);
        EXPECT_EQ(e.shown, filled(kind, 7));
        if (kind) {
            EXPECT_EQ(e.data.background, 1);
        }
    }
}

TEST(EncodeFli, AWrongPixelCountIsAnInternalError) {
    EXPECT_THROW((void)encode_fli(std::vector<uint8_t>(296 * 199), 0, std::nullopt, palette()),
                 std::logic_error);
    EXPECT_THROW((void)encode_fli(std::vector<uint8_t>(296 * 200), 1, std::nullopt, palette()),
                 std::logic_error);
    FliData bad;
    bad.codes.resize(10);
    EXPECT_THROW((void)render_fli(bad), std::logic_error);
    EXPECT_THROW((void)crop_fli_band(std::vector<uint8_t>(321), 0), std::logic_error);
}

// A random picture that obeys the rules: AFLI two colours a cell line;
// multicolor the background, a colour RAM colour a 4 x 8 cell and two more a
// cell line (lines 196-199 one colour line).
std::vector<uint8_t> rule_picture(uint8_t kind, uint8_t bg, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> colour(0, 15), pick(0, 3);
    const size_t w = fli_picture_width(kind), cw = fli_cell_width(kind);
    std::vector<uint8_t> px(w * 200);
    std::vector<uint8_t> ram(37 * 25);
    for (uint8_t& k : ram) k = uint8_t(colour(rng));
    for (size_t line = 0; line < 197; ++line)
        for (size_t c = 0; c < 37; ++c) {
            const uint8_t a = uint8_t(colour(rng)), b = uint8_t(colour(rng));
            for (size_t y = line; y < (line == 196 ? 200 : line + 1); ++y)
                for (size_t x = c * cw; x < c * cw + cw; ++x) {
                    const int p = pick(rng);
                    uint8_t v = p & 1 ? a : b;
                    if (kind && p == 2) v = bg;
                    if (kind && p == 3) v = ram[(y / 8) * 37 + c];
                    px[y * w + x] = v;
                }
        }
    return px;
}

TEST(EncodeFli, PicturesThatObeyTheRulesComeOutUnchangedAtAnyThreadCount) {
    for (uint8_t kind : {0, 1}) {
        SCOPED_TRACE(int(kind));
        const std::vector<uint8_t> px = rule_picture(kind, 6, 11 + kind);
        FliEncoding many = encode_fli(px, kind, uint8_t(6), palette());
        EXPECT_EQ(std::count(many.unshown.begin(), many.unshown.end(), 1), 0);
        EXPECT_EQ(many.shown, px);
        EXPECT_EQ(fli_data_to_picture(many.data).pixels, px);
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        const FliEncoding single = encode_fli(px, kind, uint8_t(6), palette());
        EXPECT_EQ(single.data, many.data);
    }
}

TEST(EncodeFli, AnEditThatBreaksTheRulesIsShownAsWellAsItCanBe) {
    // Three colours in one AFLI cell line: the two most frequent stay, the
    // third shows as its nearer colour of the two.
    std::vector<uint8_t> px = filled(0, 0);
    for (size_t x = 0; x < 5; ++x) px[50 * 296 + 16 + x] = 1;
    px[50 * 296 + 23] = 12;
    const ColorDistances d = color_distances(palette());
    const FliEncoding e = encode_fli(px, 0, std::nullopt, palette());
    EXPECT_EQ(e.unshown[50 * 296 + 23], 1);
    EXPECT_EQ(e.shown[50 * 296 + 23], d[12][0] < d[12][1] ? 0 : 1);
    EXPECT_EQ(std::count(e.unshown.begin(), e.unshown.end(), 1), 1);
}

}  // namespace
}  // namespace zentaril
