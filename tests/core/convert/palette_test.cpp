#include "core/convert/colour/palette.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/convert/dither/pair_table.h"

namespace zentaril {
namespace {

std::string as_hex(const PaletteRgb& p) {
    std::string out;
    char buf[8];
    for (const Rgb8& c : p) {
        std::snprintf(buf, sizeof buf, "%02x%02x%02x ", c[0], c[1], c[2]);
        out += buf;
    }
    return out;
}

// The values as their authors publish them, in hexadecimal.
TEST(BuiltinPalettes, HoldThePublishedColodoreAndPeptoValues) {
    EXPECT_EQ(as_hex(colodore_palette()),
              "000000 ffffff 813338 75cec8 8e3c97 56ac4d 2e2c9b edf171 8e5029 553800 "
              "c46c71 4a4a4a 7b7b7b a9ff9f 706deb b2b2b2 ");
    EXPECT_EQ(as_hex(pepto_palette()),
              "000000 ffffff 68372b 70a4b2 6f3d86 588d43 352879 b8c76f 6f4f25 433900 "
              "9a6759 444444 6c6c6c 9ad284 6c5eb5 959595 ");
    ASSERT_EQ(builtin_palettes().size(), 2u);
    EXPECT_EQ(builtin_palettes()[0].id, "colodore");
    EXPECT_EQ(builtin_palettes()[0].name, "Colodore (2017)");
    EXPECT_EQ(builtin_palettes()[1].id, "pepto");
    EXPECT_EQ(builtin_palettes()[1].name, "Pepto (PAL, 2001)");
}

TEST(ChoosePalette, MatchesTheNameExactly) {
    PaletteRgb custom{};
    custom[3] = {1, 2, 3};
    struct Case { const char* name; const PaletteRgb* custom; const PaletteRgb* want; };
    const Case cases[] = {
        {"pepto", nullptr, &pepto_palette()},     {"colodore", nullptr, &colodore_palette()},
        {"Pepto", nullptr, &colodore_palette()},  {"pepto ", nullptr, &colodore_palette()},
        {"custom", &custom, &custom},             {"custom", nullptr, &colodore_palette()},
        {"Custom", &custom, &colodore_palette()}, {"", nullptr, &colodore_palette()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_palette(c.name, c.custom), *c.want);
    }
}

TEST(PaletteToLab, ConvertsEveryEntry) {
    const PaletteLab lab = palette_to_lab(pepto_palette());
    for (size_t i = 0; i < 16; ++i) {
        const Rgb8& c = pepto_palette()[i];
        EXPECT_EQ(lab[i], srgb_to_lab(float(c[0]), float(c[1]), float(c[2])));
    }
}

TEST(PairTable, ListsThePairsInIndexOrder) {
    const PairTable& t = build_pair_table();
    EXPECT_EQ(&t, &build_pair_table());
    size_t i = 0;
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = a; b < 16; ++b, ++i) {
            ASSERT_EQ(pair_index(a, b), i);
            ASSERT_EQ(t.pairs[i][0], a);
            ASSERT_EQ(t.pairs[i][1], b);
        }
    EXPECT_EQ(i, pair_count);
    EXPECT_EQ(pair_index(15, 15), 135u);
    EXPECT_EQ(pair_index(3, 7), 49u);
    EXPECT_EQ(pair_index(1, 1), 16u);
}

}  // namespace
}  // namespace zentaril
