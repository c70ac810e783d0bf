#include "core/export/bitmap_codec.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

namespace zentaril {
namespace {

const PaletteRgb& palette() { return colodore_palette(); }

// Fills the 8 x 8 (hires) or 4 x 8 (multicolor) cell n of a picture.
void fill_cell(Picture& p, size_t n, size_t cell_w, auto colour_at) {
    const size_t r = n / 40, c = n % 40;
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < cell_w; ++x) p.at(c * cell_w + x, r * 8 + y) = colour_at(x, y);
}

TEST(HiresEncode, OneColourCellIsAllOneBits) {
    Picture p = Picture::filled(320, 200, 5);
    const auto e = hires_encode(p, palette());
    ASSERT_EQ(e.data.size(), 9000u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(e.data[i], 0xFF);
    EXPECT_EQ(e.data[8000], 5 * 17);
    EXPECT_EQ(hires_decode(std::span(e.data).subspan(0, 8000), std::span(e.data).subspan(8000)), p);
}

TEST(HiresEncode, EvenSplitGivesTheLowerColourTheZeroBit) {
    Picture p = Picture::filled(320, 200, 0);
    fill_cell(p, 0, 8, [](size_t x, size_t) { return uint8_t(x < 4 ? 1 : 0); });
    const auto e = hires_encode(p, palette());
    EXPECT_EQ(e.data[8000], 0x10);
    EXPECT_EQ(e.data[0], 0xF0);
}

TEST(HiresEncode, ThirdColourTakesTheNearerAndTheZeroBitOnATie) {
    // A palette in which colour 2 is exactly as far from 0 as from 1.
    PaletteRgb pal{};
    pal[0] = {0, 0, 0};
    pal[1] = {100, 0, 0};
    pal[2] = {50, 0, 0};
    pal[3] = {90, 0, 0};
    Picture p = Picture::filled(320, 200, 0);
    // 40 pixels of colour 1, 22 of colour 0, one of colour 2 and one of 3.
    fill_cell(p, 0, 8, [](size_t x, size_t y) {
        const size_t i = y * 8 + x;
        return uint8_t(i < 40 ? 1 : i == 62 ? 2 : i == 63 ? 3 : 0);
    });
    const auto e = hires_encode(p, pal);
    EXPECT_EQ(e.data[8000], 0x01);  // 1 is the more frequent: the 0 bit
    EXPECT_EQ(e.picture.at(6, 7), 1);  // the tie goes to the 0-bit colour
    EXPECT_EQ(e.picture.at(7, 7), 1);  // colour 3 is nearer to 1
    EXPECT_EQ(e.picture.at(5, 7), 0);
}

TEST(MulticolorEncode, CellOfOnlyTheBackground) {
    Picture p = Picture::filled(160, 200, 6);
    const auto e = multicolor_encode(p, std::nullopt, std::nullopt, palette());
    EXPECT_EQ(e.background, 6);
    EXPECT_EQ(e.data[8000], 0x66);
    EXPECT_EQ(e.data[9000], 6);
    EXPECT_EQ(e.data[0], 0x00);
    EXPECT_EQ(e.data[10000], 6);
}

TEST(MulticolorEncode, FourColoursBesidesTheBackgroundKeepTheThreeMostFrequent) {
    Picture p = Picture::filled(160, 200, 0);
    // 12 pixels of colour 1, 8 of 2, 6 of 3, 2 of 7 (near 1 in no way we
    // assume: it takes its nearest), 4 of the background 0.
    fill_cell(p, 0, 4, [](size_t x, size_t y) {
        const size_t i = y * 4 + x;
        return uint8_t(i < 12 ? 1 : i < 20 ? 2 : i < 26 ? 3 : i < 28 ? 7 : 0);
    });
    const auto e = multicolor_encode(p, uint8_t(0), std::nullopt, palette());
    EXPECT_EQ(e.data[8000], 0x12);
    EXPECT_EQ(e.data[9000], 3);
    // The fourth colour's pixels became one of the four candidates.
    const uint8_t shown = e.picture.at(2, 6);
    EXPECT_TRUE(shown == 0 || shown == 1 || shown == 2 || shown == 3);
}

TEST(MulticolorEncode, UnusedReserveStaysInColourRamButPaintsNothing) {
    // Colour 11 is the reserve; the cell holds colour 12, which in the
    // Colodore palette is nearer to 11 than to the other candidates.
    Picture p = Picture::filled(160, 200, 0);
    fill_cell(p, 0, 4, [](size_t x, size_t) { return uint8_t(x == 0 ? 1 : x == 1 ? 2 : x == 2 ? 12 : 0); });
    const auto e = multicolor_encode(p, uint8_t(0), uint8_t(11), palette());
    EXPECT_EQ(e.data[9000], 11);
    EXPECT_EQ(e.data[9001], 11);  // every cell holds the reserve
    for (size_t y = 0; y < 8; ++y) EXPECT_NE(e.picture.at(2, y), 11);
    for (size_t y = 0; y < 8; ++y)
        for (size_t shift = 0; shift < 8; shift += 2) EXPECT_NE((e.data[y] >> shift) & 3, 3);
}

TEST(MulticolorEncode, BackgroundIsTheMostFrequentColourWithTiesToTheLower) {
    Picture p = Picture::filled(160, 200, 14);
    for (size_t i = 0; i < p.pixels.size() / 2; ++i) p.pixels[i] = 6;
    EXPECT_EQ(multicolor_encode(p, std::nullopt, std::nullopt, palette()).background, 6);
}

// Pictures that obey the cell limits come back unchanged, and so does the
// encoder's own picture; the result is the same at any thread count.
TEST(BitmapCodecs, RoundTripsPicturesWithinTheLimits) {
    std::mt19937 rng(7);
    Picture hires = Picture::filled(320, 200);
    for (size_t n = 0; n < 1000; ++n) {
        const uint8_t a = uint8_t(rng() % 16), b = uint8_t(rng() % 16);
        fill_cell(hires, n, 8, [&](size_t, size_t) { return uint8_t(rng() % 2 ? a : b); });
    }
    const auto he = hires_encode(hires, palette());
    EXPECT_EQ(he.picture, hires);
    EXPECT_EQ(hires_decode(std::span(he.data).subspan(0, 8000), std::span(he.data).subspan(8000)),
              hires);

    Picture mc = Picture::filled(160, 200);
    for (size_t n = 0; n < 1000; ++n) {
        const uint8_t c[4] = {9, uint8_t(rng() % 16), uint8_t(rng() % 16), uint8_t(rng() % 16)};
        fill_cell(mc, n, 4, [&](size_t, size_t) { return c[rng() % 4]; });
    }
    const auto me = multicolor_encode(mc, uint8_t(9), std::nullopt, palette());
    EXPECT_EQ(me.picture, mc);
    const std::span<const uint8_t> d(me.data);
    EXPECT_EQ(multicolor_decode(d.subspan(0, 8000), d.subspan(8000, 1000), d.subspan(9000, 1000),
                                d[10000]),
              mc);
    EXPECT_EQ(multicolor_encoding_from_data(me.data).picture, mc);

    Picture noisy = Picture::filled(160, 200);
    for (auto& px : noisy.pixels) px = uint8_t(rng() % 16);
    const auto many = multicolor_encode(noisy, std::nullopt, uint8_t(3), palette());
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(multicolor_encode(noisy, std::nullopt, uint8_t(3), palette()).data, many.data);
}

TEST(BitmapCodecs, RefuseOtherSizes) {
    EXPECT_THROW((void)hires_encode(Picture::filled(319, 200), palette()), std::logic_error);
    EXPECT_THROW((void)multicolor_encode(Picture::filled(320, 200), std::nullopt, std::nullopt,
                                         palette()),
                 std::logic_error);
}

}  // namespace
}  // namespace zentaril
