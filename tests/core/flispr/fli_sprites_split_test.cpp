#include "core/flispr/fli_sprites_split.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "flispr_fixtures.h"
#include "core/convert/colour/palette.h"
#include "core/flispr/fli_sprites_encode.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/fli_sprites_solution.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::sanitized;

constexpr uint16_t shared(uint8_t d025, uint8_t d026) { return uint16_t(d025 | d026 << 8); }

std::array<uint8_t, 36> bands_of(uint8_t c) {
    std::array<uint8_t, 36> b;
    b.fill(c);
    return b;
}

FliSpritesSplit split(std::span<const uint8_t> pixels, bool mc, uint16_t colors, const std::array<uint8_t, 36>& bands,
                      std::optional<uint8_t> bg = std::nullopt) {
    return split_fli_sprites(pixels, mc, colors, bands, bg, colodore_palette());
}

// A picture of random colours below `colors`.
std::vector<uint8_t> random_picture(size_t w, size_t h, uint32_t colors, uint32_t seed) {
    std::vector<uint8_t> px(w * h);
    uint32_t r = seed;
    for (uint8_t& p : px) {
        r = r * 1664525u + 1013904223u;
        p = uint8_t((r >> 16) % colors);
    }
    return px;
}

// The grid code of sprite pixel k, read back from its band.
uint8_t grid_code(const FliSpritesLayers& layers, size_t k) {
    const size_t s = 1 + (k % 72) / 12, row = k / 72;
    for (size_t b = first_band_of_sprite(s); b < 36 && sprite_bands()[b].sprite == s; ++b) {
        const int r = int(row) - sprite_bands()[b].first_line / 2;
        if (r >= 0 && r < 21) return layers.bands[b][12 * size_t(r) + (k % 72) % 12];
    }
    ADD_FAILURE() << "sprite pixel " << k << " in no band";
    return 255;
}

