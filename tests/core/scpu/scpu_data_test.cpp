#include "core/scpu/scpu_data.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <random>

#include "../convert/peer_util.h"
#include "core/convert/colour/palette.h"
#include "core/scpu/scpu_cells.h"

namespace zentaril {
namespace {

const PaletteRgb& palette() { return colodore_palette(); }

// Data of one triple everywhere and one background everywhere.
ScpuData plain_data(std::array<uint8_t, 3> cell, uint8_t background) {
    ScpuData d;
    d.codes.assign(scpu_pixels, 0);
    d.cells.assign(scpu_cells, cell);
    d.backgrounds.assign(scpu_backgrounds, background);
    return d;
}

// A random but showable picture: random cells and backgrounds (one a
// badline), random codes, rendered.
ScpuData random_data(uint32_t seed, bool c64c) {
    std::mt19937 rng(seed);
    ScpuData d = plain_data({0, 0, 0}, 0);
    for (auto& c : d.cells) c = {uint8_t(rng() % 16), uint8_t(rng() % 16), uint8_t(rng() % 16)};
    for (size_t y = 0; y < scpu_height; ++y)
        for (size_t c = 0; c < scpu_columns; ++c)
            d.backgrounds[y * 40 + c] = y % 8 == 0 ? d.backgrounds[y * 40] : uint8_t(rng() % 16);
    for (size_t y = 0; y < scpu_height; y += 8) {
        const uint8_t b = uint8_t(rng() % 16);
        for (size_t c = 0; c < scpu_columns; ++c) d.backgrounds[y * 40 + c] = b;
    }
    for (size_t i = 0; i < scpu_pixels; ++i)
        d.codes[i] = scpu_barred(i % 160, i / 160, c64c) ? uint8_t(1 + rng() % 3) : uint8_t(rng() % 4);
    return d;
}

TEST(ScpuPixelColorMasks, WithholdTheBackgroundUnderTheGreyDots) {
    ScpuCellSolution s;
    s.cells.assign(scpu_cells, {1, 2, 3});
    s.backgrounds.assign(scpu_backgrounds, 6);
    const uint16_t cell = 0b1110, with_bg = cell | 1 << 6;
    for (uint16_t m : scpu_pixel_color_masks(s, false)) ASSERT_EQ(m, with_bg);
    const std::vector<uint16_t> dots = scpu_pixel_color_masks(s, true);
    for (size_t x = 0; x < 160; ++x) {
        SCOPED_TRACE(x);
        const bool line1 = x % 4 == 3 && x != 159;
        EXPECT_EQ(dots[160 + x], line1 ? cell : with_bg);
        EXPECT_EQ(dots[7 * 160 + x], line1 ? cell : with_bg);
        EXPECT_EQ(dots[x], x == 151 || x == 155 ? cell : with_bg);
        EXPECT_EQ(dots[192 * 160 + x], x == 151 || x == 155 ? cell : with_bg);
    }
    // Equal colours give one bit; a background among them adds none.
    s.cells[0] = {5, 5, 5};
    s.backgrounds[0] = 5;
    s.backgrounds[40] = 9;
    const std::vector<uint16_t> m = scpu_pixel_color_masks(s, false);
    EXPECT_EQ(m[0], 1 << 5);
    EXPECT_EQ(m[160], 1 << 5 | 1 << 9);
    ScpuCellSolution short_one = s;
    short_one.backgrounds.pop_back();
    EXPECT_THROW((void)scpu_pixel_color_masks(short_one, false), std::logic_error);
}

TEST(EncodeScpu, KeepsStoredChoicesThatShowThePictureExactly) {
    for (bool c64c : {false, true}) {
        SCOPED_TRACE(c64c);
        const ScpuData d = random_data(11, c64c);
        const std::vector<uint8_t> pixels = render_scpu(d);
        const ScpuEncoding e = encode_scpu(pixels, d, palette(), c64c ? VicModel::c64c : VicModel::c64);
        EXPECT_EQ(e.data.cells, d.cells);
        EXPECT_EQ(e.data.backgrounds, d.backgrounds);
        EXPECT_EQ(e.shown, pixels);
        EXPECT_EQ(std::count(e.differs.begin(), e.differs.end(), 1), 0);
        // Codes are chosen afresh, so they may differ where colours repeat;
        // what they show may not.
        EXPECT_EQ(render_scpu(e.data), pixels);
    }
}

TEST(EncodeScpu, RefitsCellsTheStoredChoicesDoNotShow) {
    std::vector<uint8_t> px(scpu_pixels, 0);
    const ScpuData stored = plain_data({0, 0, 0}, 0);
    auto cell_pixels = [&](size_t column, auto colour_of, size_t row = 1) {
        for (size_t k = 0; k < 8; ++k)
            for (size_t i = 0; i < 4; ++i) px[(8 * row + k) * 160 + 4 * column + i] = colour_of(4 * k + i);
    };
    cell_pixels(3, [](size_t) { return uint8_t(7); });                       // one colour
    cell_pixels(4, [](size_t p) { return uint8_t(p < 20 ? 9 : 2); });        // 9 more frequent
    cell_pixels(5, [](size_t p) { return uint8_t(p % 2 ? 4 : 12); });        // 16 each: lower first
    // Twelve colours (in a row of its own, whose badline it decides): 13
    // is the rarest and never searched.
    cell_pixels(6, [](size_t p) { return uint8_t(p < 22 ? 1 + p / 2 : p < 31 ? 1 + (p - 22) : 13); }, 2);
    const ScpuEncoding e = encode_scpu(px, stored, palette(), VicModel::c64);
    const auto cell = [&](size_t c) { return e.data.cells[40 + c]; };
    EXPECT_EQ(cell(3), (std::array<uint8_t, 3>{7, 7, 7}));
    EXPECT_EQ(cell(4), (std::array<uint8_t, 3>{9, 2, 9}));
    EXPECT_EQ(cell(5), (std::array<uint8_t, 3>{4, 12, 4}));
    for (uint8_t c : e.data.cells[80 + 6]) EXPECT_NE(c, 13);
    EXPECT_EQ(e.data.cells[0], (std::array<uint8_t, 3>{0, 0, 0}));  // untouched row
}

TEST(EncodeScpu, TriesTheBadlineColoursAndKeepsTheStoredOneOnEqualTotals) {
    // Row 1's badline holds 5, 6, 7 and 8 in one cell: no triple shows four
    // colours, so the badline background must be one of them. With 5 or 6
    // as the background the other three make the triple; 7 and 8 tie too.
    std::vector<uint8_t> px(scpu_pixels, 0);
    for (size_t k = 0; k < 8; ++k)
        for (size_t i = 0; i < 4; ++i) px[(8 + k) * 160 + i] = uint8_t(5 + i);
    const ScpuData zero = plain_data({0, 0, 0}, 0);
    EXPECT_EQ(encode_scpu(px, zero, palette(), VicModel::c64).data.backgrounds[320], 5);
    ScpuData six = zero;
    std::fill_n(six.backgrounds.begin() + 320, 40, 6);
    const ScpuEncoding e = encode_scpu(px, six, palette(), VicModel::c64);
    EXPECT_EQ(e.data.backgrounds[320], 6);
    for (size_t c = 0; c < 40; ++c) EXPECT_EQ(e.data.backgrounds[320 + c], 6);
    EXPECT_EQ(e.shown, px);
}

TEST(EncodeScpu, NeverPutsTheBackgroundUnderAGreyDot) {
    // Cell 0 holds twelve colours, so its rarest, 12, is never one of its
    // three; it sits only on line 1's last pixel, where a C64C's dot falls,
    // and it is that 4 x 1 cell's stored background.
    ScpuData stored = plain_data({1, 2, 3}, 0);
    stored.backgrounds[40] = 12;
    std::vector<uint8_t> px(scpu_pixels, 0);
    for (size_t p = 0; p < 32; ++p) px[(p / 4) * 160 + p % 4] = p == 7 ? 12 : uint8_t(1 + p % 11);
    for (VicModel vic : {VicModel::c64c, VicModel::c64}) {
        SCOPED_TRACE(int(vic));
        const ScpuEncoding e = encode_scpu(px, stored, palette(), vic);
        const auto& cell = e.data.cells[0];
        for (uint8_t c : cell) EXPECT_NE(c, 12);
        const size_t dot = 160 + 3;
        if (vic == VicModel::c64c) {
            EXPECT_NE(e.data.codes[dot], 0);
            EXPECT_TRUE(e.shown[dot] == cell[0] || e.shown[dot] == cell[1] || e.shown[dot] == cell[2]);
            EXPECT_EQ(e.differs[dot], 1);
        }
        for (size_t i = 0; i < scpu_pixels; ++i)
            ASSERT_EQ(e.differs[i], e.shown[i] != px[i] ? 1 : 0) << i;
    }
}

TEST(EncodeScpu, GivesTheSameDataAtOneThreadAndAtMany) {
    // A random picture that breaks every rule: the heaviest search.
    std::mt19937 rng(3);
    std::vector<uint8_t> px(scpu_pixels);
    for (uint8_t& p : px) p = uint8_t(rng() % 16);
    const ScpuData stored = random_data(5, false);
    const auto [one, many] = test::at_one_and_many_threads(
        [&] { return encode_scpu(px, stored, palette(), VicModel::c64c).data; });
    EXPECT_EQ(one, many);
}

TEST(ScpuDataBytes, FollowsTheLayoutAndReadsBack) {
    const ScpuData d = encode_scpu(render_scpu(random_data(9, false)), random_data(9, false), palette(),
                                   VicModel::c64)
                           .data;
    const std::vector<uint8_t> bytes = scpu_data_bytes(d);
    ASSERT_EQ(bytes.size(), 18000u);
    // Cell 41 (row 1, column 1), its line 2: bytes 8 x 41 + 2.
    const uint8_t* codes = d.codes.data() + 10 * 160 + 4;
    EXPECT_EQ(bytes[8 * 41 + 2], codes[0] << 6 | codes[1] << 4 | codes[2] << 2 | codes[3]);
    EXPECT_EQ(bytes[8000 + 41], d.cells[41][0] << 4 | d.cells[41][1]);
    EXPECT_EQ(bytes[9000 + 41], d.cells[41][2]);
    EXPECT_EQ(bytes[10000 + 40 * 77 + 5], d.backgrounds[40 * 77 + 5]);
    const Result<ScpuData> back = decode_scpu_data(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
}

TEST(DecodeScpuData, RefusesOtherSizesAndMakesEachBadlineOneColour) {
    const Result<ScpuData> short_one = decode_scpu_data(std::vector<uint8_t>(17999, 0));
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error(), "SuperCPU multicolor data is 18000 bytes, not 17999");
    EXPECT_EQ(decode_scpu_data(std::vector<uint8_t>(18001, 0)).error(),
              "SuperCPU multicolor data is 18000 bytes, not 18001");
    std::vector<uint8_t> bytes(18000, 0xF0);
    bytes[10000 + 320 * 3] = 0x27;      // badline 24's first cell: 7
    bytes[10000 + 320 * 3 + 9] = 0x04;  // another cell of it: overruled
    bytes[10000 + 40 * 25 + 9] = 0x3C;  // line 25 is no badline: kept, masked
    const Result<ScpuData> d = decode_scpu_data(bytes);
    ASSERT_TRUE(d);
    for (size_t c = 0; c < 40; ++c) EXPECT_EQ(d->backgrounds[320 * 3 + c], 7);
    EXPECT_EQ(d->backgrounds[40 * 25 + 9], 12);
    EXPECT_EQ(d->cells[0], (std::array<uint8_t, 3>{15, 0, 0}));
    EXPECT_EQ(d->codes[0], 3);
    EXPECT_EQ(d->codes[3], 0);
}

// The decoder written from the layout table in Python gives the picture the
// C++ renderer shows.
TEST(ScpuDataPeer, PythonDecoderShowsWhatRenderShows) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    const auto dir = test::scratch_dir("scpu_decode");
    test::RemoveAtEnd cleanup{dir};
    const ScpuData d = random_data(21, true);
    const std::vector<uint8_t> bytes = scpu_data_bytes(d);
    test::write_raw<uint8_t>(dir / "data.bin", bytes);
    ASSERT_EQ(test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/scpu/peers/scpu_peer.py",
                             {"decode", (dir / "data.bin").string(), (dir / "out.bin").string()})
                  .status,
              0);
    EXPECT_EQ(test::read_raw<uint8_t>(dir / "out.bin"), render_scpu(*decode_scpu_data(bytes)));
    EXPECT_EQ(test::read_raw<uint8_t>(dir / "out.bin"), render_scpu(d));
}

}  // namespace
}  // namespace zentaril
