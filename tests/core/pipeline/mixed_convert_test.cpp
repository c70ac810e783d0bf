#include "core/pipeline/mixed_convert.h"

#include <gtest/gtest.h>

#include "core/convert/colour/palette.h"
#include "core/convert/peer_util.h"
#include "core/settings/settings.h"

namespace zentaril {
namespace {

// A 320 x 200 source of palette colours: colour (x / 4 + y) mod 16, so that
// every group of four columns is one colour and every line differs from
// the one above.
struct Source {
    PaletteRgb palette = colodore_palette();
    RgbImage image = RgbImage::filled(320, 200);
    Source() {
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 320; ++x)
                for (size_t c = 0; c < 3; ++c)
                    image.at(x, y)[c] = float(palette[colour(x, y)][c]);
    }
    static uint8_t colour(size_t x, size_t y) { return uint8_t((x / 4 + y) % 16); }
};

PlainConversion convert_of(const Source& source, Settings s) {
    const ConvertJob job{s, source.image, source.palette, nullptr, {320, 200},
                         Rect{0, 0, 320, 200}, palette_to_lab(source.palette), 0xFFFF};
    return convert_mixed(job, Rgb{0, 0, 0});
}

TEST(ConvertMixed, ConvertsEachPartOverItsOwnSliceOfTheFrame) {
    const Source source;
    for (Clock clock : {Clock::mhz64, Clock::mhz48}) {
        for (ChunkySize chunky : {ChunkySize::c2x1, ChunkySize::c2x2, ChunkySize::c4x4}) {
            SCOPED_TRACE(::testing::Message() << int(clock) << " " << int(chunky));
            Settings s = default_settings();
            s.format = Format::mixed;
            s.w = 320;
            s.h = 200;
            s.clock = clock;
            s.mixed = Mixed{64, 128, chunky};
            s.frame.filter = Filter::nearest;
            s.dither.method = DitherMethod::none;
            const auto [one, many] = test::at_one_and_many_threads([&] { return convert_of(source, s); });
            EXPECT_EQ(one.indices, many.indices);
            EXPECT_EQ(one.target, many.target);
            ASSERT_EQ(one.indices.size(), 320u * 200);
            const size_t bh = chunky == ChunkySize::c2x1 ? 1 : chunky == ChunkySize::c2x2 ? 2 : 4;
            for (size_t y = 0; y < 200; ++y) {
                for (size_t x = 0; x < 320; ++x) {
                    const uint8_t got = one.indices[y * 320 + x];
                    if (y >= 64 && y < 128) {
                        // The band: the source's own colours at either clock.
                        ASSERT_EQ(got, Source::colour(x, y)) << x << "," << y;
                    } else {
                        // A block shows a colour of the lines it covers,
                        // the same on all of them.
                        const size_t start = y < 64 ? 0 : 128;
                        const size_t top = y - (y - start) % bh;
                        ASSERT_EQ(got, one.indices[top * 320 + x]) << x << "," << y;
                        bool seen = false;
                        for (size_t t = top; t < top + bh; ++t) seen |= got == Source::colour(x, t);
                        ASSERT_TRUE(seen) << x << "," << y;
                    }
                }
            }
            EXPECT_FALSE(one.edge_mask);
        }
    }
}

TEST(ConvertMixed, PutsTheEdgeMaskTogetherWhenTheEdgesAreProtected) {
    const Source source;
    Settings s = default_settings();
    s.format = Format::mixed;
    s.w = 320;
    s.h = 200;
    s.edges.protect = 0.5f;
    const PlainConversion out = convert_of(source, s);
    ASSERT_TRUE(out.edge_mask);
    EXPECT_EQ(out.edge_mask->flags.size(), 320u * 200);
    EXPECT_EQ(out.edge_mask->width, 320u);
    s.frame.filter = Filter::majority;
    EXPECT_FALSE(convert_of(source, s).edge_mask);
}

}  // namespace
}  // namespace zentaril