TEST(SplitFliSprites, AllColourZeroHiresAndItsData) {
    const std::vector<uint8_t> black(64000, 0);
    const FliSpritesSplit s = split(black, false, shared(1, 2), bands_of(3));
    const FliSpritesLayers& l = s.layers;
    ASSERT_EQ(l.cells.size(), 4000u);
    for (const auto& cell : l.cells) EXPECT_EQ(cell, (std::array<uint8_t, 2>{0, 0}));
    EXPECT_FALSE(l.color_ram);
    EXPECT_FALSE(l.multicolor);
    const ColorDistances d = fli_split_distances(colodore_palette());
    const SpriteZero zero = solve_sprite_zero(black, false, d, 1, 2, bands_of(3));
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x) {
            const size_t i = y * 320 + x;
            // A tie between the cell's two colours goes to the first.
            EXPECT_EQ(l.codes[i], x < 24 ? 0 : 1);
            EXPECT_EQ(s.shown[i], x < 24 ? zero.colors[12 * (y / 2) + x / 2] : 0);
            EXPECT_EQ(s.unshown[i], s.shown[i] != 0);
        }
    for (size_t b = 5; b < 36; ++b)
        EXPECT_TRUE(std::all_of(l.bands[b].begin(), l.bands[b].end(), [](uint8_t c) { return c == 0; })) << b;

    const std::vector<uint8_t> data = fli_sprites_data_bytes(l, shared(1, 2), bands_of(3), std::nullopt);
    ASSERT_EQ(data.size(), hiresfli_data_size);
    for (size_t r = 0; r < 25; ++r)
        for (size_t i = 0; i < 320; ++i) EXPECT_EQ(data[320 * r + i], i < 24 ? 0x00 : 0xFF) << r << "," << i;
    EXPECT_TRUE(std::all_of(data.begin() + 8000, data.begin() + 12000, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(data[12000], 1);
    EXPECT_EQ(data[12001], 2);
    EXPECT_TRUE(std::all_of(data.begin() + 12002, data.begin() + 12038, [](uint8_t v) { return v == 3; }));
    for (size_t b = 0; b < 36; ++b) {
        const auto block = data.begin() + 12038 + 64 * ptrdiff_t(b);
        EXPECT_EQ(block[63], 0);
        if (b >= 5) {
            EXPECT_TRUE(std::all_of(block, block + 63, [](uint8_t v) { return v == 0; })) << b;
        }
    }
    // Sprite 0's first band starts a line pair above the picture: its first
    // row is empty, its second the picture's first line pair.
    EXPECT_EQ(l.bands[0][0], 0);
    EXPECT_EQ(l.bands[0][12], zero.codes[0]);
    EXPECT_NE(zero.codes[0], 0);
}

TEST(SplitFliSprites, HiresCellsTiesAndColumn39) {
    std::vector<uint8_t> px(64000, 0);
    // Column 39 of line pair 5 all colour 7: the lower pair index (0, 7).
    for (size_t y = 10; y < 12; ++y) std::fill_n(px.begin() + y * 320 + 312, 8, uint8_t(7));
    // Sprite pixel k = 72 * 20 + 10 (x 64-67, lines 40-41) painted $D025
    // over a cell of first colour 0: a sprite pixel.
    for (size_t y = 40; y < 42; ++y) std::fill_n(px.begin() + y * 320 + 64, 4, uint8_t(1));
    // Its neighbour (x 68-71) in the colour that is $D026 and its band's own
    // colour at once: equal costs keep $D026 (code 3).
    for (size_t y = 40; y < 42; ++y) std::fill_n(px.begin() + y * 320 + 68, 4, uint8_t(5));
    // On the last row of sprite 6's first band its rightmost pixels can't
    // show the own colour: painted in it, they stay the cell's.
    const size_t row14 = 14, x70 = 24 + 4 * 70;
    for (size_t y = 2 * row14; y < 2 * row14 + 2; ++y) std::fill_n(px.begin() + y * 320 + x70, 8, uint8_t(9));
    std::array<uint8_t, 36> bands = bands_of(9);
    bands[band_grid().band_of[72 * 20 + 11]] = 5;
    const FliSpritesSplit s = split(px, false, shared(1, 5), bands);
    const FliSpritesLayers& l = s.layers;
    EXPECT_EQ(l.cells[40 * 5 + 39], (std::array<uint8_t, 2>{0, 7}));
    EXPECT_EQ(grid_code(l, 72 * 20 + 10), 1);
    EXPECT_EQ(grid_code(l, 72 * 20 + 11), 3);
    EXPECT_EQ(grid_code(l, 72 * row14 + 70), 0);
    EXPECT_EQ(grid_code(l, 72 * row14 + 71), 0);
    // The cell of those two (column 38) shows colour 9 itself.
    EXPECT_EQ(l.cells[40 * row14 + 38][0] == 9 || l.cells[40 * row14 + 38][1] == 9, true);
    for (size_t y = 40; y < 42; ++y)
        for (size_t x = 64; x < 72; ++x) EXPECT_EQ(s.shown[y * 320 + x], px[y * 320 + x]);
    // Everything from x 24 on is shown as painted.
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 24; x < 320; ++x) EXPECT_EQ(s.unshown[y * 320 + x], 0) << x << "," << y;
    // A cell's second colour shows through transparent sprite pixels: x
    // 72-79 of line pair 30 mix colours 0 and 3 on the left and are 3 on
    // the right, so the cell is (0, 3) and neither sprite pixel is drawn.
    std::vector<uint8_t> both(64000, 0);
    for (size_t y = 60; y < 62; ++y) std::fill_n(both.begin() + y * 320 + 75, 5, uint8_t(3));
    const FliSpritesSplit u = split(both, false, shared(1, 5), bands_of(9));
    EXPECT_EQ(u.layers.cells[40 * 30 + 9], (std::array<uint8_t, 2>{0, 3}));
    EXPECT_EQ(grid_code(u.layers, 72 * 30 + 12), 0);
    EXPECT_EQ(grid_code(u.layers, 72 * 30 + 13), 0);
    EXPECT_EQ(u.layers.codes[60 * 320 + 75], 0);
    EXPECT_EQ(u.layers.codes[60 * 320 + 74], 1);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 24; x < 320; ++x) ASSERT_EQ(u.shown[y * 320 + x], both[y * 320 + x]) << x << "," << y;
    // Lines 196-199 share one set of cell colours.
    std::vector<uint8_t> low(64000, 0);
    for (size_t y = 198; y < 200; ++y) std::fill_n(low.begin() + y * 320 + 312, 8, uint8_t(4));
    const FliSpritesSplit t = split(low, false, shared(1, 2), bands_of(3));
    EXPECT_EQ(t.layers.cells[40 * 98 + 39], (std::array<uint8_t, 2>{0, 4}));
    EXPECT_EQ(t.layers.cells[40 * 99 + 39], t.layers.cells[40 * 98 + 39]);
}

