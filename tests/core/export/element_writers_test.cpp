// The CharPad logo and SpritePad writers against files built by Python from
// the formats' byte tables.
#include <gtest/gtest.h>

#include <random>

#include "core/chars/charpad_file.h"
#include "core/export/spritepad_export.h"
#include "element_fixture.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform. Values
// stay under below, which must not be 0 because it is the divisor.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, uint32_t below = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng() % below);
    return out;
}

TEST(CharpadLogo, MatchesTheByteTable) {
    if (!have_python()) GTEST_SKIP() << "python3 is missing";
    struct Case {
        const char* name;
        size_t glyphs, width, height;
        bool plain;
    };
    // The smallest project, a full screen, and a map whose 7 x 3 cells would show swapped sides.
    const Case cases[] = {
        {"plain, a screen of cells", 256, 40, 25, true},
        {"ECM, one glyph and one cell", 1, 1, 1, false},
        {"ECM, 64 glyphs", 64, 7, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto charset = random_bytes(8 * c.glyphs, 1);
        // Map entries are kept under the glyph count, since the writer refuses a map that names a
        // glyph the charset lacks.
        const auto map = random_bytes(c.width * c.height, 2, uint32_t(c.glyphs));
        const auto written = write_charpad_logo(charset, map, c.width, c.plain);
        ASSERT_TRUE(written) << written.error();
        const auto fixture = charpad_logo_fixture(charset, map, c.width, c.plain);
        // Python may fail even though it is installed; the fixture is then empty and must not be
        // read.
        ASSERT_TRUE(fixture);
        EXPECT_EQ(*written, *fixture);
        // 24 bytes, then 9 a glyph and 2 a cell: one glyph and one cell give 35.
        EXPECT_EQ(written->size(), 24 + 9 * c.glyphs + 2 * map.size());
    }
}

TEST(CharpadLogo, RefusesACharsetAndMapThatDisagree) {
    const std::vector<uint8_t> glyph(8, 0x55), two(16, 0);
    // Names glyphs 0 and 1, so it needs two glyphs, and its four cells fit a width of 2 but not of
    // 3.
    const std::vector<uint8_t> map{0, 1, 1, 0};
    const std::string refusal = "the charset and map don't fit together";
    EXPECT_EQ(write_charpad_logo({}, {}, 1, true).error(), refusal);      // no glyph
    EXPECT_EQ(write_charpad_logo(glyph, map, 2, true).error(), refusal);  // glyph 1 missing
    EXPECT_EQ(write_charpad_logo(two, map, 3, true).error(), refusal);    // no whole rows
    EXPECT_EQ(write_charpad_logo(two, map, 0, true).error(), refusal);    // no width
    // The same charset and map with a width that divides the cells are accepted, so the refusals
    // above come from the one thing each changes.
    EXPECT_TRUE(write_charpad_logo(two, map, 2, true));
    // An empty map of a valid charset is a project without cells.
    const auto empty = write_charpad_logo(glyph, {}, 1, false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 24u + 9u);
}

TEST(Spritepad, MatchesTheByteTable) {
    if (!have_python()) GTEST_SKIP() << "python3 is missing";
    // 1 and 256 are the ends of the range the writer accepts.
    for (const size_t n : {size_t(1), size_t(3), size_t(72), size_t(256)}) {
        SCOPED_TRACE(n);
        std::vector<std::array<uint8_t, 64>> sprites(n);
        const auto bytes = random_bytes(64 * n, uint32_t(n));
        for (size_t i = 0; i < n; ++i)
            std::copy_n(bytes.begin() + long(64 * i), 64, sprites[i].begin());
        // Colours with high bits set: the file keeps only their low four.
        const auto owns = random_bytes(n, 7);
        // The low four bits are 6, 11 and 1. The fixture is given the same uncut values, so both
        // sides have to cut them alike.
        const auto written = write_spritepad_file(sprites, owns, 0x36, 0x2B, 0xF1);
        ASSERT_TRUE(written) << written.error();
        const auto fixture = spritepad_fixture(sprites, owns, 0x36, 0x2B, 0xF1);
        ASSERT_TRUE(fixture);
        EXPECT_EQ(*written, *fixture);
        // 9 bytes before the sprites and 4 after the first 64 * n: 77 for one sprite.
        EXPECT_EQ(written->size(), 9 + 64 * n + 4);
    }
}

TEST(Spritepad, RefusesCountsOutsideOneTo256) {
    std::vector<std::array<uint8_t, 64>> sprites(257);
    // As many colors as sprites, so that the count is the sole reason to refuse.
    const std::vector<uint8_t> owns(257, 5);
    EXPECT_EQ(write_spritepad_file({}, {}, 0, 0, 0).error(),
              "a SpritePad file holds 1 to 256 sprites, not 0");
    EXPECT_EQ(write_spritepad_file(sprites, owns, 0, 0, 0).error(),
              "a SpritePad file holds 1 to 256 sprites, not 257");
}

}  // namespace
}  // namespace zentaril