TEST(SplitFliSprites, MulticolorKeepsOnlyExactSpritePixels) {
    std::vector<uint8_t> px(32000, 0);
    const auto paint = [&](size_t k, std::array<uint8_t, 4> c) {
        const size_t top = 160 * 2 * (k / 72) + 12 + 2 * (k % 72);
        px[top] = c[0], px[top + 1] = c[1], px[top + 160] = c[2], px[top + 161] = c[3];
    };
    const size_t exact = 72 * 30 + 20, off = 72 * 30 + 40, tie = 72 * 50 + 5, own_tie = 72 * 50 + 30;
    paint(exact, {1, 1, 1, 1});
    paint(off, {1, 1, 1, 7});
    // $D025 = 1 is also the band's own colour there: $D025 wins.
    paint(tie, {1, 1, 1, 1});
    // The own colour is also $D026: the own colour wins.
    paint(own_tie, {2, 2, 2, 2});
    std::array<uint8_t, 36> bands = bands_of(8);
    bands[band_grid().band_of[tie]] = 1;
    bands[band_grid().band_of[own_tie]] = 2;
    const FliSpritesSplit s = split(px, true, shared(1, 2), bands, 0);
    const FliSpritesLayers& l = s.layers;
    ASSERT_TRUE(l.color_ram);
    EXPECT_EQ(grid_code(l, exact), 1);
    EXPECT_EQ(grid_code(l, off), 0);
    EXPECT_EQ(grid_code(l, tie), 1);
    EXPECT_EQ(grid_code(l, own_tie), 2);
    // The FLI layer shows all four of the pixel that wasn't exact.
    const size_t top = 160 * 60 + 12 + 80;
    for (size_t i : {top, top + 1, top + 160, top + 161}) EXPECT_EQ(s.shown[i], px[i]) << i;
    for (size_t x = 12; x < 160; ++x)
        for (size_t y = 0; y < 200; ++y) EXPECT_EQ(s.unshown[y * 160 + x], 0) << x << "," << y;
    for (size_t r = 0; r < 25; ++r)
        for (size_t c = 0; c < 40; ++c) EXPECT_NE((*l.color_ram)[40 * r + c], 0);
    for (size_t p = 0; p < 100; ++p)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(l.cells[40 * p + c], (std::array<uint8_t, 2>{0, 0}));
    const std::vector<uint8_t> data = fli_sprites_data_bytes(l, shared(1, 2), bands, 0);
    ASSERT_EQ(data.size(), koalafli_data_size);
    EXPECT_EQ(data[13000], 0);
    EXPECT_EQ(data[13001], 1);
    EXPECT_EQ(data[13002], 2);
    EXPECT_TRUE(std::equal(bands.begin(), bands.end(), data.begin() + 13003));
    EXPECT_TRUE(std::equal(l.color_ram->begin(), l.color_ram->end(), data.begin() + 12000));
    // Screen 3's character row 24 repeats screen 2's.
    EXPECT_TRUE(std::equal(data.begin() + 10960, data.begin() + 11000, data.begin() + 11960));
}

TEST(SplitFliSprites, SpriteZeroAndBandCodes) {
    // x 0-23 show only $D025, the band colour and $D026: a pixel painted in
    // another colour there counts as unshown.
    std::vector<uint8_t> px(32000, 6);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 12; ++x) px[y * 160 + x] = x < 4 ? 1 : x < 8 ? 2 : 14;
    const FliSpritesSplit s = split(px, true, shared(1, 2), bands_of(14), 6);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 12; ++x) {
            EXPECT_EQ(s.shown[y * 160 + x], px[y * 160 + x]);
            EXPECT_EQ(s.layers.codes[y * 160 + x], 0);
        }
    px[5 * 160 + 3] = 9;
    const FliSpritesSplit t = split(px, true, shared(1, 2), bands_of(14), 6);
    EXPECT_EQ(t.unshown[5 * 160 + 3], 1);
    EXPECT_EQ(std::count(t.unshown.begin(), t.unshown.end(), 1), 1);

    // Band rows: a band starting above the picture begins with empty rows;
    // sprite 6's sixth band has only its first row in the picture.
    std::vector<uint8_t> zero(1200), grid(7200);
    for (size_t i = 0; i < zero.size(); ++i) zero[i] = uint8_t(1 + i % 3);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = uint8_t(1 + (i / 72 + i) % 3);
    const auto bands = collect_band_codes(zero, grid);
    for (size_t c = 0; c < 12; ++c) {
        EXPECT_EQ(bands[0][c], 0);                               // sprite 0, line -2
        EXPECT_EQ(bands[0][12 + c], zero[c]);
        EXPECT_EQ(bands[1][c], zero[12 * 20 + c]);               // line 40
        EXPECT_EQ(bands[5][c], grid[c]);                         // sprite 1, line 0
        EXPECT_EQ(bands[10][c], 0);                              // sprite 2, line -4
        EXPECT_EQ(bands[10][12 + c], 0);
        EXPECT_EQ(bands[10][24 + c], grid[12 + c]);
        EXPECT_EQ(bands[35][c], grid[72 * 99 + 60 + c]);         // sprite 6, line 198
        for (size_t r = 1; r < 21; ++r) EXPECT_EQ(bands[35][12 * r + c], 0);
    }
}

TEST(SplitFliSprites, RenderFliLayerIsWhatTheSpritesLeave) {
    const std::vector<uint8_t> hires = random_picture(320, 200, 16, 3);
    const std::vector<uint8_t> mc = random_picture(160, 200, 16, 4);
    const FliSpritesSplit h = split(hires, false, shared(1, 2), bands_of(3));
    const std::vector<uint8_t> hl = render_fli_layer(h.layers, std::nullopt);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 24; x < 320; ++x)
            if (h.layers.codes[y * 320 + x] || x >= 312) {
                EXPECT_EQ(hl[y * 320 + x], h.shown[y * 320 + x]);
            }
    const FliSpritesSplit m = split(mc, true, shared(1, 2), bands_of(3), 5);
    const std::vector<uint8_t> ml = render_fli_layer(m.layers, 5);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 12; x < 160; ++x)
            if (x >= 156 || !grid_code(m.layers, sprite_pixel_at(x, y))) {
                EXPECT_EQ(ml[y * 160 + x], m.shown[y * 160 + x]) << x << "," << y;
            }
    // Without colour RAM a code 3 reads colour 0.
    FliSpritesLayers bare = m.layers;
    bare.color_ram.reset();
    std::fill(bare.codes.begin(), bare.codes.end(), uint8_t(3));
    const std::vector<uint8_t> none = render_fli_layer(bare, 5);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint8_t v) { return v == 0; }));
    // Bad input is an internal error.
    EXPECT_THROW((void)split(std::vector<uint8_t>(100), false, shared(1, 2), bands_of(3)), std::logic_error);
    std::vector<uint8_t> wild = hires;
    wild[7] = 16;
    EXPECT_THROW((void)split(wild, false, shared(1, 2), bands_of(3)), std::logic_error);
    EXPECT_THROW((void)split(hires, false, shared(1, 16), bands_of(3)), std::logic_error);
}

// The independent Python decoder rebuilds the picture from the C64 data.
std::vector<uint8_t> peer_decode(std::span<const uint8_t> data) {
    const auto dir = test::scratch_dir("flispr_decode");
    test::RemoveAtEnd cleanup{dir};
    test::write_raw<uint8_t>(dir / "data.bin", data);
    const test::Run run =
        test::run_peer(std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/flispr/peers/fli_sprites_decode_peer.py",
                       {(dir / "data.bin").string(), (dir / "pic.bin").string()});
    EXPECT_EQ(run.output, "ok\n");
    return test::read_raw<uint8_t>(dir / "pic.bin");
}

// Strokes of random colours, as a user might paint them.
void paint_strokes(std::vector<uint8_t>& px, size_t width, uint32_t seed) {
    uint32_t r = seed;
    const auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
    for (int stroke = 0; stroke < 40; ++stroke) {
        size_t x = next() % width, y = next() % 200;
        const uint8_t c = uint8_t(next() % 16);
        for (int step = 0; step < 30; ++step) {
            px[y * width + x] = c;
            x = (x + width + next() % 3 - 1) % width;
            y = (y + 200 + next() % 3 - 1) % 200;
        }
    }
}

TEST(SplitFliSprites, PeerRebuildsTheShownPictureFromTheData) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    for (Format f : {Format::hiresfli, Format::koalafli}) {
        SCOPED_TRACE(int(f));
        const Conversion c = test::convert_fli_photo(test::fli_sprites_settings(f));
        const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
        ASSERT_NE(sol, nullptr);
        std::vector<uint8_t> edited = c.picture.pixels;
        for (int round = 0; round < (sanitized ? 1 : 2); ++round) {
            if (round) paint_strokes(edited, c.picture.width, 99);
            const FliSpritesSplit s = split_fli_sprites(edited, sol->kind != 0, sol->shared_colors(),
                                                        sol->band_colors, sol->background_, sol->palette);
            const Result<std::vector<uint8_t>> data = sol->c64_data(edited);
            ASSERT_TRUE(data);
            EXPECT_EQ(*data, fli_sprites_data_bytes(s.layers, sol->shared_colors(), sol->band_colors,
                                                    sol->background_));
            EXPECT_EQ(peer_decode(*data), s.shown);
            for (size_t i = 0; i < edited.size(); ++i) ASSERT_EQ(s.unshown[i], s.shown[i] != edited[i]) << i;
            // The solved picture itself keeps to the rules the split
            // assumes: nothing of it is lost.
            if (round == 0) {
                EXPECT_EQ(std::count(s.unshown.begin(), s.unshown.end(), 1), 0);
            }
        }
    }
}

TEST(SplitFliSprites, SameAtOneThreadAndMany) {
    for (bool mc : {false, true}) {
        const std::vector<uint8_t> px = random_picture(mc ? 160 : 320, 200, 16, 11);
        const auto [one, many] = test::at_one_and_many_threads(
            [&] { return split(px, mc, shared(3, 9), bands_of(12), uint8_t(4)); });
        EXPECT_EQ(one.shown, many.shown);
        EXPECT_EQ(one.layers.codes, many.layers.codes);
        EXPECT_EQ(one.layers.cells, many.layers.cells);
        EXPECT_EQ(one.layers.bands, many.layers.bands);
        EXPECT_EQ(one.layers.color_ram, many.layers.color_ram);
    }
}

}  // namespace
}  // namespace zentaril
